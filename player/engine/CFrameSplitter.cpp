#include "CFrameSplitter.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "CVideoFrameQueue.h"

namespace {

// Start codes found in one piece are committed together, at most this many at a time.
constexpr std::size_t kMaxBordersAtOnce = 16;

std::int32_t FrameTypeOf(const std::uint8_t* p) {
    switch (p[3]) {
    case 0x00: return FRAME_VOL;
    case 0xB2: return FRAME_USER_DATA;
    case 0xB3: return FRAME_GOV;
    default: return (p[4] & 0xC0) == 0 ? FRAME_IVOP : FRAME_PVOP;
    }
}

}  // namespace

CFrameSplitter::CFrameSplitter(CVideoFrameQueue& queue, FrameEndCodes codes,
                               std::function<void(const FrameDesc&)> onReceived)
    : m_queue(queue), m_codes(codes), m_onReceived(std::move(onReceived)) {}

bool CFrameSplitter::Begin(std::span<const std::uint8_t> leadingHeader) {
    m_current = nullptr;
    m_frameStart = nullptr;
    m_inStep = true;
    FrameDesc* video = m_queue.Reset();
    if (!video) return false;
    const auto size = static_cast<std::int32_t>(leadingHeader.size());
    if (m_queue.BufferEnd() - (video->data + video->length) < size) return false;
    if (size > 0) std::memcpy(video->data + video->length, leadingHeader.data(), leadingHeader.size());
    video->type = FRAME_VOL;
    video->length = size;
    FrameDesc* first = m_queue.CommitWrite();
    if (!first) return false;
    first->data += size;
    first->length = 0;
    m_current = first;
    m_frameStart = first->data;
    return true;
}

void CFrameSplitter::Resync() {
    m_queue.RequireKeyFrame();
    m_inStep = false;
}

namespace {

// The bytes of a 64-byte stretch that equal a value, one bit each.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("sse2"))) std::uint64_t MaskOf(const __m128i (&v)[4], __m128i value) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[i], value))))
                << (16 * i);
    return bits;
}

__attribute__((target("avx2"))) std::uint64_t MaskOf(const __m256i (&v)[2], __m256i value) {
    return static_cast<std::uint64_t>(
               static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v[0], value)))) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v[1], value))))
               << 32;
}
#endif

// The 01 bytes of a stretch that follow two 00 bytes: the starts of prefixes, two bytes on. The
// two bytes before the stretch come from the stretch before (`zerosBefore`).
inline std::uint64_t PrefixEnds(std::uint64_t zeros, std::uint64_t zerosBefore) {
    return (zeros << 1 | zerosBefore >> 63) & (zeros << 2 | zerosBefore >> 62);
}

// Where a search by stretches stopped: a border it found (`at` >= 0), or the first position
// still to be looked at by the byte search.
struct StretchResult {
    std::ptrdiff_t at;
    const std::uint8_t* rest;
};

// A prefix is seen from its 01 byte, sixty-four bytes at a time. Picture data holds few pairs of
// 00 bytes, so a stretch without one costs a compare and a mask per vector and no branch
// taken; only a stretch with a pair looks for 01 bytes. Every byte of a stretch lies at or
// before last + 2, so every prefix found starts at or before `last`, and its value lies at most
// at last + 3. The two ways below differ only in the vectors that load and compare a stretch;
// they are written out each (a shared template would be compiled for the plainer processor).
constexpr std::ptrdiff_t kStretch = 64;

inline bool StretchFits(const std::uint8_t* p, const std::uint8_t* last) { return last + 2 - p >= kStretch - 1; }

// `hits`: the 01 bytes of the stretch at `p` that follow two 00 bytes.
inline std::ptrdiff_t FirstBorderAmong(const FrameEndCodes& codes, const std::uint8_t* from, const std::uint8_t* p,
                                       std::uint64_t hits) {
    for (; hits != 0; hits &= hits - 1) {
        const std::uint8_t* q = p + __builtin_ctzll(hits) - 2;
        if (codes.EndsFrame(q[3])) return q - from;
    }
    return -1;
}

// A prefix whose 01 lies past the stretches starts at most two bytes before them.
inline StretchResult RestAfterStretches(const std::uint8_t* from, const std::uint8_t* p) {
    return {-1, p == from ? p : p - 2};
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("sse2"))) StretchResult SearchStretchesSse2(const FrameEndCodes& codes, const std::uint8_t* from,
                                                                  const std::uint8_t* last) {
    const std::uint8_t* p = from;
    std::uint64_t zerosBefore = 0;  // none before `from`: a prefix starts at `from` at the earliest
    for (; StretchFits(p, last); p += kStretch) {
        __m128i v[4];
        for (int i = 0; i < 4; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const std::uint64_t zeros = MaskOf(v, _mm_setzero_si128());
        const std::uint64_t pairs = PrefixEnds(zeros, zerosBefore);
        zerosBefore = zeros;
        if (__builtin_expect(pairs != 0, 0))
            if (const std::ptrdiff_t at = FirstBorderAmong(codes, from, p, pairs & MaskOf(v, _mm_set1_epi8(1)));
                at >= 0)
                return {at, nullptr};
    }
    return RestAfterStretches(from, p);
}

__attribute__((target("avx2"))) StretchResult SearchStretchesAvx2(const FrameEndCodes& codes, const std::uint8_t* from,
                                                                  const std::uint8_t* last) {
    const std::uint8_t* p = from;
    std::uint64_t zerosBefore = 0;
    for (; StretchFits(p, last); p += kStretch) {
        const __m256i v[2] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))};
        const std::uint64_t zeros = MaskOf(v, _mm256_setzero_si256());
        const std::uint64_t pairs = PrefixEnds(zeros, zerosBefore);
        zerosBefore = zeros;
        if (__builtin_expect(pairs != 0, 0))
            if (const std::ptrdiff_t at = FirstBorderAmong(codes, from, p, pairs & MaskOf(v, _mm256_set1_epi8(1)));
                at >= 0)
                return {at, nullptr};
    }
    return RestAfterStretches(from, p);
}
#endif

// The search for the 01 of a 00 00 01 prefix skips the bytes that cannot start one.
std::ptrdiff_t SearchBytes(const FrameEndCodes& codes, const std::uint8_t* from, const std::uint8_t* p,
                           const std::uint8_t* last) {
    while (p <= last) {
        const auto* oneAt =
            static_cast<const std::uint8_t*>(std::memchr(p + 2, 0x01, static_cast<std::size_t>(last - p) + 1));
        if (!oneAt) return -1;
        const std::uint8_t* q = oneAt - 2;
        if (q[0] == 0 && q[1] == 0 && codes.EndsFrame(q[3])) return q - from;
        p = q + 1;
    }
    return -1;
}

BorderSearchWay BestBorderSearch() {
    for (const BorderSearchWay way : {BorderSearchWay::Avx2, BorderSearchWay::Sse2})
        if (CanSearchBordersWith(way)) return way;
    return BorderSearchWay::Bytes;
}

}  // namespace

bool CanSearchBordersWith(BorderSearchWay way) {
    switch (way) {
    case BorderSearchWay::Bytes: return true;
#if defined(__x86_64__) || defined(__i386__)
    case BorderSearchWay::Sse2: return __builtin_cpu_supports("sse2");
    case BorderSearchWay::Avx2: return __builtin_cpu_supports("avx2");
#else
    default: return false;
#endif
    }
    return false;
}

std::ptrdiff_t FindFrameBorderWith(BorderSearchWay way, const FrameEndCodes& codes, const std::uint8_t* from,
                                   const std::uint8_t* last) {
    StretchResult r{-1, from};
#if defined(__x86_64__) || defined(__i386__)
    if (way == BorderSearchWay::Sse2) r = SearchStretchesSse2(codes, from, last);
    if (way == BorderSearchWay::Avx2) r = SearchStretchesAvx2(codes, from, last);
#endif
    return r.at >= 0 ? r.at : SearchBytes(codes, from, r.rest, last);
}

std::ptrdiff_t FindFrameBorder(const FrameEndCodes& codes, const std::uint8_t* from, const std::uint8_t* last) {
    static const BorderSearchWay best = BestBorderSearch();
    return FindFrameBorderWith(best, codes, from, last);
}

// The caller guarantees that the four bytes after `last` are received bytes.
std::uint8_t* CFrameSplitter::FindBorder(std::uint8_t* from, std::uint8_t* last) const {
    const std::ptrdiff_t at = FindFrameBorder(m_codes, from, last);
    return at < 0 ? nullptr : from + at;
}

bool CFrameSplitter::MakeRoom(std::size_t bytes) {
    FrameDesc* v = m_current;
    // The open frame (its start code found, its end not yet) begins where the last commit
    // left the writer; it and the bytes after it must stay within the queue's reserve.
    const std::uint8_t* openStart = v->prev->data;
    const auto used = [&] { return static_cast<std::size_t>(v->data + v->length - openStart) + bytes; };
    if (used() <= static_cast<std::size_t>(m_queue.ReserveBytes()) &&
        v->data + v->length + bytes <= m_queue.BufferEnd())
        return true;
    // Data without start codes (a damaged or crafted card): the unfinished frame is cut off and
    // the stream waits for the next start code and key frame.
    v->data = m_frameStart;
    v->length = 0;
    Resync();
    return used() <= static_cast<std::size_t>(m_queue.ReserveBytes()) && v->data + bytes <= m_queue.BufferEnd();
}

void CFrameSplitter::Append(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty()) std::memcpy(m_current->data + m_current->length, bytes.data(), bytes.size());
}

CFrameSplitter::Result CFrameSplitter::AppendHeader(std::span<const std::uint8_t> header) {
    if (!m_current || !MakeRoom(header.size())) return Result::NoRoom;
    Append(header);
    m_current->type = FRAME_VOL;
    m_current->length += static_cast<std::int32_t>(header.size());
    return Result::Ok;
}

CFrameSplitter::Result CFrameSplitter::AppendPayload(std::span<const std::uint8_t> bytes, std::int32_t time) {
    if (!m_current || !MakeRoom(bytes.size())) return Result::NoRoom;
    Append(bytes);
    const auto count = static_cast<std::int32_t>(bytes.size());
    m_current->length += count - kScanHold;
    if (m_onReceived) m_onReceived(*m_current);
    m_current->length += kScanHold;
    return Scan(time);
}

CFrameSplitter::Result CFrameSplitter::Scan(std::int32_t time) {
    using Border = CVideoFrameQueue::FrameBorder;
    if (!m_current) return Result::Ok;
    const auto borderAt = [time](std::uint8_t* at) {
        const std::int32_t type = FrameTypeOf(at);
        return Border{at, type, type == FRAME_IVOP || type == FRAME_PVOP ? time : 0};
    };
    while (m_current->length > kScanHold) {
        FrameDesc* v = m_current;
        // Positions with more than kScanHold bytes from them on are looked at.
        std::uint8_t* const last = v->data + v->length - (kScanHold + 1);
        std::uint8_t* found = FindBorder(v->data, last);
        if (!found) {
            v->length -= static_cast<std::int32_t>(last + 1 - v->data);
            v->data = last + 1;
            return Result::Ok;
        }
        if (!m_inStep) {
            // The bytes before this start code belong to no frame (a seek, a damaged block or
            // the wrap to the range start came in between): the frame that begins here takes
            // the place of the unfinished one, with its own type and time.
            const Border border = borderAt(found);
            v->length -= static_cast<std::int32_t>(found - v->data);
            std::memmove(m_frameStart, found, static_cast<std::size_t>(v->length));
            v->data = m_frameStart;
            m_inStep = true;
            FrameDesc* open = v->prev;
            if (open->data == m_frameStart) {
                open->type = border.type;
                open->timeStamp = border.timeStamp;
            } else {
                v->type = border.type;
                v->timeStamp = border.timeStamp;
                FrameDesc* next = border.type == FRAME_VOL ? m_queue.CommitHeader() : m_queue.CommitWrite();
                if (!next) return Result::Aborted;
                m_current = next;
                m_frameStart = next->data;
            }
            ++m_current->data;
            --m_current->length;
            continue;
        }
        // In step: every frame that begins in these bytes is committed in one go.
        std::array<Border, kMaxBordersAtOnce> borders;
        std::size_t count = 0;
        do {
            borders[count++] = borderAt(found);
            found = count < borders.size() ? FindBorder(found + 1, last) : nullptr;
        } while (found);
        FrameDesc* next = m_queue.CommitBorders(borders.data(), count);
        if (!next) return Result::Aborted;
        m_current = next;
        m_frameStart = next->data;
        ++m_current->data;
        --m_current->length;
        if (count < borders.size()) {
            // The search above went to the end of what can be looked at: the bytes it passed
            // over (which have moved with the frame when the commit took them to the buffer
            // start) hold no further start code.
            v = m_current;
            const std::int32_t passed = std::max<std::int32_t>(0, v->length - kScanHold);
            v->data += passed;
            v->length -= passed;
            return Result::Ok;
        }
    }
    return Result::Ok;
}
