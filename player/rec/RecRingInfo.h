#pragma once
// The ring of REC files on one card folder: which files it has, where its oldest and newest
// recorded blocks are, and how many blocks lie between them. Readers take copies of it.
#include <cstdint>
#include <string>
#include <vector>

// Whether a member's first time has been read. A ring of many members is listed without reading
// every member's first block (opening a card of a thousand files would otherwise read a thousand
// blocks on the user-interface thread); those members keep NotRead until someone asks for their
// time (RecRing::MemberFirstTime).
enum class RecFirstTime : std::uint8_t {
    NotRead,          // firstTime is 0 and says nothing
    Known,            // firstTime is the time of the member's first valid block
    NoRecordedBlock,  // the member was read and holds no valid block before its blank tail
};

struct RecFileEntry {
    std::string path;             // full path of the file as found on the card
    std::int32_t firstTime = 0;   // time of the file's first valid block, when firstTimeState is Known
    std::int32_t blockCount = 0;  // whole blocks in the file when it was listed
    // An entry made with its time (a full listing, a fixture's expectation) has it Known.
    RecFirstTime firstTimeState = RecFirstTime::Known;
    bool operator==(const RecFileEntry&) const = default;
};

inline constexpr std::int32_t REC_POSITION_START = 0;
inline constexpr std::int32_t REC_POSITION_END = 1;

struct RecPosition {
    std::int32_t kind = REC_POSITION_START;  // REC_POSITION_START or REC_POSITION_END
    std::int32_t file = 0;                   // index into RecRingInfo::files
    std::int32_t block = 0;                  // block index within that file
    std::int32_t time = 0;                   // that block's time
    bool operator==(const RecPosition&) const = default;
};

struct RecRange {
    RecPosition start;  // oldest recorded block
    RecPosition end;    // newest recorded block
    bool operator==(const RecRange&) const = default;
};

struct RecRingInfo {
    std::int32_t fileCount = 0;
    std::int32_t totalBlocks = 0;  // blocks from start to end inclusive, walking forward
    std::vector<RecFileEntry> files;
    RecRange range;
    bool operator==(const RecRingInfo&) const = default;
};

// Codes accepted by RecRing::OpenRecFileByIndex in place of a list index.
inline constexpr std::int32_t REC_FILE_RANGE_START = -1;
inline constexpr std::int32_t REC_FILE_RANGE_END = -2;
inline constexpr std::int32_t REC_FILE_NEXT = -3;
inline constexpr std::int32_t REC_FILE_PREVIOUS = -4;
