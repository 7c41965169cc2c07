#include "CRecFileSource.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "CAudioFrameQueue.h"
#include "CEngineState.h"
#include "CFrameSplitter.h"
#include "CVideoFrameQueue.h"
#include "platform/MessageBox.h"

namespace {

constexpr std::uint32_t kPauseSleepMs = 50;
// At most this many audio blocks are taken for one block time.
constexpr int kMaxAudioBlocksPerTime = 4;
// The look for a picture splits the stream into a queue of the player's video queue's sizes, so
// that it cuts and drops frames as the reader's queue would.
constexpr std::int32_t kLookReserve = 0x40000, kLookSlots = 100, kLookBuffer = 0xC0000;

}  // namespace

// What the reader thread keeps while it runs.
struct CRecFileSource::ReadState {
    explicit ReadState(CRecFileSource& source)
        : splitter(*source.m_pVideoQueue, FrameEndCodes::HeadersAndPictures(),
                   [&source](const FrameDesc& received) { source.Deliver(received); }) {}
    CFrameSplitter splitter;
    FrameDesc* audio = nullptr;
    std::int32_t videoMode = VIDEO_MODE_PAL_FIELD;
    std::uint32_t lastRate = 0;
    bool atEnd = false;
    std::int32_t lastAudioTime = 0;
    int sameTimeAudio = 0;
    std::int32_t failedReads = 0;  // short reads in a row
    // What could not be played since the reader last left the range start.
    std::vector<ReaderLoss> unreadable;
    ReaderLoss heldEarly;  // where the range ended early, and the blocks left
};

CRecFileSource::CRecFileSource(CEngineState* engine) : CMediaSource(engine) {}

CRecFileSource::~CRecFileSource() { CRecFileSource::Stop(); }

std::string CRecFileSource::CurrentPath() const {
    const auto& files = m_ring.Info().files;
    const std::int32_t index = m_ring.CurrentFileIndex();
    return index >= 0 && static_cast<std::size_t>(index) < files.size() ? files[static_cast<std::size_t>(index)].path
                                                                        : std::string();
}

bool CRecFileSource::Fail(OpenFailure failure, std::string what, std::string file) {
    m_failure = OpenResult{failure, std::move(file), -1, std::move(what)};
    return false;
}

bool CRecFileSource::OpenStopAsked(std::uint64_t readsLeft) {
    if (!m_openWatch) return false;
    const std::uint64_t read = m_ring.BlocksRead();
    if (read < m_watchedAt + RecRing::OPEN_WATCH_READS && m_watchedAt != 0) return false;
    m_watchedAt = std::max<std::uint64_t>(read, 1);
    return !m_openWatch(RecOpenProgress{read, read + readsLeft});
}

bool CRecFileSource::Open(CVideoFrameQueue* videoQueue, CAudioFrameQueue* audioQueue) {
    Stop();
    m_failure = {};
    if (!m_pEngine) return Fail(OpenFailure::NoRecordingChosen, "no engine");
    m_pEngine->SetReaderEnd({});
    m_lastPosition.store(0);
    m_playableEnd.store(INT32_MAX);
    m_lastLossReport = {};
    const bool ready = OpenRingAtStart();
    // What the listing saw of each member served the opens above; the reader, which keeps the
    // ring for as long as it plays, looks at every file it opens afresh.
    m_ring.ForgetListing();
    if (!ready) return false;
    m_playableEnd.store(m_ring.Info().totalBlocks - 1);
    if (!CMediaSource::Open(videoQueue, audioQueue))
        return Fail(OpenFailure::ThreadsNotStarted, "the reader did not start");
    return true;
}

bool CRecFileSource::OpenRingAtStart() {
    // Listing and the range search jump about and read single blocks; from here on the
    // reading follows on and fetches ahead.
    m_ring.SetReadAhead(1);
    m_ring.SetOpenWatch(m_openWatch);
    m_watchedAt = 0;
    const bool listed = m_ring.OpenRecRing(m_pEngine->GetSourcePath());
    // The watch serves this open only; the ring is kept for as long as playback runs.
    m_ring.SetOpenWatch({});
    if (!listed) {
        m_failure = m_ring.LastFailure();
        return false;
    }
    if (m_afterRingListed) m_afterRingListed();
    m_ring.SetReadAhead(m_readAheadBlocks);
    // While the reader checks and splits one stretch, the next is read.
    m_ring.SetBackgroundFetch(true);
    if (!DetectVideoStandard()) return false;
    const RecPosition& start = m_ring.Info().range.start;
    // Nothing would ever be shown: a black pane with the list empty says nothing to the user.
    bool stopped = false;
    const bool picture = RangeHoldsPicture(stopped);
    if (stopped) return Fail(OpenFailure::Stopped, "the opening was stopped", CurrentPath());
    if (!picture) {
        m_failure =
            OpenResult{OpenFailure::NothingToPlay, m_ring.Info().files[static_cast<std::size_t>(start.file)].path,
                       start.block, "no picture in the recorded range"};
        return false;
    }
    if (!m_ring.OpenRecFileByIndex(start.file))
        return Fail(OpenFailure::FileMissing, "cannot open",
                    m_ring.Info().files[static_cast<std::size_t>(start.file)].path);
    m_ring.SeekRecBlock(m_ring.CurrentFile(), start.block);
    m_currentBlock = start.block;
    return true;
}

void CRecFileSource::Stop() {
    ClearRunning();
    if (m_pVideoQueue) m_pVideoQueue->Abort();
    if (m_pAudioQueue) m_pAudioQueue->Abort();
    CMediaSource::Stop();
    m_ring.CurrentFile().Close();
}

bool CRecFileSource::DetectVideoStandard() {
    const RecRingInfo& info = m_ring.Info();
    if (m_ring.OpenRecFileByIndex(info.range.start.file))
        m_ring.SeekRecBlock(m_ring.CurrentFile(), info.range.start.block);
    // Bounded: this runs on the user-interface thread, and a ring whose blocks tell no
    // standard must fail quickly rather than read a whole card.
    const std::int32_t reads = std::min(info.totalBlocks, MAX_DETECT_BLOCKS);
    std::int32_t failedInARow = 0;
    std::int32_t at = info.range.start.block;  // the block the next read gives
    bool anyRead = false;
    RecBlock block;
    for (std::int32_t i = 0; i < reads; ++i) {
        if (OpenStopAsked(static_cast<std::uint64_t>(reads - i)))
            return Fail(OpenFailure::Stopped, "the opening was stopped", CurrentPath());
        if (!m_ring.ReadRecBlock(m_ring.CurrentFile(), block)) {
            // As the reader goes: over a block that cannot be read, no further than where the
            // range ends, on into the next file at a file's end.
            std::int32_t lastBlock = -1;
            const FailedRead failed = ClassifyFailedRead(at, lastBlock);
            if (failed == FailedRead::EndsRange) {
                // Not one block of the range could be read up to where it ends.
                if (!anyRead) return Fail(OpenFailure::Unreadable, "the REC files cannot be read", CurrentPath());
                break;
            }
            if (failed == FailedRead::StepOver) {
                m_ring.SeekRecBlock(m_ring.CurrentFile(), ++at);
                continue;
            }
            // A read error that comes back in every file ends the detection at once.
            if (++failedInARow > info.fileCount)
                return Fail(OpenFailure::Unreadable, "the REC files cannot be read", CurrentPath());
            if (!m_ring.OpenRecFileByIndex(REC_FILE_NEXT))
                return Fail(OpenFailure::FileMissing, "cannot open", CurrentPath());
            at = 0;
            continue;
        }
        ++at;
        failedInARow = 0;
        anyRead = true;
        if (!IsValidRecBlock(block)) continue;
        std::int32_t mode = 0;
        double fps = 0;
        switch (RecStandardFromMode(block.Mode())) {
        case RecStandard::Undecided: continue;
        case RecStandard::Ntsc: mode = VIDEO_MODE_NTSC_FIELD; break;
        case RecStandard::Pal: mode = VIDEO_MODE_PAL_FIELD; break;
        case RecStandard::AskUser:
            switch (platform::AskMessageBox(LEGACY_QUESTION, platform::BoxButtons::YesNo,
                                            platform::BoxIcon::Information, "Vistrel")) {
            case platform::BoxAnswer::Yes: mode = VIDEO_MODE_NTSC_FIELD; break;
            case platform::BoxAnswer::No: mode = VIDEO_MODE_PAL_FIELD; break;
            default: return Fail(OpenFailure::StandardNotChosen, "the picture standard was not chosen");
            }
            break;
        }
        fps = mode == VIDEO_MODE_NTSC_FIELD ? 30.0 : 25.0;
        m_pEngine->m_videoMode.Set(mode);
        m_pEngine->ApplyStreamRate(fps);
        return true;
    }
    // No block within the bound tells the standard (a long event run at the start, or codes
    // that decide nothing): the recording still plays, in the engine's default mode and rate,
    // and the reader follows the first rate code that comes.
    m_pEngine->m_videoMode.Set(CEngineState::DEFAULT_VIDEO_MODE);
    m_pEngine->ApplyStreamRate(CEngineState::DEFAULT_FRAME_RATE);
    return true;
}

bool CRecFileSource::RangeHoldsPicture(bool& stopped) {
    const RecRingInfo& info = m_ring.Info();
    if (info.totalBlocks > m_pictureLookBlocks) return true;
    // A file that cannot be opened here is reported by the open that follows.
    if (!m_ring.OpenRecFileByIndex(info.range.start.file)) return true;
    m_ring.SeekRecBlock(m_ring.CurrentFile(), info.range.start.block);
    // The range is split as the reader splits it, from the same leading header; a complete
    // frame that comes out typed as a picture is one the decoder would get (frames before the
    // first intra picture are withheld).
    CVideoFrameQueue queue;
    if (!queue.Create(kLookReserve, kLookSlots, kLookBuffer, false)) return true;
    CFrameSplitter splitter(queue, FrameEndCodes::HeadersAndPictures());
    if (!splitter.Begin(TableHeader(m_pEngine->m_videoMode.Get()))) return true;
    const auto pictureOut = [&queue] {
        bool picture = false;
        while (const FrameDesc* frame = queue.PeekReadable()) {
            picture = picture || frame->type == FRAME_IVOP || frame->type == FRAME_PVOP;
            queue.ReleaseRead();
        }
        return picture;
    };
    RecBlock block;
    std::int32_t read = 0, failedInARow = 0;
    std::int32_t at = info.range.start.block;  // the block the next read gives
    while (read < info.totalBlocks) {
        if (OpenStopAsked(static_cast<std::uint64_t>(info.totalBlocks - read))) {
            stopped = true;
            return true;
        }
        if (!m_ring.ReadRecBlock(m_ring.CurrentFile(), block)) {
            std::int32_t lastBlock = -1;
            const FailedRead failed = ClassifyFailedRead(at, lastBlock);
            // The reader holds where the range ends early: nothing after it is shown.
            if (failed == FailedRead::EndsRange) break;
            if (failed == FailedRead::StepOver) {
                // Stepped over as the reader does; what was split before it belongs to no frame.
                splitter.Resync();
                m_ring.SeekRecBlock(m_ring.CurrentFile(), ++at);
                ++read;
                continue;
            }
            // The end of a file: on into the next, as the reader goes; a read error in every
            // file ends the look.
            if (++failedInARow > info.fileCount || !m_ring.OpenRecFileByIndex(REC_FILE_NEXT)) return true;
            at = 0;
            continue;
        }
        failedInARow = 0;
        ++at;
        ++read;
        if (!IsValidRecBlock(block)) {
            splitter.Resync();
            continue;
        }
        if (block.Mode() == REC_MODE_EVENT) queue.RequireKeyFrame();
        if (block.Type() == REC_BLOCK_VIDEO) {
            if (splitter.AppendPayload(block.Payload(), block.Time()) != CFrameSplitter::Result::Ok) return true;
            if (pictureOut()) return true;
        } else if (block.Type() != REC_BLOCK_AUDIO && block.Type() != REC_BLOCK_TEXT) {
            // The reader ends at such a block.
            break;
        }
    }
    return false;
}

std::int32_t CRecFileSource::RangePosition(std::int32_t file, std::int32_t n) const {
    const RecRingInfo& info = m_ring.Info();
    const RecRange& range = info.range;
    if (file == range.start.file && n >= range.start.block) return n - range.start.block;
    const auto blocksOf = [&](std::int32_t f) { return info.files[static_cast<std::size_t>(f)].blockCount; };
    std::int64_t sum = static_cast<std::int64_t>(blocksOf(range.start.file)) - range.start.block;
    // Walk forward from the file after the start file; the walk ends at the latest when it
    // comes round to the start file again.
    std::int32_t f = range.start.file;
    for (std::int32_t step = 0; step < info.fileCount; ++step) {
        f = (f + 1) % info.fileCount;
        if (f == file) break;
        sum += f == range.end.file ? range.end.block : blocksOf(f);
    }
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(n + sum, 0, INT32_MAX));
}

void CRecFileSource::PermilleTarget(std::int32_t permille, std::int32_t& file, std::int32_t& block) const {
    PositionTarget(PlayableTarget(PermilleOffset(permille)), file, block);
}

std::int64_t CRecFileSource::PermilleOffset(std::int32_t permille) const {
    permille = std::clamp(permille, 1, 1000);
    return static_cast<std::int64_t>((static_cast<double>(permille - 1) * 0.001) *
                                     static_cast<double>(m_ring.Info().totalBlocks));
}

std::int64_t CRecFileSource::PlayableTarget(std::int64_t d) const {
    const std::int32_t playable = m_playableEnd.load();
    if (d <= playable) return d;
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(playable) - LAST_PICTURE_BLOCKS);
}

void CRecFileSource::PositionTarget(std::int64_t d, std::int32_t& file, std::int32_t& block) const {
    const RecRingInfo& info = m_ring.Info();
    const RecRange& range = info.range;
    const auto blocksOf = [&](std::int32_t f) -> std::int64_t {
        return info.files[static_cast<std::size_t>(f)].blockCount;
    };
    const std::int64_t firstLeft = blocksOf(range.start.file) - range.start.block;
    file = range.start.file;
    if (d < firstLeft) {
        block = static_cast<std::int32_t>(range.start.block + d);
        return;
    }
    d -= firstLeft;
    std::int32_t f = range.start.file;
    for (std::int32_t step = 0; step < info.fileCount; ++step) {
        f = (f + 1) % info.fileCount;
        if (f == range.end.file) {
            file = f;
            block = static_cast<std::int32_t>(std::min<std::int64_t>(d, range.end.block));
            return;
        }
        if (d < blocksOf(f)) {
            file = f;
            block = static_cast<std::int32_t>(d);
            return;
        }
        d -= blocksOf(f);
    }
    file = range.end.file;
    block = range.end.block;
}

bool CRecFileSource::SeekToPermille(std::int32_t permille) {
    return SeekToPosition(PlayableTarget(PermilleOffset(permille)));
}

bool CRecFileSource::SeekToPosition(std::int64_t d) {
    if (m_ring.Info().fileCount <= 0) return false;
    std::int32_t file = 0, block = 0;
    PositionTarget(d, file, block);
    if (!m_ring.OpenRecFileByIndex(file) || !m_ring.SeekRecBlock(m_ring.CurrentFile(), block)) return false;
    m_currentBlock = block;
    m_justSought = true;
    return true;
}

CRecFileSource::FailedRead CRecFileSource::ClassifyFailedRead(std::int32_t block, std::int32_t& lastBlock) const {
    const RecRange& range = m_ring.Info().range;
    const RecFile& file = m_ring.CurrentFile();
    // The file holds the block's bytes but the card could not give them; else the file ends
    // before it.
    const bool unreadable = file.LastRead() == RecReadResult::Failed;
    // The end file's visit that ends the range covers its blocks up to the end block (a range
    // that wraps inside its start file visits that file's later blocks first).
    if (m_ring.CurrentFileIndex() == range.end.file && block <= range.end.block) {
        std::int64_t last = block;
        // A file cut short: it ends where its last whole block is now (a seek may have gone
        // past it). Looked at only here, so that opening looks at each member once.
        if (!unreadable)
            last = std::min<std::int64_t>(
                block, std::max<std::int64_t>(file.CurrentSize(), 0) / static_cast<std::int64_t>(REC_BLOCK_SIZE));
        lastBlock = static_cast<std::int32_t>(last - 1);
        return FailedRead::EndsRange;
    }
    return unreadable ? FailedRead::StepOver : FailedRead::NextFile;
}

std::int32_t CRecFileSource::EndFilePosition(std::int32_t lastBlock) const {
    const RecRange& range = m_ring.Info().range;
    // A range inside one file: nothing before its start block.
    if (range.start.file == range.end.file && range.start.block <= range.end.block)
        return std::max(-1, lastBlock - range.start.block);
    return std::max(-1, RangePosition(range.end.file, lastBlock));
}

void CRecFileSource::PostPosition() {
    const auto n =
        static_cast<std::int32_t>(m_ring.CurrentFile().Position() / static_cast<std::int64_t>(REC_BLOCK_SIZE)) - 1;
    const std::int32_t position = RangePosition(m_ring.CurrentFileIndex(), n);
    m_lastPosition.store(position);
    IEngineMessageSink* sink = m_pEngine->m_pMessageSink.load();
    if (!sink) return;
    sink->PostEngineMessage(WM_REC_POSITION, static_cast<std::uintptr_t>(position),
                            static_cast<std::intptr_t>(m_ring.Info().totalBlocks));
}

const VolHeader& CRecFileSource::TableHeader(std::int32_t videoMode) {
    if (videoMode < 0 || videoMode >= VIDEO_MODE_COUNT) videoMode = VIDEO_MODE_PAL_FIELD;
    return VOL_HEADER_TABLE[static_cast<std::size_t>(videoMode)];
}

bool CRecFileSource::TakeAudioBlock(ReadState& s, const RecBlock& block) {
    const std::int32_t time = block.Time();
    if (time == s.lastAudioTime) {
        if (++s.sameTimeAudio >= kMaxAudioBlocksPerTime) return true;  // dropped
    } else {
        s.sameTimeAudio = 0;
        s.lastAudioTime = time;
    }
    FrameDesc* a = s.audio;
    if (m_pAudioQueue->BufferEnd() - a->data < static_cast<std::ptrdiff_t>(REC_PAYLOAD_SIZE)) return true;
    a->type = FRAME_AUDIO_PCM;
    a->length = static_cast<std::int32_t>(REC_PAYLOAD_SIZE);
    std::memcpy(a->data, block.Payload().data(), REC_PAYLOAD_SIZE);
    a->timeStamp = time;
    Deliver(*a);
    // Played faster or slower than recorded, the sound is not played.
    if (static_cast<int>(m_pEngine->m_pacer.GetRate() + 0.5) !=
        static_cast<int>(m_pEngine->m_dStreamFps.load() + 0.5)) {
        m_pAudioQueue->Flush();
        a->type = FRAME_NONE;
    }
    if (m_pEngine->m_bSoundOn.load() && m_pEngine->IsSoundTaken()) {
        FrameDesc* next = m_pAudioQueue->CommitWrite();
        if (!next) return false;
        s.audio = next;
    }
    return true;
}

void CRecFileSource::FollowModeAndRate(ReadState& s, std::uint32_t mode) {
    CEngineState& engine = *m_pEngine;
    if (mode == REC_MODE_EVENT) {
        m_pVideoQueue->RequireKeyFrame();
        return;
    }
    const bool ntsc = IsNtscRateCode(mode);
    if (ntsc || IsPalRateCode(mode)) {
        const std::int32_t standard = ntsc ? VIDEO_MODE_NTSC_FIELD : VIDEO_MODE_PAL_FIELD;
        if (standard != s.videoMode) {
            s.videoMode = standard;
            engine.m_videoMode.Set(standard);
            engine.FlushAudio();
            m_pVideoQueue->RequireKeyFrame();
            // The header of the new standard goes into the stream; the scan finds it and it
            // becomes the next frame.
            s.splitter.AppendHeader(TableHeader(standard));
        }
        if (mode != s.lastRate) {
            const double fps = RateCodeToFps(mode, s.videoMode);
            engine.ApplyStreamRate(fps);
            engine.FlushAudio();
            m_pVideoQueue->RequireKeyFrame();
            s.lastRate = mode;
        }
        return;
    }
    if (mode != s.lastRate) {
        engine.SetFrameRate(RateCodeToFps(mode, s.videoMode));
        engine.FlushAudio();
        m_pVideoQueue->RequireKeyFrame();
        s.lastRate = mode;
    }
}

std::uint32_t CRecFileSource::Run() {
    m_endFile.clear();
    m_endBlock = -1;
    const ReaderEnd end = ReadRing();
    ReaderEndReport report;
    report.reason = end;
    report.position = m_lastPosition.load();
    if (end != ReaderEnd::Stopped) {
        report.file = m_endFile;
        report.block = m_endBlock;
    }
    m_pEngine->SetReaderEnd(report);
    // Playback that ended by itself is told to the main window, with why and where.
    if (end != ReaderEnd::Stopped)
        if (IEngineMessageSink* sink = m_pEngine->m_pMessageSink.load())
            sink->PostEngineMessage(WM_REC_PLAYBACK_ENDED, static_cast<std::uintptr_t>(end),
                                    static_cast<std::intptr_t>(report.position));
    return static_cast<std::uint32_t>(end);
}

ReaderEnd CRecFileSource::EndAt(ReaderEnd reason, std::int32_t block) {
    m_endFile = CurrentPath();
    m_endBlock = block;
    return reason;
}

ReaderEnd CRecFileSource::ReadRing() {
    CEngineState& engine = *m_pEngine;
    const RecRingInfo& info = m_ring.Info();
    const RecRange& range = info.range;
    ReadState s(*this);
    // The stream starts with the header of the engine's video mode.
    const std::int32_t startMode = engine.m_videoMode.Get();
    if (!s.splitter.Begin(TableHeader(startMode))) return ReaderEnd::Stopped;
    s.audio = m_pAudioQueue->Reset();
    if (!s.audio) return ReaderEnd::Stopped;
    m_currentBlock = range.start.block;
    engine.FlushAudio();
    s.videoMode = startMode;

    while (IsRunning()) {
        if (s.atEnd) {
            // Played to the end of the range: back to its start, held until the user plays
            // again or seeks. The unfinished last frame is not continued with the stream of the
            // range start.
            s.atEnd = false;
            ReportLosses(s);
            if (!m_ring.OpenRecFileByIndex(range.start.file)) return EndAt(ReaderEnd::FileVanished);
            m_ring.SeekRecBlock(m_ring.CurrentFile(), range.start.block);
            m_currentBlock = range.start.block;
            s.splitter.Resync();
            engine.SetHold(true);
            continue;
        }
        if (engine.IsPaused()) {
            SleepWhileRunning(kPauseSleepMs);
            continue;
        }
        // Taking a seek drops what was queued before it (what was written after it was asked
        // for was withheld): the first picture after a seek comes from the new place.
        const CEngineState::TakenSeeks seeks = engine.TakeSeeks();
        if (seeks.permille > 0) {
            if (!SeekToPermille(seeks.permille)) return EndAt(ReaderEnd::FileVanished);
            s.splitter.Resync();
        }
        if (const RecSeekRequest& request = seeks.request; request.file >= 0) {
            const std::int32_t position = RangePosition(request.file, request.block);
            if (position > m_playableEnd.load()) {
                // Past the end of what can be played: where the last picture is.
                if (!SeekToPosition(PlayableTarget(position))) return EndAt(ReaderEnd::FileVanished);
            } else if (request.file != m_ring.CurrentFileIndex() || request.block != m_currentBlock) {
                if (!m_ring.OpenRecFileByIndex(request.file) ||
                    !m_ring.SeekRecBlock(m_ring.CurrentFile(), request.block))
                    return EndAt(ReaderEnd::FileVanished);
                m_currentBlock = request.block;
            }
            m_justSought = true;
            s.splitter.Resync();
        }
        if (engine.IsHeld()) {
            SleepWhileRunning(kPauseSleepMs);
            continue;
        }
        const RecBlock* read = m_ring.NextRecBlock(m_ring.CurrentFile());
        if (!read) {
            std::int32_t lastBlock = -1;
            switch (ClassifyFailedRead(m_currentBlock, lastBlock)) {
            case FailedRead::EndsRange:
                // The file the range ends in became shorter than the range after it was opened,
                // or cannot give this block: the range ends before it. Going on into the next
                // file would play what the range does not hold, and round the ring without end.
                if (!EndRangeAt(s, m_currentBlock, lastBlock)) s.atEnd = true;
                continue;
            case FailedRead::StepOver:
                s.failedReads = 0;
                if (!StepOver(s, m_currentBlock)) return EndAt(ReaderEnd::FileVanished);
                continue;
            case FailedRead::NextFile: break;
            }
            // A read error that repeats in every file ends the thread instead of spinning.
            if (++s.failedReads > info.fileCount) return EndAt(ReaderEnd::RingUnreadable, m_currentBlock);
            if (!m_ring.OpenRecFileByIndex(REC_FILE_NEXT)) return EndAt(ReaderEnd::FileVanished);
            m_currentBlock = 0;
            continue;
        }
        const RecBlock& block = *read;
        s.failedReads = 0;
        m_justSought = false;
        PostPosition();
        const std::int32_t justRead = m_currentBlock++;
        s.atEnd = m_ring.CurrentFileIndex() == range.end.file && justRead == range.end.block;
        if (!IsValidRecBlock(block)) {
            s.splitter.Resync();
            continue;
        }
        FollowModeAndRate(s, block.Mode());
        engine.m_frameTime.store(block.Time());
        switch (block.Type()) {
        case REC_BLOCK_VIDEO: {
            const auto result = s.splitter.AppendPayload(block.Payload(), block.Time());
            if (result == CFrameSplitter::Result::NoRoom) return EndAt(ReaderEnd::DamagedBeyondReading, justRead);
            if (result == CFrameSplitter::Result::Aborted) return ReaderEnd::Stopped;
            break;
        }
        case REC_BLOCK_AUDIO:
            if (!TakeAudioBlock(s, block)) return ReaderEnd::Stopped;
            break;
        case REC_BLOCK_TEXT:
            engine.SetGpsText(block.Payload().first(CEngineState::GPS_TEXT_BYTES));
            if (s.splitter.Scan(block.Time()) == CFrameSplitter::Result::Aborted) return ReaderEnd::Stopped;
            break;
        default:
            // A valid blank block inside the range, or a type without meaning.
            return EndAt(ReaderEnd::DamagedBeyondReading, justRead);
        }
    }
    return ReaderEnd::Stopped;
}

bool CRecFileSource::EndRangeAt(ReadState& s, std::int32_t block, std::int32_t lastBlock) {
    const RecRange& range = m_ring.Info().range;
    const std::int32_t newEnd = EndFilePosition(lastBlock);
    if (newEnd < m_playableEnd.load()) m_playableEnd.store(newEnd);
    s.heldEarly = ReaderLoss{CurrentPath(), lastBlock + 1, static_cast<std::int64_t>(range.end.block) - lastBlock};
    // A seek put the reader past what can be played: it goes back to shortly before the new end
    // and plays up to it, so the last picture there is is shown before it holds. Each time this
    // meets a block that cannot be played the end moves back, so it comes to an end.
    if (!m_justSought || m_playableEnd.load() < 0) return false;
    const std::int32_t here = block >= 0 ? RangePosition(m_ring.CurrentFileIndex(), block) : 0;
    const std::int64_t target = PlayableTarget(here);
    if (target >= here || !SeekToPosition(target)) return false;
    s.splitter.Resync();
    return true;
}

bool CRecFileSource::StepOver(ReadState& s, std::int32_t block) {
    const std::string path = CurrentPath();
    if (!s.unreadable.empty() && s.unreadable.back().file == path &&
        s.unreadable.back().block + s.unreadable.back().blocks == block)
        ++s.unreadable.back().blocks;
    else
        s.unreadable.push_back(ReaderLoss{path, block, 1});
    m_pEngine->CountSkippedBlock();
    if (!m_ring.SeekRecBlock(m_ring.CurrentFile(), block + 1)) return false;
    m_currentBlock = block + 1;
    m_justSought = false;
    // The slider moves on over what is stepped over; the bytes before it belong to no frame.
    PostPosition();
    s.splitter.Resync();
    return true;
}

void CRecFileSource::ReportLosses(ReadState& s) {
    ReaderEndReport report;
    if (!s.heldEarly.file.empty()) {
        report.reason = ReaderEnd::HeldEarly;
        report.file = s.heldEarly.file;
        report.block = s.heldEarly.block;
        report.notPlayed = s.heldEarly.blocks;
    } else if (!s.unreadable.empty()) {
        report.reason = ReaderEnd::HeldAfterSkipping;
    } else {
        return;
    }
    report.unreadable = std::move(s.unreadable);
    s.unreadable.clear();
    s.heldEarly = {};
    // The same loss met again (a seek past the end, the range played again) is told once.
    if (report == m_lastLossReport) return;
    m_lastLossReport = report;
    report.position = m_lastPosition.load();
    m_pEngine->SetReaderEnd(report);
    if (IEngineMessageSink* sink = m_pEngine->m_pMessageSink.load())
        sink->PostEngineMessage(WM_REC_PLAYBACK_ENDED, static_cast<std::uintptr_t>(report.reason),
                                static_cast<std::intptr_t>(report.position));
}
