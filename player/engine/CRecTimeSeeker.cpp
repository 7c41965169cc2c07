#include "CRecTimeSeeker.h"

#include <ctime>
#include <optional>

#include "CRecFileSource.h"

namespace {

// The start of the local minute that holds t.
std::int64_t LocalMinuteStart(std::int32_t t) {
    const std::time_t value = t;
    std::tm local{};
    if (!::localtime_r(&value, &local)) return t;
    local.tm_sec = 0;
    return static_cast<std::int64_t>(std::mktime(&local));
}

}  // namespace

CRecTimeSeeker::CRecTimeSeeker(CEngineState* engine) : m_engine(engine) {}

void CRecTimeSeeker::AttachSource(const CRecFileSource* source) {
    if (source) AttachRing(&source->RingInfo());
}

void CRecTimeSeeker::AttachRing(const RecRingInfo* ring) {
    if (!ring) return;
    m_ring.AttachInfo(*ring);
    m_attached = true;
}

std::pair<std::int32_t, bool> CRecTimeSeeker::FirstFileLaterThan(std::int32_t t) {
    const RecRingInfo& info = m_ring.Info();
    const RecRange& range = info.range;
    const std::int32_t count = info.fileCount;
    // Places along the ring from the start file: place p is file (start + p) mod count. The walk
    // looks at places 1 .. count (the start file last).
    const auto fileAt = [&](std::int32_t p) { return (range.start.file + p) % count; };
    const auto later = [&](std::int32_t p) {
        const std::optional<std::int32_t> first = m_ring.MemberFirstTime(fileAt(p));
        return first && *first > t;
    };
    const auto walkFrom = [&](std::int32_t p) -> std::pair<std::int32_t, bool> {
        for (; p <= count; ++p)
            if (later(p)) return {fileAt(p), true};
        return {range.end.file, false};
    };

    // Up to the end file the first times rise on a clean ring: a bisection reads a few of them
    // where the listing left them unread. Places past the end file (the start file, when the
    // range does not start inside the end file) are walked.
    const std::int32_t endPlace =
        range.end.file == range.start.file ? count : (range.end.file - range.start.file + count) % count;
    std::int32_t lo = 0, hi = endPlace + 1;  // up to lo not later than t, from hi on later
    while (lo + 1 < hi) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        const std::optional<std::int32_t> first = m_ring.MemberFirstTime(fileAt(mid));
        // A member without a recorded block has no place in the order: the walk decides.
        if (!first) return walkFrom(1);
        if (*first > t)
            hi = mid;
        else
            lo = mid;
    }
    // The bisection holds only where the times known up to the end file rise; otherwise
    // (a clock set back) the walk finds what it always found.
    std::optional<std::int32_t> previous;
    for (std::int32_t p = 1; p <= endPlace; ++p) {
        const RecFileEntry& entry = info.files[static_cast<std::size_t>(fileAt(p))];
        if (entry.firstTimeState == RecFirstTime::NotRead) continue;
        if (entry.firstTimeState != RecFirstTime::Known || (previous && entry.firstTime < *previous))
            return walkFrom(1);
        previous = entry.firstTime;
    }
    return hi <= endPlace ? std::pair<std::int32_t, bool>{fileAt(hi), true} : walkFrom(endPlace + 1);
}

bool CRecTimeSeeker::LocateTime(std::int32_t t, std::int32_t& file, std::int32_t& block) {
    file = -1;
    block = 0;
    if (!m_attached) return false;
    const RecRingInfo& info = m_ring.Info();
    const RecRange& range = info.range;
    const std::int32_t count = info.fileCount;
    if (count <= 0 || static_cast<std::size_t>(count) > info.files.size()) return false;

    // A time inside the minute in which the range starts counts as the range start.
    if (t < LocalMinuteStart(range.start.time) || t > range.end.time) return false;
    if (t < range.start.time) t = range.start.time;

    // The file that holds t: the one before the first file (in ring order after the start
    // file) whose recording starts later than t.
    const auto [later, laterFile] = FirstFileLaterThan(t);
    const std::int32_t target = laterFile ? (later == 0 ? count - 1 : later - 1) : range.end.file;
    if (target < 0 || target >= count || !m_ring.OpenRecFileByIndex(target)) return false;

    const std::int32_t upper = target == range.end.file && (target != range.start.file || !laterFile)
                                   ? range.end.block
                                   : info.files[static_cast<std::size_t>(target)].blockCount - 1;
    std::int32_t lo = laterFile && target == range.start.file ? range.start.block : 0;

    RecFile& f = m_ring.CurrentFile();
    RecBlock buffer;
    std::int32_t hi = m_ring.ReadValidRecBlockAtOrBefore(f, buffer, upper);
    if (hi < 0) return true;  // nothing to go to: no seek
    if (buffer.Time() < t) return false;

    // Bisect for the last probed block whose time is not later than t. Every round moves a
    // bound or stops; the cap ends it on blocks whose times do not rise (a clock set back).
    for (int rounds = 0; lo < hi - 1 && rounds < 64; ++rounds) {
        const std::int32_t probe = m_ring.ReadValidRecBlockAtOrBefore(f, buffer, lo + (hi - lo) / 2);
        if (probe < 0) break;
        const std::int32_t probeTime = buffer.Time();
        if (probeTime == t) {
            lo = probe;
            break;
        }
        if (probeTime > t) {
            hi = probe;
        } else {
            if (lo == probe) break;
            lo = probe;
        }
    }
    file = target;
    block = lo;
    return true;
}

void CRecTimeSeeker::StoreRequest(std::int32_t file, std::int32_t block) {
    std::lock_guard lock(m_requestLock);
    m_requestFile = file;
    m_requestBlock = block;
}

void CRecTimeSeeker::SeekToTime(std::int32_t t) {
    std::int32_t file = -1, block = 0;
    if (!m_attached || !LocateTime(t, file, block)) return;
    RequestSeek(file, block);
}

void CRecTimeSeeker::RequestSeek(std::int32_t file, std::int32_t block) {
    // As for a slider seek, the frames queued before it are dropped with the request; no request
    // (file -1) drops nothing.
    if (m_engine && file >= 0)
        m_engine->RequestSeek([this, file, block] { StoreRequest(file, block); });
    else
        StoreRequest(file, block);
}

void CRecTimeSeeker::TakeSeekRequest(std::int32_t& file, std::int32_t& block) {
    const RecSeekRequest request = TakeSeekRequest();
    file = request.file;
    block = request.block;
}

RecSeekRequest CRecTimeSeeker::TakeSeekRequest() {
    RecSeekRequest request;
    {
        std::lock_guard lock(m_requestLock);
        request.file = m_requestFile;
        request.block = m_requestBlock;
        m_requestFile = -1;
    }
    if (request.file >= 0 && m_engine) m_engine->SetHold(false);
    return request;
}
