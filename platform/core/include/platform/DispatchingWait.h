#pragma once
// Waits of the user-interface thread for a worker thread.
//
// Called on the user-interface thread, the wait keeps serving the call gate
// (functions that worker threads run on the user-interface thread), keeps the
// windows painted and holds back user input, so a click cannot re-enter the
// code that is waiting. Called on any other thread it is a plain wait.
// No Qt in this header.

#include <cstdint>

#include "platform/Event.h"

namespace platform {

// True when the event was signalled within the time-out.
bool DispatchingWait(Event& event, std::uint32_t timeoutMs = kWaitForever);

// True on the thread that runs the user interface (the thread of the Qt
// application object). False when there is no application object.
bool IsUiThread();

}  // namespace platform
