/*
 * Hands sound frames from a writer to a reader through one shared buffer, with m_listLock guarding
 * the entry list. The last entry is the frame being written: CommitWrite closes it and opens the
 * next, and ReadCopy takes complete frames from the front. A commit may wait until reads shrink
 * the list; a wait that times out sets m_readerAbsent, which the next ReadCopy or Reset clears.
 */
#include "CAudioFrameQueue.h"

#include <algorithm>
#include <cstring>

namespace {
// A commit that leaves more entries than this waits for the reader.
constexpr std::size_t kMaxQueuedEntries = 3;
}  // namespace

CAudioFrameQueue::~CAudioFrameQueue() { CFrameQueue::Destroy(); }

FrameDesc* CAudioFrameQueue::Reset() {
    FrameDesc* first = CFrameQueue::Reset();
    std::lock_guard lock(m_listLock);
    m_readerAbsent = false;
    m_withholding = false;
    return first;
}

void CAudioFrameQueue::Flush() {
    std::lock_guard lock(m_listLock);
    m_withholding = false;
    if (!m_list.empty()) DropAllButCurrent();
    SignalSpace();
}

void CAudioFrameQueue::FlushAndWithhold() {
    std::lock_guard lock(m_listLock);
    m_withholding = true;
    if (!m_list.empty()) DropAllButCurrent();
    SignalSpace();
}

// Called by CommitWrite with m_listLock already held.
void CAudioFrameQueue::DropOnOverflow() { DropAllButCurrent(); }

FrameDesc* CAudioFrameQueue::CommitWrite() {
    FrameDesc* current = nullptr;
    FrameDesc* next = nullptr;
    bool wait = false;
    {
        std::lock_guard lock(m_listLock);
        if (m_list.empty()) return nullptr;
        current = m_list.back();
        if (m_withholding) current->type = FRAME_NONE;
        // The writer filled at most the reserve (it checks the room it has); a longer length
        // would describe bytes it did not write.
        current->length =
            std::clamp<std::int32_t>(current->length, 0, static_cast<std::int32_t>(BufferEnd() - current->data));
        std::uint8_t* end = current->data + current->length;
        const auto tail = static_cast<std::int32_t>(BufferEnd() - end);
        next = current->next;
        // A frame must lie in one piece, so a tail shorter than the reserve is skipped and charged
        // to this frame. With a 1000-byte buffer and a reserve of 100, a 50-byte frame ending at
        // offset 950 counts as 100 bytes and the next one starts at offset 0.
        if (tail < m_reserveBytes) {
            current->reservedBytes = current->length + tail;
            next->data = m_buffer.get();
        } else {
            current->reservedBytes = current->length;
            next->data = end;
        }
        m_usedBytes += current->reservedBytes;
        AppendNext();
        next->type = current->type;
        next->length = 0;
        if (OverLimit()) DropOnOverflow();
        // Decided under the lock, but the wait runs after its release because ReadCopy needs the
        // lock to make room.
        wait = m_blocking && !m_readerAbsent && m_list.size() > kMaxQueuedEntries;
    }
    if (wait && !SpinUntilEntriesAtMost(kMaxQueuedEntries)) {
        const WaitResult result = WaitForSpace(READER_TIMEOUT_MS, [this] { return m_list.size() > kMaxQueuedEntries; });
        if (result == WaitResult::Aborted) return nullptr;
        if (result == WaitResult::TimedOut) {
            std::lock_guard lock(m_listLock);
            m_readerAbsent = true;
        }
    }
    return next;
}

bool CAudioFrameQueue::ReadCopy(FrameDesc& target, std::size_t capacity) {
    std::lock_guard lock(m_listLock);
    m_readerAbsent = false;
    bool copied = false;
    // A lone entry is the frame still being written, so two are needed before one is complete.
    if (m_list.size() < 2) {
        target.type = FRAME_NONE;
    } else {
        FrameDesc* oldest = m_list.front();
        const std::size_t length = std::min(capacity, static_cast<std::size_t>(std::max(oldest->length, 0)));
        target.type = oldest->type;
        if (length > 0) std::memcpy(target.data, oldest->data, length);
        target.length = static_cast<std::int32_t>(length);
        target.timeStamp = oldest->timeStamp;
        // Gives back the length plus any skipped tail, the same amount CommitWrite added.
        m_usedBytes -= oldest->reservedBytes;
        RemoveEntry(0);
        copied = true;
    }
    SignalSpace();
    return copied;
}

bool CAudioFrameQueue::ReaderAbsent() const {
    std::lock_guard lock(m_listLock);
    return m_readerAbsent;
}
