/*
 * Runs calls that may hang on detached threads and waits for them no longer than a given bound.
 * Each group shares a Batch, in which the threads mark their calls as returned and the waiter
 * sleeps until none are left, the deadline passes or a stop is set. A late call keeps running and
 * touches only what it shares ownership of. MeasureCardCandidates uses this to measure removable
 * volumes on private copies.
 */
#include "platform/BoundedCall.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

namespace {

std::atomic<std::size_t> g_running{0};

// One group of calls and the one waiting for them. The calls' threads and the waiter share it;
// the last of them frees it.
struct Batch {
    std::mutex lock;
    std::condition_variable changed;
    // vector<bool> packs its entries into shared words, so even threads marking different calls
    // need the lock.
    std::vector<bool> returned;
    std::size_t left = 0;
    bool stopped = false;
};

}  // namespace

struct BoundedCallStop::State {
    std::mutex lock;
    bool set = false;
    // Weak, so a stop that lives long does not keep finished batches in memory.
    std::vector<std::weak_ptr<Batch>> waiting;  // the batches waited for under this stop
};

BoundedCallStop::BoundedCallStop() : m_state(std::make_shared<State>()) {}
BoundedCallStop::~BoundedCallStop() = default;

void BoundedCallStop::Set() {
    std::vector<std::weak_ptr<Batch>> waiting;
    {
        std::lock_guard<std::mutex> lock(m_state->lock);
        m_state->set = true;
        // The list is taken out under the stop's lock and the batches are locked after its
        // release, so the two kinds of lock are not held together.
        waiting.swap(m_state->waiting);
    }
    for (const std::weak_ptr<Batch>& weak : waiting)
        if (const std::shared_ptr<Batch> batch = weak.lock()) {
            std::lock_guard<std::mutex> lock(batch->lock);
            batch->stopped = true;
            batch->changed.notify_all();
        }
}

bool BoundedCallStop::IsSet() const {
    std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->set;
}

std::vector<bool> CallAllWithin(std::vector<std::function<void()>> calls, std::chrono::milliseconds bound,
                                const BoundedCallStop* stop) {
    auto batch = std::make_shared<Batch>();
    batch->returned.assign(calls.size(), false);
    if (stop) {
        std::lock_guard<std::mutex> lock(stop->m_state->lock);
        // Testing and registering under one lock leaves no gap: Set either is seen here or finds
        // the batch in the list. When already set, no call is started.
        if (stop->m_state->set) return batch->returned;
        std::erase_if(stop->m_state->waiting, [](const std::weak_ptr<Batch>& w) { return w.expired(); });
        stop->m_state->waiting.push_back(batch);
    }
    // One deadline serves the whole group, and the time spent starting threads counts against it.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        {
            std::lock_guard<std::mutex> lock(batch->lock);
            // Counted before the thread exists; otherwise a quick call could decrement zero and
            // wrap the unsigned count.
            ++batch->left;
        }
        g_running.fetch_add(1);
        try {
            // Never joined: a call stuck in the kernel ends only when its file system answers.
            std::thread([batch, i, call = std::move(calls[i])]() mutable {
                call();
                call = nullptr;  // what it holds goes before it counts as ended
                {
                    std::lock_guard<std::mutex> lock(batch->lock);
                    batch->returned[i] = true;
                    --batch->left;
                    batch->changed.notify_all();
                }
                // Comes after the batch is told, so BoundedCallsRunning may briefly include a call
                // already reported as returned.
                g_running.fetch_sub(1);
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: that call gives no answer.
            g_running.fetch_sub(1);
            std::lock_guard<std::mutex> lock(batch->lock);
            // The entry stays false, and taking the call off the count lets the wait end once the
            // others are done.
            --batch->left;
        }
    }
    std::unique_lock<std::mutex> lock(batch->lock);
    batch->changed.wait_until(lock, deadline, [&] { return batch->left == 0 || batch->stopped; });
    // Copied under the lock, so a call that ends later no longer changes the caller's answer.
    return batch->returned;
}

bool CallWithin(std::function<void()> call, std::chrono::milliseconds bound, const BoundedCallStop* stop) {
    std::vector<std::function<void()>> calls;
    calls.push_back(std::move(call));
    // front() is valid even after an early stop, since the result has one entry per call.
    return CallAllWithin(std::move(calls), bound, stop).front();
}

void MeasureCardCandidates(std::vector<VolumeInfo>& volumes, const std::function<void(VolumeInfo&)>& measure,
                           const BoundedCallStop* stop) {
    std::vector<std::size_t> candidates;
    std::vector<std::shared_ptr<VolumeInfo>> answers;
    std::vector<std::function<void()>> calls;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        // Sizes are cleared for fixed volumes too, so 0 means not measured here or no answer in
        // time.
        volumes[i].totalBytes = volumes[i].freeBytes = 0;
        if (volumes[i].type != VolumeType::Removable) continue;
        auto answer = std::make_shared<VolumeInfo>(volumes[i]);
        candidates.push_back(i);
        answers.push_back(answer);
        // Both captures are by value: a measure that outlasts the bound writes to its own copy,
        // not to the caller's list.
        calls.push_back([answer, measure] { measure(*answer); });
    }
    if (calls.empty()) return;
    const std::vector<bool> returned = CallAllWithin(std::move(calls), kFileSystemBound, stop);
    // k counts candidates, not volumes: with volumes fixed, removable, removable, k = 0 is
    // volumes[1]. An answer is read only if its call returned, as another may still be writing to
    // its copy.
    for (std::size_t k = 0; k < candidates.size(); ++k)
        if (returned[k]) {
            volumes[candidates[k]].totalBytes = answers[k]->totalBytes;
            volumes[candidates[k]].freeBytes = answers[k]->freeBytes;
            // A measure may also name the medium where the tables did not.
            volumes[candidates[k]].fileSystemUuid = answers[k]->fileSystemUuid;
            volumes[candidates[k]].label = answers[k]->label;
        }
}

// Includes calls whose waiter has already given up on them.
std::size_t BoundedCallsRunning() { return g_running.load(); }

}  // namespace platform
