// A ring of up to four REC files (and an optional EVENTIND) described by compact block records,
// opened and walked the way the player does: listing and range, block moves, time lookups and the
// segment scan. Blocks are built from the records and sealed, so mutations reach the ring logic
// instead of dying at the block check.
//
// Input: 12-byte records: file (1), kind (1: 0 valid, 1 blank, 2 damaged check, 3 zeros),
// type (1), mode (1), time (4, little-endian), payload seed (4). A record whose file byte is 0xFF
// ends the blocks; the rest of the input is the EVENTIND text.
#include "FuzzSupport.h"
#include "engine/CRecSegmentIndex.h"
#include "engine/CRecTimeSeeker.h"
#include "engine/RecBlock.h"
#include "engine/RecRing.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

RecBlock MakeBlock(const std::uint8_t* record) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kRecord = 12;
    constexpr std::size_t kMaxBlocksPerFile = 64;
    std::vector<std::vector<RecBlock>> files(4);
    std::size_t at = 0;
    for (; at + kRecord <= size; at += kRecord) {
        if (data[at] == 0xFF) {
            at += 1;
            break;
        }
        std::vector<RecBlock>& file = files[data[at] % 4];
        if (file.size() < kMaxBlocksPerFile) file.push_back(MakeBlock(data + at));
    }
    while (!files.empty() && files.back().empty()) files.pop_back();
    if (files.empty()) return 0;

    fuzz::ResetScratch();
    const std::filesystem::path folder = fuzz::ScratchFolder();
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < files.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%04zu%04zu.rec", i + 1, files.size());
        paths.push_back((folder / name).string());
        fuzz::WriteFile(paths.back(), files[i].empty() ? nullptr : files[i][0].bytes.data(),
                        files[i].size() * REC_BLOCK_SIZE);
    }
    if (at < size) fuzz::WriteFile(folder / "EVENTIND", data + at, size - at);

    RecRing ring;
    if (!ring.OpenRecRing(paths[0])) return 0;
    const RecRingInfo info = ring.Info();
    RecBlock buffer;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(files.size()); ++i) {
        if (!ring.OpenRecFileByIndex(i)) continue;
        const std::int32_t blank = ring.FindFirstBlankBlock(ring.CurrentFile());
        ring.FindValidBlockFrom(0, buffer);
        ring.ReadValidRecBlockAtOrBefore(ring.CurrentFile(), buffer, blank > 0 ? blank - 1 : 0);
    }

    CRecTimeSeeker seeker;
    seeker.AttachRing(&info);
    std::int32_t file = 0, block = 0;
    for (std::int32_t t : {0, 1, 1262304000, -1, 2147483647}) seeker.LocateTime(t, file, block);
    for (const std::vector<RecBlock>& blocks : files)
        for (const RecBlock& b : blocks)
            if (IsValidRecBlock(b)) seeker.LocateTime(b.Time(), file, block);

    CRecSegmentIndex index;
    index.AttachRing(&info);
    if (index.StartScan()) index.WaitForScan();
    index.GetSegments();
    return 0;
}
