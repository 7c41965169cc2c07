#pragma once
// The input of the ring fuzz targets (rec_ring, rec_scan): up to four REC files, and an optional
// EVENTIND, described by compact block records and written into the scratch folder. Blocks are
// built from the records and sealed, so mutations reach the ring logic instead of dying at the
// block check.
//
// Input: 12-byte records: file (1), kind (1: 0 valid, 1 blank, 2 damaged check, 3 zeros),
// type (1), mode (1), time (4, little-endian), payload seed (4). A record whose file byte is 0xFF
// ends the blocks; the rest of the input is the EVENTIND text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "rec/RecBlock.h"

namespace fuzz {

inline std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline RecBlock MakeRingInputBlock(const std::uint8_t* record) {
    RecBlock block;
    const int kind = record[1] % 4;
    if (kind == 1) return BLANK_REC_BLOCK;
    if (kind == 3) return block;
    RecBlockHeader header;
    header.magic = REC_BLOCK_MAGIC;
    header.type = record[2] % 6;
    header.mode = record[3] % 20;
    header.time = static_cast<std::int32_t>(Le32(record + 4));
    std::uint32_t seed = Le32(record + 8);
    for (std::uint8_t& b : block.Payload()) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    block.SetHeader(header);
    block.Seal();
    if (kind == 2) block.bytes[4] ^= 0x5A;
    return block;
}

struct RingInput {
    std::vector<std::vector<RecBlock>> files;  // the blocks of each file written
    std::vector<std::string> paths;            // the files written, in ring order
};

// Writes the ring the input describes; no paths when it describes no block.
inline RingInput WriteRingInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kRecord = 12;
    constexpr std::size_t kMaxBlocksPerFile = 64;
    RingInput input;
    std::vector<std::vector<RecBlock>>& files = input.files;
    files.resize(4);
    std::size_t at = 0;
    for (; at + kRecord <= size; at += kRecord) {
        if (data[at] == 0xFF) {
            at += 1;
            break;
        }
        std::vector<RecBlock>& file = files[data[at] % 4];
        if (file.size() < kMaxBlocksPerFile) file.push_back(MakeRingInputBlock(data + at));
    }
    while (!files.empty() && files.back().empty()) files.pop_back();
    if (files.empty()) return input;

    ResetScratch();
    const std::filesystem::path folder = ScratchFolder();
    for (std::size_t i = 0; i < files.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%04zu%04zu.rec", i + 1, files.size());
        input.paths.push_back((folder / name).string());
        WriteFile(input.paths.back(), files[i].empty() ? nullptr : files[i][0].bytes.data(),
                  files[i].size() * REC_BLOCK_SIZE);
    }
    if (at < size) WriteFile(folder / "EVENTIND", data + at, size - at);

    return input;
}

}  // namespace fuzz
