#include "platform/EndSignals.h"

#include <fcntl.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <thread>

#include "platform/DispatchingWait.h"
#include "platform/Event.h"

namespace platform {

namespace {

constexpr std::array<int, 3> kEndSignals = {SIGTERM, SIGINT, SIGHUP};

// The write end the handler uses; -1 while no watch lives. One watch at a time.
volatile sig_atomic_t g_signalPipe = -1;

void OnEndSignal(int signal) {
    const int saved = errno;
    const int fd = g_signalPipe;
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        // A full pipe already holds an end request; nothing is lost by dropping this one.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

sigset_t EndSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kEndSignals) sigaddset(&set, signal);
    return set;
}

}  // namespace

void HoldEndSignals() {
    const sigset_t set = EndSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

struct EndSignalWatch::State {
    std::function<void(int)> onEnd;
    int pipe[2] = {-1, -1};
    std::array<struct sigaction, kEndSignals.size()> previous{};
    bool installed = false;
    std::thread thread;
    Event ended{Event::ResetMode::Manual, false};

    void Run() {
        bool first = true;
        for (;;) {
            unsigned char byte = 0;
            const ssize_t got = ::read(pipe[0], &byte, 1);
            if (got < 0 && errno == EINTR) continue;
            // 0 is the watch's own word to stop; a closed pipe ends it too.
            if (got <= 0 || byte == 0) break;
            if (first && onEnd) {
                first = false;
                onEnd(static_cast<int>(byte));
            }
        }
        ended.Set();
    }
};

EndSignalWatch::EndSignalWatch(std::function<void(int signal)> onEnd) : state_(std::make_unique<State>()) {
    state_->onEnd = std::move(onEnd);
    if (g_signalPipe >= 0 || ::pipe2(state_->pipe, O_CLOEXEC) != 0) {
        state_->ended.Set();
        return;
    }
    // The handler never blocks: a signal that finds the pipe full is dropped.
    ::fcntl(state_->pipe[1], F_SETFL, O_NONBLOCK);
    state_->thread = std::thread([state = state_.get()] { state->Run(); });
    g_signalPipe = state_->pipe[1];
    struct sigaction action {};
    action.sa_handler = &OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    state_->installed = true;
    for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
        // A signal that was ignored when the program started stays ignored: `nohup Vistrel &`
        // keeps running when its terminal closes.
        if (::sigaction(kEndSignals[i], nullptr, &state_->previous[i]) != 0) {
            state_->installed = false;
            continue;
        }
        if (state_->previous[i].sa_handler == SIG_IGN) continue;
        if (::sigaction(kEndSignals[i], &action, nullptr) != 0) state_->installed = false;
    }
    const sigset_t set = EndSignalSet();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

EndSignalWatch::~EndSignalWatch() {
    if (state_->pipe[1] < 0) return;
    for (std::size_t i = 0; i < kEndSignals.size(); ++i) ::sigaction(kEndSignals[i], &state_->previous[i], nullptr);
    g_signalPipe = -1;
    const unsigned char stop = 0;
    while (::write(state_->pipe[1], &stop, 1) < 0 && errno == EINTR) {}
    // The way out may be waiting for the user-interface thread through the call gate.
    DispatchingWait(state_->ended, kWaitForever);
    state_->thread.join();
    ::close(state_->pipe[0]);
    ::close(state_->pipe[1]);
}

bool EndSignalWatch::Installed() const { return state_->installed; }

}  // namespace platform
