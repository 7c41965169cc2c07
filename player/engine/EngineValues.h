#pragma once
// Named values through which the engine's hosts (the main window, the recording viewer, tests)
// read and set the engine's state, instead of the raw integers the engine keeps inside.
#include <cstdint>
#include <string>
#include <vector>

#include "rec/OpenResult.h"

// How the display shows the picture.
enum class DisplayMode : std::int32_t {
    Upright = 0,
    Turned = 2,  // turned by 180 degrees (a recorder mounted upside down)
};

// Image files a snapshot can be written as; the values are those the main window passes.
enum class SnapshotImageType : std::int32_t { Bmp = 0, Jpeg = 1, Gif = 2, Png = 3 };

// What playback is doing, derived from the reader and the pause and hold flags.
enum class PlaybackState {
    Stopped,  // no recording open, or the reader has ended
    Playing,
    Paused,
    HeldAtEnd,  // played to the end of the range; back at its start, waiting for play or a seek
};

// Why the reader thread ended.
enum class ReaderEnd : std::int32_t {
    None = 0,                  // it has not ended (or never ran)
    Stopped = 1,               // the engine stopped it (closing, or a new recording)
    RingUnreadable = 2,        // no file of the ring could be read any more
    FileVanished = 3,          // a ring file could not be opened or positioned (card pulled, file removed)
    DamagedBeyondReading = 4,  // a block the reader cannot go past (a blank or meaningless type
                               // inside the range, or video that fits no frame)
    // Not ends of the thread: the reader holds at the range start as at every end of the range,
    // and says what it could not play on the way.
    HeldEarly = 5,          // the file the range ends in was cut or cannot be read: the range ended
                            // before its end block
    HeldAfterSkipping = 6,  // played to the range end, stepping over blocks that could not be read
};

// Blocks of one file that playback could not play: stepped over (they could not be read), or
// left at the end (the file the range ends in holds no more that can be read).
struct ReaderLoss {
    std::string file;
    std::int32_t block = -1;  // the first of them
    std::int64_t blocks = 0;
    bool operator==(const ReaderLoss&) const = default;
};

// The reader's end with the ring position of the last block read (0 = the range start), and
// the file where it ended: the file that could not be opened or read, or that holds the block
// it could not go past (with that block; -1 when the end is at no block of the file).
//
// HeldEarly and HeldAfterSkipping are reports of a reader that holds: `file` and `block` are where
// the range ended early (HeldEarly), `notPlayed` the blocks of the range after it, and
// `unreadable` the blocks stepped over since the reader last left the range start, by file in
// the order met.
struct ReaderEndReport {
    ReaderEnd reason = ReaderEnd::None;
    std::int32_t position = 0;
    std::string file;
    std::int32_t block = -1;
    std::int64_t notPlayed = 0;
    std::vector<ReaderLoss> unreadable{};
    bool operator==(const ReaderEndReport&) const = default;
};

// Why a snapshot was not saved.
enum class SnapshotFailure {
    None,           // saved
    NothingToSave,  // no picture shown yet
    MissingFolder,  // the folder of the path does not exist
    NoPermission,   // the folder or file may not be written (or the card is write-protected)
    NoSpace,        // the disk or card is full
    UnknownType,    // no writer for the image type
    WriteFailed,    // any other failed write
};

struct SnapshotResult {
    SnapshotFailure failure = SnapshotFailure::NothingToSave;
    std::string path;    // the file written or meant to be written (with its extension)
    std::string detail;  // the system's own words for a failed write, when there are any
    // The three cases of the engine's numbered SaveSnapshot: 0 nothing to save, 1 saved, 2 the
    // save failed.
    int Code() const {
        return failure == SnapshotFailure::None ? 1 : failure == SnapshotFailure::NothingToSave ? 0 : 2;
    }
};
