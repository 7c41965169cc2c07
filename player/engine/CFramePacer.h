#pragma once
// The picture clock of the decoder thread: each picture is due one period after the one
// before, and WaitNextFrame sleeps until then. A decoder that has fallen behind gets no waits
// until its due time has caught up with the clock, so the average rate holds. Times are
// milliseconds on a 64-bit monotonic clock.
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/Event.h"

class CFramePacer {
public:
    // Milliseconds on a monotonic clock; tests put a clock of their own in place.
    using Clock = std::function<std::uint64_t()>;

    CFramePacer();
    ~CFramePacer();
    CFramePacer(const CFramePacer&) = delete;
    CFramePacer& operator=(const CFramePacer&) = delete;

    double GetRate() const;
    // New pictures per second (a rate that is not positive keeps the old one); a wait in
    // progress ends at once. Returns the rate now in force.
    double SetRate(double fps);
    // Due time = now; returns it.
    std::uint64_t Restart();
    // Ends a wait in progress at once (after a seek the picture that waits is from before it).
    void Interrupt();
    // Due time += one period; waits until the due time when it lies ahead. Returns the wait it
    // planned in milliseconds (0 when the due time had passed).
    std::uint64_t WaitNextFrame();
    // The decoder thread resets the wake event when it starts and sets it when it stops, so
    // that a stopped decoder is never kept waiting.
    void ResetWake();
    void SetWake();

    void SetClock(Clock clock);
    std::uint64_t Now() const;
    double DueTime() const;
    // Threads in WaitNextFrame's wait at this moment; for tests.
    std::size_t Waiters() const { return m_wake.WaiterCount(); }

private:
    std::atomic<double> m_period;  // ms per picture
    std::atomic<double> m_due{0.0};
    platform::Event m_wake{platform::Event::ResetMode::Manual, false};
    Clock m_clock;
};
