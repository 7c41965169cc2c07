#pragma once
// Windows that receive messages: (message, wParam, lParam) in one handler.
//
// A window class derives from its Qt widget class and from MessageWindow and
// overrides WindowProc. Any thread may post to it (queued, delivered in the
// order posted, never blocking), post a call to it (a function run on the
// user-interface thread in the same queue as the posted messages, for
// anything richer than two integers) or send to it (the handler runs on the
// user-interface thread and the sender gets its result). Numbered timers
// deliver WM_TIMER with the timer's number in wParam.
//
// While the user-interface thread is in a dispatching wait, posted messages
// and posted calls are held back and delivered afterwards in their order, and
// timer ticks are skipped, so no handler runs in the middle of the code that
// waits; sent messages are served at once, as the worker that sends them
// waits. No Qt in this header.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/WindowMessages.h"

namespace platform {

class MessageWindow;
namespace detail {
struct WindowCore;
}

// Names a message window without owning it. A handle outlives its window
// safely: posting to a destroyed window fails and sending returns 0.
class WindowHandle {
public:
    WindowHandle() = default;

    bool IsWindow() const;
    explicit operator bool() const { return IsWindow(); }

    // Any thread. False when the window no longer exists.
    bool Post(MessageId message, WParam wParam = 0, LParam lParam = 0) const;
    // Any thread. Queues `call` behind the messages posted before it; it runs
    // on the user-interface thread while the window exists, and is dropped
    // unrun (destroyed there) when the window goes first. False, and `call`
    // dropped at once, when the window no longer exists.
    bool PostCall(std::function<void()> call) const;
    // Any thread. Runs the window's handler on the user-interface thread and
    // returns its result; 0 when the window no longer exists.
    LResult Send(MessageId message, WParam wParam = 0, LParam lParam = 0) const;

    friend bool operator==(const WindowHandle& a, const WindowHandle& b) { return a.core_ == b.core_; }

private:
    friend class MessageWindow;
    explicit WindowHandle(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::WindowCore> core_;
};

class MessageWindow {
public:
    // Constructed and destroyed on the user-interface thread.
    MessageWindow();
    virtual ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    WindowHandle Handle() const;
    bool PostMessage(MessageId message, WParam wParam = 0, LParam lParam = 0) const;
    bool PostCall(std::function<void()> call) const;
    LResult SendMessage(MessageId message, WParam wParam = 0, LParam lParam = 0) const;

    // User-interface thread. Starts timer `id` with the period in ms (at least
    // 10); a timer of that number already running is restarted with the new
    // period. False when the window is gone.
    bool SetTimer(unsigned id, std::uint32_t periodMs);
    // User-interface thread. False when no timer of that number runs.
    bool KillTimer(unsigned id);

protected:
    virtual LResult WindowProc(MessageId message, WParam wParam, LParam lParam) = 0;

    // Ends message delivery before the derived object goes away: from here
    // on posts fail, posted calls not yet run are dropped, sends return 0 and
    // timers stop. A derived class calls it
    // first in its destructor (or where its window is destroyed) so that no
    // message reaches a half-destroyed object. Idempotent.
    void DetachMessages();

private:
    friend struct detail::WindowCore;
    std::shared_ptr<detail::WindowCore> core_;
};

}  // namespace platform
