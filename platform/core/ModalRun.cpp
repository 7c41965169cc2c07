#include "platform/ModalRun.h"

#include <cassert>
#include <mutex>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QVariant>

#include "UiState.h"
#include "platform/DispatchingWait.h"

namespace platform {

namespace {
constexpr char kQuitOnLastWindowClosed[] = "quitOnLastWindowClosed";
}

struct ModalRun::State {
    mutable std::mutex lock;
    bool running = false;
    bool ended = false;
    int code = 0;
    QEventLoop* loop = nullptr;  // valid while Run runs
    QObject* waker = nullptr;    // valid while Run runs; lives on the user-interface thread

    bool Ended() const {
        std::lock_guard guard(lock);
        return ended;
    }
};

ModalRun::ModalRun() : state_(std::make_shared<State>()) {}

ModalRun::~ModalRun() = default;

int ModalRun::Run() {
    assert(IsUiThread());
    QEventLoop loop;
    QObject waker;
    {
        std::lock_guard guard(state_->lock);
        state_->running = true;
        state_->loop = &loop;
        state_->waker = &waker;
    }
    // Hiding or closing the main window must not end the program. The
    // setting belongs to the graphical application; it is reached through
    // its property so that this core needs no more than Qt Core.
    QCoreApplication* app = QCoreApplication::instance();
    const QVariant quitOnLastWindow = app->property(kQuitOnLastWindowClosed);
    if (quitOnLastWindow.isValid()) app->setProperty(kQuitOnLastWindowClosed, false);

    while (!state_->Ended()) {
        loop.exec();
        // Anything else that ended the loop (an application-wide exit) is
        // not an end request. Qt then refuses to run event loops again, so
        // the events are served by hand until the request comes.
        while (!state_->Ended()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }

    if (quitOnLastWindow.isValid()) app->setProperty(kQuitOnLastWindowClosed, quitOnLastWindow);
    std::lock_guard guard(state_->lock);
    state_->running = false;
    state_->loop = nullptr;
    state_->waker = nullptr;
    state_->ended = false;  // the request is used up; a new Run waits for a new one
    return state_->code;
}

void ModalRun::End(int code) {
    std::lock_guard guard(state_->lock);
    if (state_->ended) return;
    state_->ended = true;
    state_->code = code;
    if (!state_->waker) return;
    // Wake the loop on its own thread; posted under the state lock, so the
    // waker cannot go away in between, and its removal drops the event.
    std::lock_guard fence(detail::PostFence());
    QMetaObject::invokeMethod(
        state_->waker,
        [state = state_] {
            detail::PassPostFence();
            std::lock_guard guard(state->lock);
            if (state->loop) state->loop->quit();
        },
        Qt::QueuedConnection);
}

bool ModalRun::IsRunning() const {
    std::lock_guard guard(state_->lock);
    return state_->running;
}

}  // namespace platform
