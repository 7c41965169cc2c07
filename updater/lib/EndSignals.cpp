/*
 * Turns an asynchronous signal into an ordinary function call: handler and destructor write
 * different bytes into one pipe, and the thread reading it calls back on 's' and ends on 'q'.
 */
#include "EndSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

namespace vistrel {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// A handler gets no context pointer, so it finds the pipe here; -1 makes it write nothing.
std::atomic<int> g_writeEnd{-1};
struct sigaction g_previous[std::size(kSignals)];

void OnEndSignal(int) {
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const int fd = g_writeEnd.load();
    const char byte = 's';
    if (fd >= 0) {
        const ssize_t written = ::write(fd, &byte, 1);  // a full pipe already holds a request
        (void)written;
    }
    errno = saved;
}

}  // namespace

EndSignalWatch::EndSignalWatch(std::function<void()> onSignal) : m_onSignal(std::move(onSignal)) {
    // On failure m_pipe keeps its -1 values, which the destructor tests, and the signals keep
    // their former actions.
    if (::pipe2(m_pipe, O_CLOEXEC) != 0) return;
    ::fcntl(m_pipe[1], F_SETFL, O_NONBLOCK);  // the handler never blocks
    g_writeEnd = m_pipe[1];
    m_thread = std::thread([this] {
        char byte = 0;
        for (;;) {
            const ssize_t got = ::read(m_pipe[0], &byte, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0 || byte == 'q') return;
            if (m_onSignal) m_onSignal();
        }
    });
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &g_previous[i]);
}

EndSignalWatch::~EndSignalWatch() {
    if (m_pipe[0] < 0) return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_writeEnd = -1;
    const char quit = 'q';
    while (::write(m_pipe[1], &quit, 1) < 0 && errno == EINTR) {}
    // Bytes queued before 'q' are read first, so m_onSignal can still run until this returns.
    m_thread.join();
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

}  // namespace vistrel
