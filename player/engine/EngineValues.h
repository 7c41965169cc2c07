#pragma once
// Named values through which the engine's hosts (the main window, the recording viewer, tests)
// read and set the engine's state, instead of the raw integers the engine keeps inside.
#include <cstdint>
#include <string>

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
};

// The reader's end with the ring position of the last block read (0 = the range start).
struct ReaderEndReport {
    ReaderEnd reason = ReaderEnd::None;
    std::int32_t position = 0;
    bool operator==(const ReaderEndReport&) const = default;
};

// Which step of opening a recording failed.
enum class OpenFailure : std::int32_t {
    None = 0,           // opened
    NoRecordingChosen,  // no source path
    FileMissing,        // the chosen file, or a file of its ring, cannot be found or opened
    NoRecordedBlock,    // no file of the ring holds a recorded block
    DamagedRange,       // the start or end of the recorded range cannot be found (damaged
                        // blocks, or a range of a single block)
    Unreadable,         // a file of the ring cannot be read or positioned
    StandardNotChosen,  // the question of the picture standard was answered with neither
    NothingToPlay,      // the recorded range holds no picture
    NoPictureSurface,   // no video pane, or the display cannot make its pictures
    NoMemory,           // the frame queues cannot be made
    ThreadsNotStarted,  // a decoder, sound or reader thread cannot be started
};

// What opening a recording found: nothing wrong, or the step that failed and where, as the
// ring reader names a place (the file, and the block of it when the failure is at one).
struct OpenResult {
    OpenFailure failure = OpenFailure::None;
    std::string file;         // the file concerned; empty when the failure is at none
    std::int32_t block = -1;  // the block of that file; -1 when it is at none
    std::string detail;       // the reader's own words, for logs and tests

    bool Ok() const { return failure == OpenFailure::None; }
    explicit operator bool() const { return Ok(); }
    // "<file> block <n>", "<file>" or empty.
    std::string Where() const {
        std::string where = file;
        if (block >= 0) where += " block " + std::to_string(block);
        return where;
    }
    // The detail with the place, in one line.
    std::string Text() const {
        const std::string where = Where();
        if (detail.empty()) return where;
        return where.empty() ? detail : detail + ": " + where;
    }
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
