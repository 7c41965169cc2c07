#pragma once
// The call gate: a worker thread runs a function on the user-interface thread
// and blocks until it has returned. The user-interface thread serves gate
// calls in its event loop, in modal loops and in every dispatching wait.
// No Qt in this header.

#include <functional>

namespace platform {

// Runs fn on the user-interface thread and returns when it has returned; an
// exception thrown by fn is thrown again here. Called on the user-interface
// thread, or when the program has no user interface, fn runs at once. False
// when the user interface went away before fn could run (fn did not run).
// Never call it while holding a lock that the user-interface thread may need.
bool RunOnUiThread(const std::function<void()>& fn);

}  // namespace platform
