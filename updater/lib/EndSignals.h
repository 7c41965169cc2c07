#pragma once
// SIGTERM, SIGINT and SIGHUP end the updater the way its Cancel does, instead of killing it in the
// middle of a download or an install. While a watch lives, the three signals are caught (the
// handler only writes one byte to a pipe) and a thread of the watch calls onSignal once per
// signal; onSignal posts to the window (WindowHandle::Post), which does the rest on the
// user-interface thread. The previous handlers are put back when the watch goes.
// Construct and destroy on the user-interface thread; one watch at a time.

#include <functional>
#include <thread>

namespace vistrel {

class EndSignalWatch {
public:
    explicit EndSignalWatch(std::function<void()> onSignal);
    ~EndSignalWatch();
    EndSignalWatch(const EndSignalWatch&) = delete;
    EndSignalWatch& operator=(const EndSignalWatch&) = delete;

private:
    std::function<void()> m_onSignal;
    int m_pipe[2] = {-1, -1};
    std::thread m_thread;
};

}  // namespace vistrel
