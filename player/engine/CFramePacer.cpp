/*
 * Keeps a running due time and sleeps off whatever is left until it. Restart belongs before the
 * first WaitNextFrame, since the due time begins at 0. SetRate, Interrupt and SetWake can end a
 * sleep early, but leave the due time where it is.
 */
#include "CFramePacer.h"

#include <chrono>
#include <cmath>

namespace {
std::uint64_t SteadyMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}
}  // namespace

CFramePacer::CFramePacer() : m_period(1000.0 / 30.0) {}

CFramePacer::~CFramePacer() { m_wake.Set(); }

double CFramePacer::GetRate() const { return 1000.0 / m_period.load(); }

double CFramePacer::SetRate(double fps) {
    if (fps > 0.0 && std::isfinite(fps)) m_period.store(1000.0 / fps);
    // Ends the waits in progress; the manual event stays clear for the waits that follow.
    m_wake.WakeCurrentWaiters();
    return GetRate();
}

std::uint64_t CFramePacer::Restart() {
    const std::uint64_t now = Now();
    m_due.store(static_cast<double>(now));
    return now;
}

std::uint64_t CFramePacer::WaitNextFrame() {
    // The sum keeps its fraction and only the wait is cut to whole milliseconds: at 30 pictures
    // per second from 1000, the waits aim at 1033, then 1066.
    const double due = m_due.load() + m_period.load();
    m_due.store(due);
    const std::uint64_t now = Now();
    const auto dueMs = static_cast<std::uint64_t>(due);
    if (due <= static_cast<double>(now) || dueMs <= now) return 0;
    const std::uint64_t wait = dueMs - now;
    // Capped one below kWaitForever, so a very distant due time still gives a wait that ends.
    m_wake.Wait(wait >= platform::kWaitForever ? platform::kWaitForever - 1 : static_cast<std::uint32_t>(wait));
    return wait;
}

void CFramePacer::Interrupt() { m_wake.WakeCurrentWaiters(); }

void CFramePacer::ResetWake() { m_wake.Reset(); }
void CFramePacer::SetWake() { m_wake.Set(); }

void CFramePacer::SetClock(Clock clock) { m_clock = std::move(clock); }

std::uint64_t CFramePacer::Now() const { return m_clock ? m_clock() : SteadyMs(); }

double CFramePacer::DueTime() const { return m_due.load(); }
