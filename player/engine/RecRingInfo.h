#pragma once
// The ring of REC files on one card folder: which files it has, where its oldest and newest
// recorded blocks are, and how many blocks lie between them. Readers take copies of it.
#include <cstdint>
#include <string>
#include <vector>

struct RecFileEntry {
    std::string path;             // full path of the file as found on the card
    std::int32_t firstTime = 0;   // time of the file's first valid block
    std::int32_t blockCount = 0;  // whole blocks in the file when it was listed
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
