#pragma once
// The engine's source for recordings on a card or disk: opening it builds the ring of REC
// files, decides the picture standard and starts the reader thread. The thread reads the ring
// block by block from the start of the recorded range, splits the video payload at MPEG-4
// start codes into frames for the video queue, queues sound blocks while sound is on, hands
// the GPS line and block time to the engine, follows rate codes and NTSC/PAL changes, posts
// its position to the main dialog, takes pending seeks, and holds at the start when it has
// played the end of the range (playback does not loop).
//
// A read that gives no block never turns the reader back by itself:
// - in the file the range ends in, before the end block, the range ends there (the file was cut,
//   or the card cannot give that block): the reader holds as at the range's end, and a seek past
//   that place lands a little before it, so that the last picture there is is shown;
// - elsewhere, a block whose bytes the file holds but the card cannot give is stepped over, and
//   the reader goes on in the same file;
// - a file really shorter than listed is left for the next ring file.
// What could not be played is told to the main dialog when the reader holds at the end
// (WM_REC_PLAYBACK_ENDED with ReaderEnd::HeldEarly or HeldAfterSkipping).
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "CMediaSource.h"
#include "EngineValues.h"
#include "rec/RecBlock.h"
#include "rec/RecRing.h"

inline constexpr std::int32_t SOURCE_REC_FILE = 7;

class CRecFileSource : public CMediaSource {
public:
    // At most this many blocks are read on the user-interface thread to decide the standard;
    // when none of them tells it, playback starts in the engine's default mode and rate.
    static constexpr std::int32_t MAX_DETECT_BLOCKS = 4096;
    // The question asked for recordings of old firmware that record no rate.
    static constexpr const char* LEGACY_QUESTION =
        "The firmware is not the newest,please update the firmware.\nChoose yes is NTSC,no is PAL";

    // Blocks from the range start looked at on the user-interface thread for a picture the
    // reader would hand to the decoder; a longer range is taken to hold one.
    static constexpr std::int32_t MAX_PICTURE_LOOK_BLOCKS = 4096;

    // A seek past the end of what can be played lands this many blocks before it, so that the
    // reader meets an intra picture on the way (the recorder writes one at least every second,
    // which takes fewer blocks than this) and shows the last picture there is.
    static constexpr std::int32_t LAST_PICTURE_BLOCKS = 256;

    explicit CRecFileSource(CEngineState* engine);
    ~CRecFileSource() override;

    // Builds the ring of the engine's source path, decides the standard, opens the start of the
    // range and starts the reader. False when any of it fails (what failed, and where, is in
    // LastFailure()).
    bool Open(CVideoFrameQueue* videoQueue, CAudioFrameQueue* audioQueue) override;
    // Aborts both queues (a commit blocked in a wait returns), waits for the thread and closes
    // the ring file.
    void Stop() override;
    // Moves the ring position to a per-mille position of the recorded range (1 = its start,
    // above 1000 counts as 1000). Called by the reader thread itself.
    bool SeekToPermille(std::int32_t permille) override;

    // The ring as built by Open; the segment index, time seeker and backup job copy it.
    const RecRingInfo& RingInfo() const { return m_ring.Info(); }
    const OpenResult& LastFailure() const { return m_failure; }
    std::string LastError() const { return m_failure.Text(); }
    // Blocks read through the ring by the last Open (and by the reader since): what opening
    // a card cost. Read it while the reader is not running.
    std::uint64_t BlocksRead() const { return m_ring.BlocksRead(); }
    // Read system calls made for those blocks; read it while the reader is not running.
    std::uint64_t SystemReads() const { return m_ring.CurrentFile().SystemReads(); }
    // Blocks fetched per system call by the reader (RecRing::SEQUENTIAL_READ_BLOCKS unless set;
    // 1 reads block by block). Takes effect at the next Open.
    void SetReadAheadBlocks(std::int32_t blocks) { m_readAheadBlocks = blocks; }
    // How many blocks the look for a picture reads at most (MAX_PICTURE_LOOK_BLOCKS unless set).
    void SetPictureLookBlocks(std::int32_t blocks) { m_pictureLookBlocks = blocks; }
    // Watches the next Open while it reads the card (the ring's listing and range search, the
    // standard's detection, the look for a picture): told how far it has got, on the thread that
    // opens; false stops the open, which then fails with OpenFailure::Stopped. Called only during
    // Open; none: the open is neither reported nor stopped.
    void SetOpenWatch(RecOpenWatch watch) { m_openWatch = std::move(watch); }
    // For tests: runs once the ring is listed and its range found, before anything else of the
    // open reads it (what a card that changes at that moment would show).
    void SetAfterRingListed(std::function<void()> hook) { m_afterRingListed = std::move(hook); }
    // Position of block n of ring file `file` within the recorded range (0 = range start).
    std::int32_t RangePosition(std::int32_t file, std::int32_t n) const;
    // Ring file and block where a per-mille seek lands.
    void PermilleTarget(std::int32_t permille, std::int32_t& file, std::int32_t& block) const;
    // Range position of the last block that can be played: the range's last block, until the
    // file the range ends in turns out to be cut or unreadable before it (-1: none at all).
    std::int32_t PlayableEnd() const { return m_playableEnd.load(); }

protected:
    // The reader thread: ReadRing, then the end is kept by the engine and, unless the reader
    // was stopped, posted to the main window (WM_REC_PLAYBACK_ENDED). Returns the ReaderEnd.
    std::uint32_t Run() override;

private:
    struct ReadState;
    // What a read that gave no block means, at block `block` of the ring file open now.
    enum class FailedRead {
        EndsRange,  // in the range's end file before its end block: the range ends before it
        StepOver,   // the file holds the block but it cannot be read: go on after it
        NextFile,   // the file ends before it: on into the next ring file
    };
    // `lastBlock`: for EndsRange, the last block of the end file that can still be played
    // (-1 when none).
    FailedRead ClassifyFailedRead(std::int32_t block, std::int32_t& lastBlock) const;
    // Range position of a per-mille position (above 1000 counts as 1000).
    std::int64_t PermilleOffset(std::int32_t permille) const;
    // Ring file and block of range position d (0 = range start), as a seek goes there.
    void PositionTarget(std::int64_t d, std::int32_t& file, std::int32_t& block) const;
    // Range position of block `lastBlock` of the end file, when the range ends there.
    std::int32_t EndFilePosition(std::int32_t lastBlock) const;
    // Where a seek to range position d lands: d itself, or a little before the end of what can
    // be played when d lies past it.
    std::int64_t PlayableTarget(std::int64_t d) const;
    // Opens and positions the ring at range position d; false when the file cannot be opened.
    bool SeekToPosition(std::int64_t d);
    // The range ended early at the failed read of `block` (EndsRange): true when the reader
    // goes on (it came there by a seek and now plays up to the new end), false when it holds.
    bool EndRangeAt(ReadState& s, std::int32_t block, std::int32_t lastBlock);
    // Steps over the unreadable block `block` of the file open now.
    bool StepOver(ReadState& s, std::int32_t block);
    // At the end of a pass: what could not be played is told, once for each new loss.
    void ReportLosses(ReadState& s);

    bool Fail(OpenFailure failure, std::string what, std::string file = {});
    // Between the reads of the standard's detection and the look for a picture: the watch is
    // told every RecRing::OPEN_WATCH_READS reads; true when it asks the open to stop (which
    // then fails as stopped).
    bool OpenStopAsked(std::uint64_t readsLeft);
    // The path of the ring file open now (empty when none).
    std::string CurrentPath() const;
    // Builds the ring, decides the standard and opens the start of the range: Open before the
    // reader starts.
    bool OpenRingAtStart();
    bool DetectVideoStandard();
    // Whether the recorded range holds a picture that the reader's splitting hands to the
    // decoder: an intra picture whose end (the next start code) lies in the range. Only a range
    // short enough to be read whole within the look's bound is judged; a longer one is taken to
    // hold one, since the recorder writes pictures every second. `stopped`: the open's watch
    // asked to stop meanwhile.
    bool RangeHoldsPicture(bool& stopped);
    ReaderEnd ReadRing();
    // Keeps where the reader ended (the file open now, and the block when given) and returns why.
    ReaderEnd EndAt(ReaderEnd reason, std::int32_t block = -1);
    // The built-in stream header of a video mode (PAL for a mode out of range).
    static const VolHeader& TableHeader(std::int32_t videoMode);
    bool TakeAudioBlock(ReadState& s, const RecBlock& block);
    void FollowModeAndRate(ReadState& s, std::uint32_t mode);
    void PostPosition();

    RecRing m_ring;
    std::int32_t m_currentBlock = 0;              // index of the next block to read in the current file
    std::atomic<std::int32_t> m_lastPosition{0};  // range position of the last block read
    std::atomic<std::int32_t> m_playableEnd{-1};  // see PlayableEnd; reader thread writes
    // No block was read since the last seek (the reader is where the seek put it).
    bool m_justSought = false;
    ReaderEndReport m_lastLossReport;  // reader thread
    OpenResult m_failure;
    std::int32_t m_readAheadBlocks = RecRing::SEQUENTIAL_READ_BLOCKS;
    std::int32_t m_pictureLookBlocks = MAX_PICTURE_LOOK_BLOCKS;
    std::function<void()> m_afterRingListed;
    RecOpenWatch m_openWatch;
    std::uint64_t m_watchedAt = 0;  // blocks read when the watch was told last
    // Where the reader ended: written and read by the reader thread only.
    std::string m_endFile;
    std::int32_t m_endBlock = -1;
};
