#pragma once
// A window whose timers run one function on every tick, on the user-interface thread: how a
// benchmark looks at a running engine now and then, or ends a wait that never ends, without
// polling (the time a poll spends would be counted as the engine's).
#include <functional>
#include <utility>

#include "platform/MessageWindow.h"

namespace bench {

class TimerWindow : public platform::MessageWindow {
public:
    explicit TimerWindow(std::function<void()> tick) : m_tick(std::move(tick)) {}
    ~TimerWindow() override { DetachMessages(); }

protected:
    platform::LResult WindowProc(platform::MessageId message, platform::WParam, platform::LParam) override {
        if (message == platform::WM_TIMER) m_tick();
        return 0;
    }

private:
    std::function<void()> m_tick;
};

}  // namespace bench
