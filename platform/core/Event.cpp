#include "platform/Event.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// One lock for the state of every event. A wait on several events must look
// at all of them and register with all of them in one step; a single lock
// makes that trivially free of lock-order problems, and every section it
// guards is a few instructions long.
std::mutex& EventLock() {
    static std::mutex lock;
    return lock;
}

// One thread blocked in a wait. A signal is handed to it directly (fired =
// the index of the releasing event in the waiter's list), so an automatic
// reset event releases exactly one waiter and a wake of the present waiters
// reaches precisely the threads registered at that moment.
struct Waiter {
    std::condition_variable cv;
    int fired = kWaitTimedOut;
};

struct Registration {
    Waiter* waiter;
    int index;
};

}  // namespace

struct Event::State {
    bool manual;
    bool signalled;
    std::vector<Registration> waiters;  // in arrival order
};

namespace {

// Hands the signal to the first waiter that has not been released yet.
bool ReleaseOne(Event::State& s) {
    for (auto& r : s.waiters) {
        if (r.waiter->fired == kWaitTimedOut) {
            r.waiter->fired = r.index;
            r.waiter->cv.notify_one();
            return true;
        }
    }
    return false;
}

void ReleaseAll(Event::State& s) {
    for (auto& r : s.waiters) {
        if (r.waiter->fired == kWaitTimedOut) {
            r.waiter->fired = r.index;
            r.waiter->cv.notify_one();
        }
    }
}

}  // namespace

Event::Event(ResetMode mode, bool initiallySignalled)
    : state_(new State{mode == ResetMode::Manual, initiallySignalled, {}}) {}

Event::~Event() {
    // Destroying an event that a thread still waits on is a bug of the owner.
    assert(state_->waiters.empty());
}

void Event::Set() {
    std::lock_guard guard(EventLock());
    if (state_->manual) {
        state_->signalled = true;
        ReleaseAll(*state_);
    } else if (!ReleaseOne(*state_)) {
        state_->signalled = true;
    }
}

void Event::Reset() {
    std::lock_guard guard(EventLock());
    state_->signalled = false;
}

void Event::WakeCurrentWaiters() {
    std::lock_guard guard(EventLock());
    if (state_->manual)
        ReleaseAll(*state_);
    else
        ReleaseOne(*state_);
    state_->signalled = false;
}

bool Event::Wait(std::uint32_t timeoutMs) {
    Event* self = this;
    return WaitAny(std::span<Event* const>(&self, 1), timeoutMs) == 0;
}

bool Event::IsManualReset() const { return state_->manual; }

bool Event::IsSignalled() const {
    std::lock_guard guard(EventLock());
    return state_->signalled;
}

std::size_t Event::WaiterCount() const {
    std::lock_guard guard(EventLock());
    std::size_t n = 0;
    for (const auto& r : state_->waiters) n += r.waiter->fired == kWaitTimedOut ? 1 : 0;
    return n;
}

bool WaitOne(Event& event, std::uint32_t timeoutMs) { return event.Wait(timeoutMs); }

int WaitAny(std::span<Event* const> events, std::uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

    std::unique_lock guard(EventLock());
    for (std::size_t i = 0; i < events.size(); ++i) {
        Event::State& s = *events[i]->state_;
        if (s.signalled) {
            if (!s.manual) s.signalled = false;
            return static_cast<int>(i);
        }
    }
    if (timeoutMs == 0) return kWaitTimedOut;

    Waiter waiter;
    for (std::size_t i = 0; i < events.size(); ++i)
        events[i]->state_->waiters.push_back({&waiter, static_cast<int>(i)});

    while (waiter.fired == kWaitTimedOut) {
        if (timeoutMs == kWaitForever) {
            waiter.cv.wait(guard);
        } else if (waiter.cv.wait_until(guard, deadline) == std::cv_status::timeout) {
            break;
        }
    }

    for (Event* e : events) {
        auto& list = e->state_->waiters;
        list.erase(std::remove_if(list.begin(), list.end(), [&](const Registration& r) { return r.waiter == &waiter; }),
                   list.end());
    }
    // A signal handed over while the time-out ran out still counts: it was
    // taken from the event for this waiter.
    return waiter.fired;
}

int WaitAny(std::initializer_list<Event*> events, std::uint32_t timeoutMs) {
    return WaitAny(std::span<Event* const>(events.begin(), events.size()), timeoutMs);
}

}  // namespace platform
