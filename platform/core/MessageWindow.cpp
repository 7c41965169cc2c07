#include "platform/MessageWindow.h"

#include <algorithm>
#include <cassert>
#include <deque>
#include <map>
#include <mutex>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimerEvent>

#include "UiState.h"
#include "platform/CallGate.h"
#include "platform/DispatchingWait.h"

namespace platform {

namespace {

// A posted message, or a posted call when `call` is set.
struct Message {
    MessageId id = 0;
    WParam wParam = 0;
    LParam lParam = 0;
    std::function<void()> call;
};

class MessageEvent : public QEvent {
public:
    explicit MessageEvent(Message m) : QEvent(Type()), message(std::move(m)) {}
    static QEvent::Type Type() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    Message message;
};

constexpr std::uint32_t kShortestTimerMs = 10;

}  // namespace

class WindowReceiver;

namespace detail {

struct WindowCore {
    std::mutex lock;
    // Both written on the user-interface thread under the lock; posting
    // threads read them under the lock, the user-interface thread without.
    MessageWindow* owner = nullptr;
    WindowReceiver* receiver = nullptr;

    static LResult Deliver(WindowCore& core, const Message& m) {
        MessageWindow* w = core.owner;
        if (!w) return 0;
        if (m.call) {
            m.call();
            return 0;
        }
        return w->WindowProc(m.id, m.wParam, m.lParam);
    }
};

}  // namespace detail

// The window's mailbox on the user-interface thread: posted messages and
// timer ticks arrive here and are handed to the window's handler.
class WindowReceiver : public QObject {
public:
    explicit WindowReceiver(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}

    bool event(QEvent* e) override {
        // The fence comes before the event is looked at at all: a posted event was made on the
        // posting thread, and even its type is read only after the hand-over.
        detail::PassPostFence();
        if (e->type() == MessageEvent::Type()) {
            Message& m = static_cast<MessageEvent*>(e)->message;
            if (detail::DispatchingDepth() > 0 || !held_.empty()) {
                // Held back during a dispatching wait; once anything is held,
                // later messages queue behind it to keep the order.
                held_.push_back(std::move(m));
                if (detail::DispatchingDepth() > 0) detail::FlushWhenWaitEnds(this);
            } else {
                Run(m);
            }
            return true;
        }
        if (e->type() == detail::FlushHeldEventType()) {
            Flush();
            return true;
        }
        return QObject::event(e);
    }

    void timerEvent(QTimerEvent* e) override {
        // Ticks that fall into a dispatching wait are skipped, not saved up.
        if (detail::DispatchingDepth() > 0) return;
        const auto it = byQtId_.find(e->timerId());
        if (it == byQtId_.end()) return;
        const unsigned id = it->second;
        // A tick never overtakes posted work: messages still held from a
        // wait that has just ended go first.
        Flush();
        if (byQtId_.count(e->timerId()) && detail::DispatchingDepth() == 0) Run({WM_TIMER, id, 0, {}});
    }

    bool SetTimer(unsigned id, std::uint32_t periodMs) {
        KillTimer(id);
        const int qtId =
            startTimer(static_cast<int>(std::min<std::uint32_t>(std::max(periodMs, kShortestTimerMs), 0x7FFFFFFF)));
        if (qtId == 0) return false;
        byId_[id] = qtId;
        byQtId_[qtId] = id;
        return true;
    }

    bool KillTimer(unsigned id) {
        const auto it = byId_.find(id);
        if (it == byId_.end()) return false;
        killTimer(it->second);
        byQtId_.erase(it->second);
        byId_.erase(it);
        return true;
    }

    // The window has gone: stop everything and go away as soon as no
    // delivery of ours is on the stack.
    void Retire() {
        for (const auto& [id, qtId] : byId_) killTimer(qtId);
        byId_.clear();
        byQtId_.clear();
        held_.clear();
        if (busy_ > 0)
            deleteLater();
        else
            delete this;
    }

private:
    void Run(const Message& m) {
        ++busy_;
        detail::WindowCore::Deliver(*core_, m);
        --busy_;
    }

    void Flush() {
        if (detail::DispatchingDepth() > 0) {
            detail::FlushWhenWaitEnds(this);
            return;
        }
        while (!held_.empty() && core_->owner && detail::DispatchingDepth() == 0) {
            const Message m = std::move(held_.front());
            held_.pop_front();
            Run(m);
        }
        if (!held_.empty() && detail::DispatchingDepth() > 0) detail::FlushWhenWaitEnds(this);
    }

    std::shared_ptr<detail::WindowCore> core_;
    std::map<unsigned, int> byId_;
    std::map<int, unsigned> byQtId_;
    std::deque<Message> held_;
    int busy_ = 0;
};

bool WindowHandle::IsWindow() const {
    if (!core_) return false;
    std::lock_guard guard(core_->lock);
    return core_->owner != nullptr;
}

namespace {

bool PostToCore(detail::WindowCore* core, Message m) {
    if (!core) return false;
    std::unique_lock guard(core->lock);
    if (!core->owner || !core->receiver) {
        guard.unlock();
        return false;  // a dropped call is destroyed outside the window's lock
    }
    std::lock_guard fence(detail::PostFence());
    QCoreApplication::postEvent(core->receiver, new MessageEvent(std::move(m)));
    return true;
}

}  // namespace

bool WindowHandle::Post(MessageId message, WParam wParam, LParam lParam) const {
    return PostToCore(core_.get(), Message{message, wParam, lParam, {}});
}

bool WindowHandle::PostCall(std::function<void()> call) const {
    if (!call) return false;
    Message m;
    m.call = std::move(call);
    return PostToCore(core_.get(), std::move(m));
}

LResult WindowHandle::Send(MessageId message, WParam wParam, LParam lParam) const {
    if (!core_) return 0;
    LResult result = 0;
    const Message m{message, wParam, lParam, {}};
    RunOnUiThread([&] { result = detail::WindowCore::Deliver(*core_, m); });
    return result;
}

MessageWindow::MessageWindow() : core_(std::make_shared<detail::WindowCore>()) {
    assert(!QCoreApplication::instance() || IsUiThread());
    auto* receiver = new WindowReceiver(core_);
    if (QCoreApplication* app = QCoreApplication::instance())
        receiver->setParent(app);  // never outlives the application
    // Should the application go first, the window just stops receiving.
    QObject::connect(receiver, &QObject::destroyed, [weak = std::weak_ptr(core_), receiver] {
        if (auto core = weak.lock()) {
            std::lock_guard guard(core->lock);
            if (core->receiver == receiver) core->receiver = nullptr;
        }
    });
    std::lock_guard guard(core_->lock);
    core_->owner = this;
    core_->receiver = receiver;
}

MessageWindow::~MessageWindow() { DetachMessages(); }

void MessageWindow::DetachMessages() {
    WindowReceiver* receiver = nullptr;
    {
        std::lock_guard guard(core_->lock);
        core_->owner = nullptr;
        receiver = core_->receiver;
        core_->receiver = nullptr;
    }
    if (receiver) receiver->Retire();
}

WindowHandle MessageWindow::Handle() const { return WindowHandle(core_); }

bool MessageWindow::PostMessage(MessageId message, WParam wParam, LParam lParam) const {
    return Handle().Post(message, wParam, lParam);
}

bool MessageWindow::PostCall(std::function<void()> call) const { return Handle().PostCall(std::move(call)); }

LResult MessageWindow::SendMessage(MessageId message, WParam wParam, LParam lParam) const {
    return Handle().Send(message, wParam, lParam);
}

bool MessageWindow::SetTimer(unsigned id, std::uint32_t periodMs) {
    assert(IsUiThread());
    WindowReceiver* receiver = core_->receiver;
    return receiver && receiver->SetTimer(id, periodMs);
}

bool MessageWindow::KillTimer(unsigned id) {
    assert(IsUiThread());
    WindowReceiver* receiver = core_->receiver;
    return receiver && receiver->KillTimer(id);
}

}  // namespace platform
