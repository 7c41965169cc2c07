#include "platform/DispatchingWait.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>

#include "UiState.h"

namespace platform {

namespace {

int g_depth = 0;                         // user-interface thread only
std::vector<QPointer<QObject>> g_flush;  // user-interface thread only

// Longest stretch the waiting thread sleeps before it looks at the window
// system again; keeps the windows painted while a worker takes its time.
constexpr std::uint32_t kSliceMs = 10;

}  // namespace

namespace detail {

int DispatchingDepth() { return g_depth; }

void FlushWhenWaitEnds(QObject* receiver) {
    for (const auto& p : g_flush)
        if (p == receiver) return;
    g_flush.emplace_back(receiver);
}

int FlushHeldEventType() {
    static const int type = QEvent::registerEventType();
    return type;
}

std::mutex& PostFence() {
    static std::mutex fence;
    return fence;
}

Event& UiKick() {
    static Event kick(Event::ResetMode::Automatic, false);
    return kick;
}

WaitCounts& DispatchingWaitCounts() {
    static WaitCounts counts;
    return counts;
}

}  // namespace detail

bool IsUiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool DispatchingWait(Event& event, std::uint32_t timeoutMs) {
    if (!IsUiThread()) return event.Wait(timeoutMs);

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool signalled = false;
    ++g_depth;
    for (;;) {
        if (event.Wait(0)) {
            signalled = true;
            break;
        }
        // Gate calls, painting and other posted work; clicks and keys stay
        // queued until the wait is over.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

        std::uint32_t slice = kSliceMs;
        if (timeoutMs != kWaitForever) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                signalled = event.Wait(0);
                break;
            }
            slice = std::min<std::uint32_t>(slice, static_cast<std::uint32_t>(left));
        }
        const int woken = WaitAny({&event, &detail::UiKick()}, slice);
        if (woken == 0) {
            signalled = true;
            break;
        }
        if (woken == kWaitTimedOut) ++detail::DispatchingWaitCounts().sleepsRunOut;
    }
    if (--g_depth == 0) {
        // Posted messages held back during the wait go out now, in order.
        std::vector<QPointer<QObject>> flush;
        flush.swap(g_flush);
        for (const auto& receiver : flush)
            if (receiver)
                QCoreApplication::postEvent(receiver,
                                            new QEvent(static_cast<QEvent::Type>(detail::FlushHeldEventType())));
    }
    return signalled;
}

}  // namespace platform
