#pragma once
// The engine's source for recordings on a card or disk: opening it builds the ring of REC
// files, decides the picture standard and starts the reader thread. The thread reads the ring
// block by block from the start of the recorded range, splits the video payload at MPEG-4
// start codes into frames for the video queue, queues sound blocks while sound is on, hands
// the GPS line and block time to the engine, follows rate codes and NTSC/PAL changes, posts
// its position to the main dialog, takes pending seeks, and holds at the start when it has
// played the end of the range (playback does not loop).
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
    // For tests: runs once the ring is listed and its range found, before anything else of the
    // open reads it (what a card that changes at that moment would show).
    void SetAfterRingListed(std::function<void()> hook) { m_afterRingListed = std::move(hook); }
    // Position of block n of ring file `file` within the recorded range (0 = range start).
    std::int32_t RangePosition(std::int32_t file, std::int32_t n) const;
    // Ring file and block where a per-mille seek lands.
    void PermilleTarget(std::int32_t permille, std::int32_t& file, std::int32_t& block) const;

protected:
    // The reader thread: ReadRing, then the end is kept by the engine and, unless the reader
    // was stopped, posted to the main window (WM_REC_PLAYBACK_ENDED). Returns the ReaderEnd.
    std::uint32_t Run() override;

private:
    struct ReadState;

    bool Fail(OpenFailure failure, std::string what, std::string file = {});
    // The path of the ring file open now (empty when none).
    std::string CurrentPath() const;
    // Builds the ring, decides the standard and opens the start of the range: Open before the
    // reader starts.
    bool OpenRingAtStart();
    bool DetectVideoStandard();
    // Whether the recorded range holds a picture that the reader's splitting hands to the
    // decoder: an intra picture whose end (the next start code) lies in the range. Only a range
    // short enough to be read whole within the look's bound is judged; a longer one is taken to
    // hold one, since the recorder writes pictures every second.
    bool RangeHoldsPicture();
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
    OpenResult m_failure;
    std::int32_t m_readAheadBlocks = RecRing::SEQUENTIAL_READ_BLOCKS;
    std::int32_t m_pictureLookBlocks = MAX_PICTURE_LOOK_BLOCKS;
    std::function<void()> m_afterRingListed;
    // Where the reader ended: written and read by the reader thread only.
    std::string m_endFile;
    std::int32_t m_endBlock = -1;
};
