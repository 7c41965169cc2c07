#pragma once
// What the main dialog needs of the update check: start it once the machine is connected, and
// before the dialog deletes anything the check uses, cancel it and wait for its thread (a
// dispatching wait, so a question box the check is showing is answered No and closes).
// Both calls are made on the user-interface thread.

class IUpdateCheck {
public:
    virtual ~IUpdateCheck() = default;
    virtual void Start() = 0;
    virtual void CancelAndWait() = 0;
};
