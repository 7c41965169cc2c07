#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "RecFile.h"
#include "RecReadSeam.h"
#include "recfixture/RecFixture.h"
#include "testsupport/TempDir.h"

namespace {

constexpr int kBlocks = 64;

// How a reader reads the file: each read path of RecFile must meet the same damaged card.
enum class ReadPath { Single, ReadAhead, BackgroundFetch, Blocks };

struct SeamRow {
    const char* name;
    ReadPath path;
};

void PrintTo(const SeamRow& row, std::ostream* os) { *os << row.name; }

// One block as a reader of `path` gets it, with how the read ended.
struct Got {
    RecBlock block;
    RecReadResult result = RecReadResult::Read;
    int error = 0;
};

// Reads the whole file from block 0 on the chosen path, stepping over failed reads as a reader
// would, until the file ends; one entry per block (and one for the short read at the end).
std::vector<Got> ReadAll(const std::string& path, ReadPath how) {
    RecFile file;
    EXPECT_TRUE(file.Open(path));
    if (how == ReadPath::ReadAhead || how == ReadPath::BackgroundFetch) file.SetReadAhead(8);
    file.SetBackgroundFetch(how == ReadPath::BackgroundFetch);
    std::vector<Got> got;
    for (int guard = 0; guard < 4 * kBlocks; ++guard) {
        if (how == ReadPath::Blocks) {
            std::vector<RecBlock> run(5);
            const std::int32_t n = file.ReadBlocks(run.data(), 5);
            for (std::int32_t i = 0; i < n; ++i) got.push_back({run[static_cast<std::size_t>(i)], RecReadResult::Read, 0});
            if (file.LastRead() == RecReadResult::Read) continue;
            got.push_back({RecBlock{}, file.LastRead(), file.LastReadError()});
        } else {
            Got g;
            if (how == ReadPath::Single) {
                file.ReadBlock(g.block);
            } else if (const RecBlock* b = file.NextBlock()) {
                g.block = *b;
            }
            g.result = file.LastRead();
            g.error = file.LastReadError();
            got.push_back(g);
        }
        if (got.back().result == RecReadResult::Short) break;
    }
    return got;
}

class RecReadSeamPaths : public testing::TestWithParam<SeamRow> {};

TEST_P(RecReadSeamPaths, EveryReadPathMeetsTheSameDamage) {
    testsupport::TempDir temp;
    recfixture::RecFixtureSpec spec;
    spec.folder = temp.Path();
    spec.fileCount = 1;
    spec.blocksPerFile = kBlocks;
    spec.fileNames = {"clip.rec"};
    spec.recordedBlocks = 40;
    spec.video.assign(512, 0x5A);
    const recfixture::RecFixtureResult fixture = recfixture::WriteRecRing(spec);
    ASSERT_TRUE(fixture.ok) << fixture.error;
    const std::string path = fixture.paths[0];
    // Reached through a link: the damage is the file's, not the name's.
    const std::string link = temp.File("link.rec");
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);

    const std::vector<Got> clean = ReadAll(path, ReadPath::Single);
    ASSERT_EQ(clean.size(), static_cast<std::size_t>(kBlocks + 1));

    RecReadSeam seam;
    ASSERT_TRUE(seam.Damage(path, 3, 2, RecReadDamage::Zeroed));
    ASSERT_TRUE(seam.Damage(path, 7, 1, RecReadDamage::BitFlipped));
    ASSERT_TRUE(seam.Damage(path, 9, 1, RecReadDamage::RandomBytes, 5));
    ASSERT_TRUE(seam.Damage(path, 12, 3, RecReadDamage::Unreadable));
    ASSERT_TRUE(seam.Damage(path, 20, 1, RecReadDamage::Unreadable));  // the first of a read-ahead stretch
    ASSERT_TRUE(seam.Damage(path, 45, 1, RecReadDamage::Unreadable));  // in the blank tail
    ASSERT_TRUE(seam.Damage(path, kBlocks - 1, 1, RecReadDamage::Unreadable));  // the file's last block
    EXPECT_FALSE(seam.Damage(temp.File("none.rec"), 0, 1, RecReadDamage::Zeroed));
    EXPECT_FALSE(seam.Damage(path, 0, 0, RecReadDamage::Zeroed));

    std::vector<Got> damaged;
    {
        const ScopedRecReadSeam installed(seam);
        damaged = ReadAll(link, GetParam().path);
    }
    ASSERT_EQ(damaged.size(), clean.size());
    for (std::size_t b = 0; b < kBlocks; ++b) {
        SCOPED_TRACE("block " + std::to_string(b));
        const Got& g = damaged[b];
        if (b == 12 || b == 13 || b == 14 || b == 20 || b == 45 || b == kBlocks - 1) {
            EXPECT_EQ(g.result, RecReadResult::Failed);
            EXPECT_EQ(g.error, EIO);
            continue;
        }
        ASSERT_EQ(g.result, RecReadResult::Read);
        if (b == 3 || b == 4) {
            EXPECT_EQ(g.block, RecBlock{});
        } else if (b == 7) {
            int bits = 0;
            for (std::size_t i = 0; i < REC_BLOCK_SIZE; ++i)
                bits += __builtin_popcount(static_cast<unsigned>(g.block.bytes[i] ^ clean[b].block.bytes[i]));
            EXPECT_EQ(bits, 1);
            EXPECT_FALSE(IsValidRecBlock(g.block));
        } else if (b == 9) {
            EXPECT_NE(g.block, clean[b].block);
            EXPECT_FALSE(IsValidRecBlock(g.block));
            EXPECT_FALSE(IsBlankRecBlock(g.block));
        } else {
            EXPECT_EQ(g.block, clean[b].block);
        }
    }
    // The file really ends: a short read, not a failed one.
    EXPECT_EQ(damaged.back().result, RecReadResult::Short);
    EXPECT_EQ(damaged.back().error, 0);

    // Random bytes are the same on every read, and the seam is gone once removed.
    {
        const ScopedRecReadSeam installed(seam);
        EXPECT_EQ(ReadAll(path, GetParam().path)[9].block, damaged[9].block);
    }
    EXPECT_EQ(CurrentRecReadSeam(), nullptr);
    EXPECT_EQ(ReadAll(path, GetParam().path)[12].block, clean[12].block);
}

INSTANTIATE_TEST_SUITE_P(Rows, RecReadSeamPaths,
                         testing::Values(SeamRow{"single_reads", ReadPath::Single},
                                         SeamRow{"read_ahead", ReadPath::ReadAhead},
                                         SeamRow{"background_fetch", ReadPath::BackgroundFetch},
                                         SeamRow{"runs_of_blocks", ReadPath::Blocks}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
