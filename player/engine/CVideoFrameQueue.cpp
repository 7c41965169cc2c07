#include "CVideoFrameQueue.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {
// A commit that leaves more entries than this waits for the reader.
constexpr std::size_t kMaxQueuedEntries = 6;
}  // namespace

CVideoFrameQueue::CVideoFrameQueue() { m_savedHeader.data = m_headerBytes.data(); }

CVideoFrameQueue::~CVideoFrameQueue() { CVideoFrameQueue::Destroy(); }

bool CVideoFrameQueue::Create(std::int32_t reserveBytes, std::int32_t slotCount, std::int32_t bufferBytes,
                              bool blocking) {
    if (!CFrameQueue::Create(reserveBytes, slotCount, bufferBytes, blocking)) return false;
    std::lock_guard lock(m_listLock);
    m_readableEvent = std::make_unique<platform::Event>(platform::Event::ResetMode::Automatic, false);
    return true;
}

void CVideoFrameQueue::Destroy() {
    CFrameQueue::Destroy();
    std::lock_guard lock(m_listLock);
    m_readableEvent.reset();
    m_headerValid = false;
    m_keyFrameSeen = false;
    m_withholding = false;
    m_dropOpenFrame = false;
    m_reading = nullptr;
}

FrameDesc* CVideoFrameQueue::Reset() {
    FrameDesc* first = CFrameQueue::Reset();
    std::lock_guard lock(m_listLock);
    m_reading = nullptr;
    m_withholding = false;
    m_dropOpenFrame = false;
    return first;
}

void CVideoFrameQueue::Flush() {
    std::lock_guard lock(m_listLock);
    FlushLocked(false);
}

void CVideoFrameQueue::FlushAndWithhold() {
    std::lock_guard lock(m_listLock);
    FlushLocked(true);
}

void CVideoFrameQueue::FlushLocked(bool withhold) {
    ++m_flushCount;
    m_withholding = withhold;
    m_keyFrameSeen = false;
    const std::size_t n = m_list.size();
    if (n >= 2) {
        // The list keeps its shape (complete frames, the open frame, the current frame): the
        // writer completes the open frame with its next commit, and a writer waiting in a commit
        // goes on from it. The open frame is still being filled by the writer, which may also
        // set its type, so it is only marked here; its commit (under this lock) drops it.
        m_dropOpenFrame = true;
        // The frame the reader holds stays listed (ReleaseRead takes it off); the bytes of the
        // frames dropped after it are charged to it, as an overflow drop does.
        const bool keepReading = m_reading != nullptr && m_list.front() == m_reading && n >= 3;
        const std::size_t first = keepReading ? 1 : 0;
        while (m_list.size() - first > 2) {
            if (keepReading) m_reading->reservedBytes += m_list[first]->reservedBytes;
            RemoveEntry(first);
        }
        m_usedBytes = m_reserveBytes + (keepReading ? m_reading->reservedBytes : 0);
    }
    SignalSpace();
}

std::uint32_t CVideoFrameQueue::FlushCount() const {
    std::lock_guard lock(m_listLock);
    return m_flushCount;
}

void CVideoFrameQueue::CompleteOpenFrame(FrameDesc& open, const FrameDesc& current) {
    open.length = static_cast<std::int32_t>(current.data - open.data);
    const auto tail = static_cast<std::int32_t>(BufferEnd() - current.data);
    // The next frame cannot begin in a tail shorter than the reserve: it is skipped, and this
    // frame pays for it.
    open.reservedBytes = open.length + (tail < m_reserveBytes ? tail : 0);
    m_usedBytes += open.reservedBytes;
    // A header stays as it is: the decoder needs it whatever comes next.
    const bool drop = m_withholding || m_dropOpenFrame;
    m_dropOpenFrame = false;
    if (drop && open.type != FRAME_VOL) {
        open.type = FRAME_NONE;
        return;
    }
    switch (open.type) {
    case FRAME_VOL:
        open.length = std::min<std::int32_t>(open.length, static_cast<std::int32_t>(HEADER_BYTES));
        m_headerBytes.fill(0);
        std::memcpy(m_headerBytes.data(), open.data, static_cast<std::size_t>(open.length));
        m_savedHeader.type = open.type;
        m_savedHeader.length = open.length;
        m_savedHeader.timeStamp = open.timeStamp;
        m_headerValid = true;
        m_keyFrameSeen = false;
        break;
    case FRAME_IVOP:
        if (m_headerValid)
            m_keyFrameSeen = true;
        else
            open.type = FRAME_NONE;
        break;
    default:
        if (!(m_headerValid && m_keyFrameSeen)) open.type = FRAME_NONE;
        break;
    }
}

FrameDesc* CVideoFrameQueue::CommitWrite() {
    std::unique_lock listLock(m_listLock);
    return CommitLocked(listLock);
}

FrameDesc* CVideoFrameQueue::CommitBorders(const FrameBorder* borders, std::size_t count) {
    std::unique_lock listLock(m_listLock);
    if (m_list.empty()) return nullptr;
    FrameDesc* current = m_list.back();
    // Where the writer's bytes have moved to since the borders were found (a frame that
    // begins too near the buffer end takes the bytes after it to the buffer start).
    std::ptrdiff_t moved = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* const end = current->data + current->length;
        std::uint8_t* const at = borders[i].at + moved;
        current->length = static_cast<std::int32_t>(end - at);
        current->data = at;
        current->type = borders[i].type;
        current->timeStamp = borders[i].timeStamp;
        FrameDesc* next = CommitLocked(listLock);
        if (!next) return nullptr;
        moved += next->data - at;
        current = next;
    }
    return current;
}

FrameDesc* CVideoFrameQueue::CommitLocked(std::unique_lock<QueueLock>& listLock) {
    if (m_list.empty()) return nullptr;
    FrameDesc* const current = m_list.back();
    if (m_list.size() > 1) CompleteOpenFrame(*m_list[m_list.size() - 2], *current);
    FrameDesc* const next = AppendNext();
    // A reader waiting for a frame goes on at once.
    if (m_readerWaiting && m_list.size() >= 3 && m_readableEvent) m_readableEvent->Set();
    bool dropped = false;
    // Waits for the reader, never with a lock held. Every wait is followed by a new look at
    // both limits, so that neither the entry count nor the byte limit is passed whatever woke
    // the writer.
    for (;;) {
        const std::size_t entries = m_list.size();
        const bool over = OverLimit();
        if (!m_blocking) {
            if (over) DropOnOverflow();
            break;
        }
        if (entries <= kMaxQueuedEntries && !over) break;
        listLock.unlock();
        if (entries > kMaxQueuedEntries) {
            if (!SpinUntilEntriesAtMost(kMaxQueuedEntries) && WaitForSpace(platform::kWaitForever, [this] {
                                                                  return m_list.size() > kMaxQueuedEntries;
                                                              }) == WaitResult::Aborted)
                return nullptr;
            listLock.lock();
            continue;
        }
        // Over the limit: one read lets the writer go on, and it catches up by dropping what
        // the reader has not started on. A later wait of the same commit (the reader still
        // holds a frame in front of the free space) drops only while the limit is still passed.
        if (WaitForSpace(platform::kWaitForever, [this] { return OverLimit(); }) == WaitResult::Aborted) return nullptr;
        listLock.lock();
        if (!dropped || OverLimit()) DropOnOverflow();
        dropped = true;
    }
    // The open frame must have its reserve of room before the buffer end; its bytes move to
    // the start otherwise (the tail was charged to the frame completed above).
    if (BufferEnd() - current->data < m_reserveBytes) {
        std::memmove(m_buffer.get(), current->data, static_cast<std::size_t>(current->length));
        current->data = m_buffer.get();
    }
    next->data = current->data;
    next->length = current->length;
    next->type = current->type;
    next->timeStamp = current->timeStamp;
    return next;
}

FrameDesc* CVideoFrameQueue::CommitHeader() { return CommitWrite(); }

void CVideoFrameQueue::DropOnOverflow() {
    const std::size_t n = m_list.size();
    if (n < 3) return;  // nothing complete
    const std::size_t openIndex = n - 2;
    // The newest intra picture, never the oldest entry itself.
    std::size_t dropPoint = openIndex;
    bool atKeyFrame = false;
    for (std::size_t i = openIndex; i >= 1; --i) {
        if (m_list[i]->type == FRAME_IVOP) {
            std::int32_t sum = m_reserveBytes;
            for (std::size_t k = i; k < n; ++k) sum += m_list[k]->reservedBytes;
            if (sum < m_bufferBytes) {
                dropPoint = i;
                atKeyFrame = true;
            }
            break;
        }
    }
    // The frame the reader holds stays listed (it is released by ReleaseRead); the bytes of
    // the frames dropped after it are charged to it, so that the writer cannot reach them
    // before the held frame, which lies in front of them, is released.
    const bool keepReading = m_reading != nullptr && m_list.front() == m_reading;
    std::size_t firstDropped = keepReading ? 1 : 0;
    while (dropPoint > firstDropped) {
        if (keepReading) m_reading->reservedBytes += m_list[firstDropped]->reservedBytes;
        RemoveEntry(firstDropped);
        --dropPoint;
    }
    m_usedBytes = m_reserveBytes;
    for (const FrameDesc* f : m_list) m_usedBytes += f->reservedBytes;
    m_keyFrameSeen = atKeyFrame;
}

FrameDesc* CVideoFrameQueue::PeekReadable() {
    std::lock_guard lock(m_listLock);
    if (m_reading) return m_reading;
    if (m_list.size() >= 3) {
        m_reading = m_list.front();
        return m_reading;
    }
    SignalSpace();
    return nullptr;
}

void CVideoFrameQueue::ReleaseRead() {
    {
        std::lock_guard lock(m_listLock);
        if (m_reading) {
            const auto it = std::find(m_list.begin(), m_list.end(), m_reading);
            if (it != m_list.end()) {
                m_usedBytes -= m_reading->reservedBytes;
                RemoveEntry(static_cast<std::size_t>(it - m_list.begin()));
            }
            m_reading = nullptr;
        }
        SignalSpace();
    }
}

bool CVideoFrameQueue::WaitReadable(std::uint32_t timeoutMs) {
    platform::Event* readable = nullptr;
    {
        std::lock_guard lock(m_listLock);
        if (!m_readableEvent || m_abortEvent.IsSignalled()) return false;
        if (m_list.size() >= 3) return true;
        readable = m_readableEvent.get();
        m_readerWaiting = true;
    }
    // A commit between the unlock and the wait leaves the (automatic) event set: not lost.
    const int which = platform::WaitAny({&m_abortEvent, readable}, timeoutMs);
    std::lock_guard lock(m_listLock);
    m_readerWaiting = false;
    return which != 0;
}

bool CVideoFrameQueue::GetHeaderCopy(FrameDesc& target, std::span<std::uint8_t> area) const {
    std::lock_guard lock(m_listLock);
    if (!m_headerValid) return false;
    const std::size_t length = std::min(area.size(), static_cast<std::size_t>(m_savedHeader.length));
    std::memcpy(area.data(), m_headerBytes.data(), length);
    target.type = m_savedHeader.type;
    target.data = area.data();
    target.length = static_cast<std::int32_t>(length);
    target.timeStamp = m_savedHeader.timeStamp;
    target.reservedBytes = 0;
    return true;
}

void CVideoFrameQueue::RequireKeyFrame() {
    std::lock_guard lock(m_listLock);
    m_keyFrameSeen = false;
}

bool CVideoFrameQueue::HeaderValid() const {
    std::lock_guard lock(m_listLock);
    return m_headerValid;
}

bool CVideoFrameQueue::KeyFrameSeen() const {
    std::lock_guard lock(m_listLock);
    return m_keyFrameSeen;
}
