#pragma once
// The program's end asked from outside it: SIGTERM (a logout, a shutdown, the updater's
// request to end), SIGINT (Ctrl+C) and SIGHUP (the terminal or the session gone). While the
// watch lives these signals no longer kill the process: the first one runs the program's own
// way out (settings written, work stopped cleanly) on the watch's thread; later ones are
// ignored while that way out runs. A signal whose disposition is "ignore" when the watch is made
// (SIGHUP under nohup, SIGINT in a background job) stays ignored. No Qt in this header.
//
// The handler only writes the signal's number into a pipe; the watch's own thread reads it, so
// the way out runs as ordinary code (it may use the call gate to reach the user-interface
// thread). Destroying the watch on the user-interface thread serves the call gate while it
// waits for that thread, and puts the handlers that were there before back.

#include <functional>
#include <memory>

namespace platform {

// Holds the three signals back in the calling thread and in the threads it starts from now on,
// until a watch takes them: one that comes while the program is still starting (reaching the
// window system, reading its settings) then waits for the program's way out instead of killing
// it. Called first thing in main.
void HoldEndSignals();

class EndSignalWatch {
public:
    // onEnd(signal) runs once, on the watch's thread, for the first of the three signals. The
    // calling thread takes the signals from here on, also one held back since HoldEndSignals.
    explicit EndSignalWatch(std::function<void(int signal)> onEnd);
    ~EndSignalWatch();
    EndSignalWatch(const EndSignalWatch&) = delete;
    EndSignalWatch& operator=(const EndSignalWatch&) = delete;

    // False when the handlers could not be installed (the signals then end the process as
    // before).
    bool Installed() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace platform
