#pragma once
// The modal run of the program's main dialog: an event loop that goes on
// while the dialog is hidden or closed (the program lives on in the
// notification area) and ends only by an end request with a result code,
// which any thread may give. No Qt in this header.

#include <memory>

namespace platform {

class ModalRun {
public:
    ModalRun();
    ~ModalRun();
    ModalRun(const ModalRun&) = delete;
    ModalRun& operator=(const ModalRun&) = delete;

    // User-interface thread. Runs the event loop until an end request and
    // returns its code. A request made before Run makes it return at once.
    // Closing the last window does not end the program meanwhile.
    int Run();
    // Any thread. The first request wins; later ones before Run has returned
    // are ignored.
    void End(int code);
    // True between the start of Run and its return.
    bool IsRunning() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform
