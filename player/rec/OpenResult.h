#pragma once
// What opening a recording found, with the place: the ring reader fills it while it lists the ring
// and searches its range, and the engine adds the steps that follow (the decoder, the queues, the
// threads). Read by the main window's failure texts.
#include <cstdint>
#include <string>

// Which step of opening a recording failed.
enum class OpenFailure : std::int32_t {
    None = 0,           // opened
    NoRecordingChosen,  // no source path
    FileMissing,        // the chosen file, or a file of its ring, cannot be found or opened
    NoRecordedBlock,    // no file of the ring holds a recorded block
    DamagedRange,       // the start or end of the recorded range cannot be found (damaged
                        // blocks, or a range of a single block)
    Unreadable,         // a file of the ring cannot be read or positioned
    Stopped,            // the open was stopped before it found the range (RecRing's open watch)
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
