#pragma once
// A frame queue carries frames from one writer thread to one reader thread through a single
// byte buffer in which the writer builds each frame in place, a fixed ring of frame
// descriptors, and the list of frames in flight (oldest first; the last entry is always the
// frame the writer is filling). A queue that is over its limit makes the writer wait for the
// reader, or drops frames the reader has not started on; it never overwrites a frame that is
// queued and unread.
//
// Accounting: usedBytes starts at reserveBytes and grows by each completed frame's
// reservedBytes; reading or releasing a frame takes them off again. The queue is over its
// limit when usedBytes >= bufferBytes or when the frames in flight span slotCount
// descriptors. Complete frames therefore occupy at most bufferBytes - reserveBytes and the
// frame being built always has reserveBytes of room; a frame never begins less than
// reserveBytes before the buffer end (it starts at the buffer start instead, and the skipped
// tail is charged to the frame completed at that moment).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "FrameDesc.h"
#include "platform/Event.h"

// Tells the processor that the thread is waiting on memory another core writes (x86's pause):
// the loop then costs less power and leaves the core's other thread more room.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The queue's lock is held for a few instructions at a time by a writer and a reader that
// run on their own cores. A thread that finds it taken watches it (a plain read, which keeps
// the other core's cache line in peace) for a moment before it sleeps, which saves the two
// threads a system call each time they meet; an unlock wakes a sleeper only when there is one.
class QueueLock {
public:
    void lock() {
        int expected = kFree;
        if (m_state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        for (int i = 0; i < kSpins; ++i) {
            CpuRelax();
            if (m_state.load(std::memory_order_relaxed) != kFree) continue;
            expected = kFree;
            if (m_state.compare_exchange_weak(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
                return;
        }
        // From here on the lock is marked as having a sleeper, so that the unlock wakes it.
        while (m_state.exchange(kHeldWithSleeper, std::memory_order_acquire) != kFree)
            m_state.wait(kHeldWithSleeper, std::memory_order_relaxed);
    }
    bool try_lock() {
        int expected = kFree;
        return m_state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void unlock() {
        if (m_state.exchange(kFree, std::memory_order_release) == kHeldWithSleeper) m_state.notify_one();
    }

private:
    static constexpr int kFree = 0;
    static constexpr int kHeld = 1;
    static constexpr int kHeldWithSleeper = 2;
    static constexpr int kSpins = 400;
    std::atomic<int> m_state{kFree};
};

class CFrameQueue {
public:
    CFrameQueue();
    virtual ~CFrameQueue();
    CFrameQueue(const CFrameQueue&) = delete;
    CFrameQueue& operator=(const CFrameQueue&) = delete;

    // Allocates the buffer and the descriptor ring (Destroy first). False when the sizes make
    // no usable queue or the memory cannot be had.
    virtual bool Create(std::int32_t reserveBytes, std::int32_t slotCount, std::int32_t bufferBytes, bool blocking);
    // Aborts waits and frees buffer and descriptors.
    virtual void Destroy();
    // Empties the queue, clears an abort and hands the writer its first frame (at the buffer
    // start). Null when the queue was not created.
    virtual FrameDesc* Reset();
    // Ends every wait of the queue at once; waiting operations return no frame until Reset.
    virtual void Abort();
    // Drops the queued frames that the reader has not started on (each queue says what more).
    virtual void Flush();
    // The writer has finished what it wrote into the current frame; returns its next current
    // frame, or null when a wait was aborted (the writer must then stop using the queue).
    virtual FrameDesc* CommitWrite() = 0;
    // The oldest complete frame for reading in place, or null.
    virtual FrameDesc* PeekReadable();

    // Entries in the frame list; read without a lock, for display only.
    std::int32_t FrameCount() const { return m_frameCount.load(std::memory_order_relaxed); }
    std::int32_t ReserveBytes() const { return m_reserveBytes; }
    std::int32_t SlotCount() const { return m_slotCount; }
    std::int32_t BufferBytes() const { return m_bufferBytes; }
    std::int32_t UsedBytes() const;
    const std::uint8_t* BufferStart() const { return m_buffer.get(); }
    const std::uint8_t* BufferEnd() const { return m_buffer.get() + m_bufferBytes; }
    // True while the writer is blocked in a wait of this queue; for tests and diagnostics.
    bool IsWriterWaiting() const;

protected:
    enum class WaitResult { Space, Aborted, TimedOut };

    // Called with the lock held when the queue is over its limit.
    virtual void DropOnOverflow() = 0;

    // Lock held: the limit test.
    bool OverLimit() const;
    // Lock held: descriptors from the oldest entry to the current frame, in ring order.
    std::int32_t SlotSpan() const;
    // Waits for the space event or the abort event; never with a lock held. `blocked` is
    // tested under the list lock first (a read made since the writer last looked has already
    // freed what it needed), and the reader signals only while the writer waits.
    WaitResult WaitForSpace(std::uint32_t timeoutMs, const std::function<bool()>& blocked);
    // A reader that is busy taking frames frees an entry within moments: the writer watches
    // the entry count for up to kSpinMicroseconds, then gives its core away a few times, before
    // it sleeps. Giving the core away at once costs a system call per frame, which on a card
    // of small pictures is most of the reader's time. The watching is left out after a wait
    // that ended in sleep (a reader paced to the pictures' times, which frees an entry every
    // few tens of milliseconds, would only burn the microseconds) until giving the core away
    // pays again. True when the count came down to `entries`; no lock is held. Writer thread.
    static constexpr int kSpinMicroseconds = 20;
    bool SpinUntilEntriesAtMost(std::size_t entries);
    // List lock held: lets a waiting writer go on. A writer that is not waiting needs no
    // signal (it tests the limits again before it waits), so none is left behind for it.
    void SignalSpace() {
        if (m_spaceEvent && m_writerWaiting) m_spaceEvent->Set();
    }
    // Lock held: appends the descriptor that follows the current frame.
    FrameDesc* AppendNext();
    // Lock held: takes the entry at index off the list and clears it.
    void RemoveEntry(std::size_t index);
    // Lock held: drops every entry but the current frame.
    void DropAllButCurrent();
    void SetCount() { m_frameCount.store(static_cast<std::int32_t>(m_list.size()), std::memory_order_release); }
    std::size_t SlotIndex(const FrameDesc* frame) const { return static_cast<std::size_t>(frame - m_slots.get()); }

    // Guards the frame list, usedBytes, the reader's and writer's waiting state and the
    // subclasses' key-frame state. A commit holds it from the start to the end of its change
    // of the list, so Reset, Flush and PeekReadable never see the middle of a commit.
    // The lock begins a cache line, shared only with what it guards; the entry count, which a
    // reader may watch without the lock, begins another, so that watching it does not pull
    // the lock away from the thread that holds it.
    alignas(64) mutable QueueLock m_listLock;
    platform::Event m_abortEvent{platform::Event::ResetMode::Manual, true};
    std::unique_ptr<platform::Event> m_spaceEvent;
    bool m_blocking = true;
    bool m_writerWaiting = false;    // the writer is in WaitForSpace
    std::vector<FrameDesc*> m_list;  // oldest first; the last entry is the current frame
    alignas(64) std::atomic<std::int32_t> m_frameCount{0};
    std::unique_ptr<FrameDesc[]> m_slots;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    // Whether the writer's last wait for an entry ended without sleeping (writer thread only;
    // written only when it changes, so that the line stays clean for the reader).
    bool m_spinPays = true;
    std::int32_t m_usedBytes = 0;
    std::int32_t m_reserveBytes = 0;
    std::int32_t m_slotCount = 0;
    std::int32_t m_bufferBytes = 0;
};
