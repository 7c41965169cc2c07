/*
 * Supplies the storage, the limit tests and the waits from which subclasses build their commits
 * and reads. Create links the descriptors into a ring, and Reset must follow it before a writer
 * has a frame. From then on the list, the byte count and the descriptors change together under the
 * list lock, while aborts and the watched entry count work without it.
 */
#include "CFrameQueue.h"

#include <chrono>
#include <new>
#include <thread>

CFrameQueue::CFrameQueue() = default;

CFrameQueue::~CFrameQueue() {
    // Subclasses have already run their own Destroy; this frees what the base holds.
    CFrameQueue::Destroy();
}

bool CFrameQueue::Create(std::int32_t reserveBytes, std::int32_t slotCount, std::int32_t bufferBytes, bool blocking) {
    Destroy();
    // The writer needs at least three descriptors (complete, open and current frame) and room
    // for one frame of reserveBytes besides what complete frames may hold.
    if (reserveBytes <= 0 || slotCount < 3 || bufferBytes <= reserveBytes) return false;
    std::lock_guard lock(m_listLock);
    m_buffer.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bufferBytes)]);
    m_slots.reset(new (std::nothrow) FrameDesc[static_cast<std::size_t>(slotCount)]);
    // If either allocation fails both are released, so Reset finds no queue and returns null.
    if (!m_buffer || !m_slots) {
        m_buffer.reset();
        m_slots.reset();
        return false;
    }
    for (std::int32_t i = 0; i < slotCount; ++i) {
        FrameDesc& d = m_slots[static_cast<std::size_t>(i)];
        // The modulo closes the ring: with 3 slots, slot 2 leads on to slot 0 and slot 0 back to
        // slot 2.
        d.next = &m_slots[static_cast<std::size_t>((i + 1) % slotCount)];
        d.prev = &m_slots[static_cast<std::size_t>((i + slotCount - 1) % slotCount)];
    }
    m_list.clear();
    m_list.reserve(static_cast<std::size_t>(slotCount) + 1);
    SetCount();
    m_reserveBytes = reserveBytes;
    m_slotCount = slotCount;
    m_bufferBytes = bufferBytes;
    m_usedBytes = reserveBytes;
    m_blocking = blocking;
    m_spaceEvent = std::make_unique<platform::Event>(platform::Event::ResetMode::Automatic, true);
    return true;
}

void CFrameQueue::Destroy() {
    // Comes before the lock is taken: a writer woken by it needs that lock to leave WaitForSpace.
    Abort();
    std::lock_guard lock(m_listLock);
    m_spaceEvent.reset();
    m_buffer.reset();
    m_slots.reset();
    m_list.clear();
    SetCount();
    m_usedBytes = 0;
    m_reserveBytes = 0;
    m_slotCount = 0;
    m_bufferBytes = 0;
}

FrameDesc* CFrameQueue::Reset() {
    std::lock_guard lock(m_listLock);
    if (!m_buffer || !m_slots || !m_spaceEvent) return nullptr;
    m_abortEvent.Reset();
    m_spaceEvent->Set();
    FrameDesc* first = &m_slots[0];
    first->type = FRAME_NONE;
    first->data = m_buffer.get();
    first->length = 0;
    first->timeStamp = 0;
    first->reservedBytes = 0;
    m_usedBytes = m_reserveBytes;
    m_list.clear();
    m_list.push_back(first);
    SetCount();
    return first;
}

void CFrameQueue::Abort() { m_abortEvent.Set(); }

void CFrameQueue::Flush() {}

FrameDesc* CFrameQueue::PeekReadable() { return nullptr; }

std::int32_t CFrameQueue::UsedBytes() const {
    std::lock_guard lock(m_listLock);
    return m_usedBytes;
}

// Asks the event itself, because m_writerWaiting is already true shortly before the writer sleeps.
bool CFrameQueue::IsWriterWaiting() const {
    std::lock_guard lock(m_listLock);
    return m_spaceEvent && m_spaceEvent->WaiterCount() > 0;
}

// At a span of slotCount the descriptor after the current frame is the oldest entry itself, so
// appending would put it on the list twice.
bool CFrameQueue::OverLimit() const { return m_usedBytes >= m_bufferBytes || SlotSpan() >= m_slotCount; }

// Counts ring positions, not list entries, so a gap left by a removed entry still counts. With 8
// slots, the oldest at 6 and the current at 1: (1 - 6 + 8) % 8 + 1 = 4, for slots 6, 7, 0 and 1.
std::int32_t CFrameQueue::SlotSpan() const {
    if (m_list.empty()) return 0;
    const auto first = static_cast<std::int32_t>(SlotIndex(m_list.front()));
    const auto last = static_cast<std::int32_t>(SlotIndex(m_list.back()));
    return (last - first + m_slotCount) % m_slotCount + 1;
}

// `blocked` must not take the list lock, which is not recursive. Space after a wait means only
// that the event was signalled, and Reset leaves it signalled, so the limit may still be exceeded.
CFrameQueue::WaitResult CFrameQueue::WaitForSpace(std::uint32_t timeoutMs, const std::function<bool()>& blocked) {
    platform::Event* space = nullptr;
    {
        std::lock_guard lock(m_listLock);
        if (!blocked()) return WaitResult::Space;
        space = m_spaceEvent.get();
        // Set under the same lock as the test, so a reader that frees space afterwards sees the
        // flag and signals.
        m_writerWaiting = true;
    }
    if (!space) return WaitResult::Aborted;
    // The abort event comes first so that an abort wins when both are signalled. A read made
    // between the unlock above and the wait leaves the (automatic) event set, so it is not lost.
    const int which = platform::WaitAny({&m_abortEvent, space}, timeoutMs);
    {
        std::lock_guard lock(m_listLock);
        m_writerWaiting = false;
    }
    if (which == 0) return WaitResult::Aborted;
    if (which == 1) return WaitResult::Space;
    return WaitResult::TimedOut;
}

bool CFrameQueue::SpinUntilEntriesAtMost(std::size_t entries) {
    const auto cameDown = [&] {
        // Pairs with the release store in SetCount: a writer that sees the lower count also sees
        // the changes made before it.
        return static_cast<std::size_t>(m_frameCount.load(std::memory_order_acquire)) <= entries;
    };
    if (m_spinPays) {
        // The clock is read once every kLooksPerClock looks: reading it costs more than a look.
        constexpr int kLooksPerClock = 32;
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicroseconds);
        for (int i = 1;; ++i) {
            if (cameDown()) return true;
            CpuRelax();
            if (i % kLooksPerClock == 0 && std::chrono::steady_clock::now() >= until) break;
        }
    }
    constexpr int kYields = 64;
    for (int i = 0; i < kYields; ++i) {
        if (cameDown()) {
            if (!m_spinPays) m_spinPays = true;
            return true;
        }
        std::this_thread::yield();
    }
    if (m_spinPays) m_spinPays = false;
    return false;
}

// Needs a list that is not empty. Only reservedBytes is cleared; the other fields keep their old
// values until the caller sets them.
FrameDesc* CFrameQueue::AppendNext() {
    FrameDesc* next = m_list.back()->next;
    next->reservedBytes = 0;
    m_list.push_back(next);
    SetCount();
    return next;
}

// Leaves m_usedBytes alone and clears reservedBytes, so a caller that needs the charge must read
// it first.
void CFrameQueue::RemoveEntry(std::size_t index) {
    FrameDesc* frame = m_list[index];
    frame->length = 0;
    frame->reservedBytes = 0;
    m_list.erase(m_list.begin() + static_cast<std::ptrdiff_t>(index));
    SetCount();
}

void CFrameQueue::DropAllButCurrent() {
    while (m_list.size() > 1) RemoveEntry(0);
    // The current frame has not been charged yet, so with the others gone only the reserve
    // remains.
    m_usedBytes = m_reserveBytes;
}
