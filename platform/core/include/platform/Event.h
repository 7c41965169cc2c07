#pragma once
// Events and waits shared by every thread of the program.
//
// An Event is either manual-reset (stays signalled until Reset, releases every
// waiter) or automatic-reset (a successful wait consumes the signal, one waiter
// at a time). WaitOne and WaitAny never hold a lock of the caller's while they
// block. No Qt in this header: the engine includes it.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

namespace platform {

// Time-out meaning "wait as long as it takes".
inline constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;
// Result of WaitAny when the time-out passed with no event signalled.
inline constexpr int kWaitTimedOut = -1;

class Event {
public:
    enum class ResetMode { Manual, Automatic };

    explicit Event(ResetMode mode, bool initiallySignalled = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Signals the event. Automatic reset: releases one waiter, or stays
    // signalled until a wait consumes it when nobody waits.
    void Set();
    void Reset();
    // Wakes the threads waiting at this moment and leaves the event not
    // signalled: every present waiter for a manual-reset event, one for an
    // automatic-reset event. A thread that starts waiting afterwards is not
    // released by it.
    void WakeCurrentWaiters();

    // True when the event was signalled within the time-out (and, for an
    // automatic-reset event, the signal was taken by this call).
    bool Wait(std::uint32_t timeoutMs = kWaitForever);

    bool IsManualReset() const;
    // A look without consuming; for tests and diagnostics only.
    bool IsSignalled() const;
    // Threads blocked on this event at this moment; for tests and diagnostics.
    std::size_t WaiterCount() const;

    struct State;

private:
    std::unique_ptr<State> state_;
    friend int WaitAny(std::span<Event* const> events, std::uint32_t timeoutMs);
};

// Waits for one event; true when it was signalled within the time-out.
bool WaitOne(Event& event, std::uint32_t timeoutMs = kWaitForever);

// Waits until any of the events is signalled. Returns the index of the event
// that released the caller (the lowest index when several are already
// signalled), or kWaitTimedOut. Only that event's automatic reset is
// consumed. An empty list waits out the time-out.
int WaitAny(std::span<Event* const> events, std::uint32_t timeoutMs = kWaitForever);
int WaitAny(std::initializer_list<Event*> events, std::uint32_t timeoutMs = kWaitForever);

}  // namespace platform
