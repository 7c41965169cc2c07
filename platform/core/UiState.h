#pragma once
// State of the user-interface thread shared by the platform's own sources.

#include <mutex>

#include <QObject>

#include "platform/Event.h"

namespace platform::detail {

// How many dispatching waits are active on the user-interface thread.
// Read and changed on that thread only.
int DispatchingDepth();

// Asks for a flush event to `receiver` when the outermost dispatching wait
// ends. User-interface thread only; registering twice is harmless.
void FlushWhenWaitEnds(QObject* receiver);

// The type of that flush event.
int FlushHeldEventType();

// Held by every thread while it posts an event to the user-interface thread,
// and taken briefly by the receiving side before it reads what was posted.
// Qt's own queue lock is invisible to ThreadSanitizer; this one makes the
// hand-over of the posted data visible to it, and costs next to nothing.
std::mutex& PostFence();
inline void PassPostFence() { std::lock_guard guard(PostFence()); }

// Signalled by every gate call, so that a dispatching wait serves it at once.
Event& UiKick();

// What the dispatching waits have done so far; user-interface thread only.
// Tests compare the two: a gate call that is served only when the waiting
// thread's sleep runs out shows as one run-out sleep per call.
struct WaitCounts {
    long sleepsRunOut = 0;     // sleeps of a dispatching wait that ended by their time-out
    long gateCallsServed = 0;  // gate calls run inside a dispatching wait
};
WaitCounts& DispatchingWaitCounts();

}  // namespace platform::detail
