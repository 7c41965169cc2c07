/*
 * Runs a function on the Qt application's thread and blocks the caller until it has run or been
 * dropped. Without an application, or on that thread already, it is called directly, since waiting
 * there would block the thread that must serve it. Exceptions travel back through GateCall.
 */
#include "platform/CallGate.h"

#include <exception>
#include <memory>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "UiState.h"
#include "platform/Event.h"

namespace platform {

namespace {

// Lives on the waiting caller's stack, so nothing may touch it after done is set.
struct GateCall {
    const std::function<void()>* fn = nullptr;
    Event done{Event::ResetMode::Manual, false};
    bool ran = false;
    std::exception_ptr error;
};

// Ends the caller's wait when the last copy of the queued function goes away:
// after it ran, or unrun when the user interface was torn down first.
struct Completion {
    explicit Completion(GateCall* c) : call(c) {}
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    ~Completion() { call->done.Set(); }
    GateCall* call;
};

}  // namespace

bool RunOnUiThread(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return true;
    }

    GateCall call;
    call.fn = &fn;
    {
        // The inner scope drops the caller's copy before the wait; kept longer, it would hold back
        // the destructor that ends that wait.
        auto completion = std::make_shared<Completion>(&call);
        std::lock_guard fence(detail::PostFence());
        QMetaObject::invokeMethod(
            app,
            [completion] {
                detail::PassPostFence();
                if (detail::DispatchingDepth() > 0) ++detail::DispatchingWaitCounts().gateCallsServed;
                GateCall* c = completion->call;
                try {
                    (*c->fn)();
                } catch (...) {
                    c->error = std::current_exception();
                }
                c->ran = true;
            },
            Qt::QueuedConnection);
    }
    detail::UiKick().Set();
    call.done.Wait();
    if (call.error) std::rethrow_exception(call.error);
    // False means the queued call was discarded unrun.
    return call.ran;
}

}  // namespace platform
