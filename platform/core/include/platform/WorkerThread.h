#pragma once
// Base of the program's long-running threads: a runtime thread, a running
// flag that the thread body polls, and a stop that clears the flag and waits
// for the thread. When the user-interface thread stops a worker, the wait is a
// dispatching wait: calls that the worker makes through the call gate are
// served meanwhile, so neither thread can wait for the other for good.
// No Qt in this header: the engine derives its worker threads from it.

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/Event.h"

namespace platform {

class WorkerThread {
public:
    WorkerThread();
    // A derived class stops its thread in its own destructor (its Run must not
    // outlive it); this only makes sure no thread is left behind.
    virtual ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Sets the running flag and starts a thread that calls Run. False when the
    // thread could not be created (the flag then stays set; the caller stops
    // the object). Waits for an earlier thread of this object first (without
    // calling a derived Stop).
    virtual bool Start();
    // Clears the running flag and waits for the thread without time limit.
    // Called on the thread itself it only clears the flag (a thread cannot wait
    // for itself); the next Stop from another thread then waits for it.
    virtual void Stop();
    // The running flag: set by Start, cleared by Stop or when Run returns.
    bool IsRunning() const { return running_.load(std::memory_order_acquire); }
    // True while a thread exists that Stop has not waited for yet.
    bool HasThread() const { return thread_.joinable(); }
    // Id of the current thread, or a default id when none was started.
    std::thread::id ThreadId() const { return threadId_; }
    // Result of the last Run that has returned.
    std::uint32_t ExitCode() const { return exitCode_.load(std::memory_order_acquire); }

protected:
    // The thread body; loops while IsRunning().
    virtual std::uint32_t Run() = 0;
    // Clears the running flag without waiting; for a body that decides to end.
    void ClearRunning();
    // Sleeps up to timeoutMs, waking early when Stop is called; returns
    // IsRunning() afterwards.
    bool SleepWhileRunning(std::uint32_t timeoutMs);

private:
    void ThreadMain();
    void Join();

    std::atomic<bool> running_{false};
    std::atomic<std::uint32_t> exitCode_{0};
    std::thread thread_;
    std::thread::id threadId_;
    Event finished_{Event::ResetMode::Manual, false};
    Event stopRequested_{Event::ResetMode::Manual, false};
};

}  // namespace platform
