#pragma once
// Turns a wall-clock time, or a segment's start position, into a pending seek request (file
// index, block index) that the REC reader thread takes before it reads its next block.
//
// The seeker works on its own copy of the ring and its own open file: the time lookup bisects
// the ring by the files' first-block times (reading those the listing of a large ring left
// unread, and keeping them), falls back to a walk in ring order where those times do not rise,
// and then bisects inside one file by block times.
#include <cstdint>
#include <mutex>
#include <utility>

#include "CEngineState.h"
#include "EngineHost.h"
#include "rec/RecRing.h"

class CRecFileSource;

class CRecTimeSeeker : public IRecSeekRequests {
public:
    // engine: the playback engine that owns the seeker; its sound is flushed by a seek and its
    // hold at the range end released when the reader takes a request. May be null.
    explicit CRecTimeSeeker(CEngineState* engine = nullptr);
    CRecTimeSeeker(const CRecTimeSeeker&) = delete;
    CRecTimeSeeker& operator=(const CRecTimeSeeker&) = delete;

    // Takes a copy of the opened source's ring; nothing for a null source. User-interface
    // thread, right after the source has opened.
    void AttachSource(const CRecFileSource* source);
    // The same for a ring at hand (tools and tests); nothing for a null ring.
    void AttachRing(const RecRingInfo* ring);
    bool IsAttached() const { return m_attached; }

    // The position of time t (UTC seconds): file -1 and success when the target file holds no
    // valid block to go to; false when t lies before the minute of the range start, after the
    // range end, after the last valid block of its file, or its file cannot be read.
    bool LocateTime(std::int32_t t, std::int32_t& file, std::int32_t& block);

    // User-interface thread. A located time becomes the pending request and the engine's
    // sound is flushed; a time that cannot be located changes nothing.
    void SeekToTime(std::int32_t t);
    // User-interface thread. (file, block) becomes the pending request; the sound is flushed.
    void RequestSeek(std::int32_t file, std::int32_t block);
    // Reader thread, before every block: hands out the pending request (file -1 when none) and
    // clears it. Handing out a request lets playback held at the range end go on.
    void TakeSeekRequest(std::int32_t& file, std::int32_t& block);
    RecSeekRequest TakeSeekRequest() override;

    // Blocks read by LocateTime since the seeker was made (the cost of a lookup).
    std::uint64_t BlocksRead() const { return m_ring.BlocksRead(); }

private:
    // The first file after the range's start file, in ring order, whose first time is later
    // than t, and true; the range's end file and false when there is none.
    std::pair<std::int32_t, bool> FirstFileLaterThan(std::int32_t t);
    void StoreRequest(std::int32_t file, std::int32_t block);

    CEngineState* const m_engine;
    bool m_attached = false;
    RecRing m_ring;

    std::mutex m_requestLock;
    std::int32_t m_requestFile = -1;
    std::int32_t m_requestBlock = 0;
};
