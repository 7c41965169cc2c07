// The file layer: map-folder paths, the stream table, packed containers read
// through the block cache, and FileList.cfg.
#include <cstring>
#include <random>

#include "MapTestSupport.h"
#include "mapfolder/FileList.h"
#include "mapfolder/PackedContainer.h"

namespace {

using mapfolder::Bytes;

// The bytes depend on the size and seed alone, so a test can call this again with the same
// arguments to get the expected data instead of keeping a copy.
Bytes Content(size_t size, uint32_t seed) {
    // Runs of repeated bytes mixed with noise, so blocks compress unevenly.
    std::mt19937 rng(seed);
    Bytes content(size);
    // The run number i / 300 picks the kind of byte: 0 to 299 are noise, 300 to 599 are all 1, 600
    // to 899 are all 2, and 900 starts noise again. Contents of up to 300 bytes are therefore pure
    // noise, and the run value wraps to 0 after 256 runs.
    for (size_t i = 0; i < size; ++i) content[i] = (i / 300) % 3 == 0 ? uint8_t(rng()) : uint8_t(i / 300);
    return content;
}

class FileStream : public maptest::MapFolderTest {};

// One case of the comparison below. The name becomes part of the test's name, so it may hold
// letters, digits and underscores only and must differ from the other rows' names.
struct BlockSizeRow {
    const char* name;
    uint32_t blockSize;
    size_t contentSize;
};

// GoogleTest finds this by the argument's type and prints the row's name in failures instead of
// its raw bytes.
void PrintTo(const BlockSizeRow& row, std::ostream* os) { *os << row.name; }

// The folder fixture already derives from the test class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second test base.
class PackedMatchesPlain : public maptest::MapFolderTest, public ::testing::WithParamInterface<BlockSizeRow> {};

// The same random reads and seeks through both copies give the same bytes and results.
TEST_P(PackedMatchesPlain, UnderRandomReadsAndSeeks) {
    const BlockSizeRow& row = GetParam();
    // The block size doubles as the seed, which gives rows of different block sizes different
    // noise.
    const Bytes content = Content(row.contentSize, row.blockSize);
    Put("plain.bin", content);
    std::string error;
    const Bytes packed = mapfolder::PackContainer(content, row.blockSize, &error);
    // PackContainer reports failure by an empty result and puts the reason in error.
    ASSERT_FALSE(packed.empty()) << error;
    Put("packed.bin", packed);
    FILE* plain = fp_Open("plain.bin", "rb");
    FILE* pack = fp_Open("packed.bin", "rb");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(pack, nullptr);
    // For a packed stream the size is that of the unpacked content, not of the file on disk.
    EXPECT_EQ(fp_GetSize(pack), int64_t(content.size()));
    EXPECT_EQ(fp_GetSize(plain), int64_t(content.size()));
    // The seed is fixed, so the operation number in a failure message leads to the same operation
    // on the next run.
    std::mt19937 rng(7);
    const int64_t size = int64_t(content.size());
    for (int op = 0; op < 400; ++op) {
        // One operation in four is a seek, one a short read of up to 16 bytes, and two are reads
        // of up to three blocks and 5 bytes.
        const int kind = int(rng() % 4);
        if (kind == 0) {
            // This relies on SEEK_SET, SEEK_CUR and SEEK_END having the values 0, 1 and 2.
            const int origin = int(rng() % 3);
            // Offsets from the start run from 0 to size + 19, so some lie past the end. The other
            // origins get offsets on both sides of zero: for 3000 bytes, from -1500 to 1519.
            const int64_t offset = int64_t(rng() % uint32_t(size + 20)) - (origin == SEEK_SET ? 0 : size / 2);
            const int a = fp_Seek(plain, offset, origin), b = fp_Seek(pack, offset, origin);
            // A plain file can be sought past its end while a packed stream refuses that, so the
            // packed seek must succeed only where the plain one landed inside the content.
            if (a == 0 && fp_Tell(plain) <= size) {
                EXPECT_EQ(b, 0) << "op " << op;
            }
            if (b == 0) {
                ASSERT_EQ(fp_Tell(pack), fp_Tell(plain)) << "op " << op;
            } else {
                // The packed stream keeps its place; put the plain one back beside it.
                ASSERT_EQ(fp_Seek(plain, fp_Tell(pack), SEEK_SET), 0);
            }
        } else {
            // With three-byte blocks the longest read is 14 bytes. Started on the last byte of a
            // block it touches six blocks, more than the cache has entries.
            const int length = 1 + int(rng() % (kind == 1 ? 16u : 3u * row.blockSize + 5));
            Bytes a(size_t(length), 0), b(size_t(length), 0);
            const int ra = fp_Read(a.data(), length, plain), rb = fp_Read(b.data(), length, pack);
            ASSERT_EQ(ra, rb) << "op " << op << " at " << fp_Tell(pack);
            // A read gives either the full length or a failure, never a part, so a positive result
            // means that both buffers are completely filled.
            if (ra > 0) {
                ASSERT_EQ(a, b) << "op " << op;
                // The position has already moved past the bytes read, so going back by the length
                // gives where they started in the content.
                const int64_t at = fp_Tell(pack) - length;
                ASSERT_TRUE(std::equal(b.begin(), b.end(), content.begin() + at));
            }
            // This also runs after a refused read: both streams must then still stand at the same
            // place, or the following operations would compare different bytes.
            ASSERT_EQ(fp_Tell(pack), fp_Tell(plain));
        }
    }
    fp_Close(&plain);
    fp_Close(&pack);
    // fp_Close takes the address of the handle and sets it to null.
    EXPECT_EQ(pack, nullptr);
}

// The rows vary how content and blocks fit together. 3000 bytes make exactly 1000 blocks of three;
// 50000 bytes in blocks of 1021 make 49 blocks, the last holding 992 bytes; 100 bytes do not even
// fill their single block.
INSTANTIATE_TEST_SUITE_P(BlockSizes, PackedMatchesPlain,
                         ::testing::Values(BlockSizeRow{"three_byte_blocks", 3, 3000},
                                           BlockSizeRow{"odd_blocks", 1021, 50000},
                                           BlockSizeRow{"default_blocks", mapfolder::kDefaultBlockSize, 200000},
                                           BlockSizeRow{"largest_blocks", mapfolder::MaxBlockSize(), 150000},
                                           BlockSizeRow{"single_short_block", 4096, 100}),
                         [](const ::testing::TestParamInfo<BlockSizeRow>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(FileStream, LargestBlockSizeKeepsWorstExpansionInsideTheReader) {
    // Incompressible content in the largest blocks still opens and reads back.
    std::mt19937 rng(3);
    // Two full blocks and 7 bytes more, so the container has three blocks and ends in a short one.
    Bytes noise(mapfolder::MaxBlockSize() * 2 + 7);
    for (auto& b : noise) b = uint8_t(rng());
    Put("noise.bin", mapfolder::PackContainer(noise, mapfolder::MaxBlockSize()));
    FILE* f = fp_Open("noise.bin", "rb");
    ASSERT_NE(f, nullptr);
    Bytes back(noise.size());
    // A single read crosses all three blocks.
    EXPECT_EQ(fp_Read(back.data(), int(back.size()), f), int(back.size()));
    EXPECT_EQ(back, noise);
    fp_Close(&f);
    std::string error;
    // One byte above the limit is refused, with an empty container as the sign of it.
    EXPECT_TRUE(mapfolder::PackContainer(noise, mapfolder::MaxBlockSize() + 1, &error).empty());
}

TEST_F(FileStream, ReadAcrossABlockBorderTakesFiveBytesFromEach) {
    const Bytes content = Content(0x10000, 1);
    Put("map.bin", mapfolder::PackContainer(content, 0x8000));
    FILE* f = fp_Open("map.bin", "rb");
    ASSERT_NE(f, nullptr);
    // 0x7FFB is five bytes before the border at 0x8000. The ten bytes are 0x7FFB to 0x7FFF of the
    // first block and 0x8000 to 0x8004 of the second.
    ASSERT_EQ(fp_Seek(f, 0x7FFB, SEEK_SET), 0);
    // The count is taken after the seek and compared as a difference, so decodes made before this
    // read do not matter.
    const uint64_t before = fp_GetDecodeCount();
    uint8_t buffer[10];
    ASSERT_EQ(fp_Read(buffer, 10, f), 10);
    EXPECT_EQ(fp_GetDecodeCount() - before, 2u);
    EXPECT_TRUE(std::equal(buffer, buffer + 10, content.begin() + 0x7FFB));
    EXPECT_EQ(fp_Tell(f), 0x8005);
    fp_Close(&f);
}

// Entries are replaced in the order they were filled, and a hit does not make an entry younger.
// With replacement by last use, the second read of block 0 would have kept it, and the read after
// block 3 would not decode.
TEST_F(FileStream, CacheRotatesStrictlyOverThreeEntries) {
    const uint32_t block = 1024;
    const Bytes content = Content(block * 4, 2);
    Put("map.bin", mapfolder::PackContainer(content, block));
    FILE* f = fp_Open("map.bin", "rb");
    ASSERT_NE(f, nullptr);
    // Reads byte 5 of block b and returns how many blocks that decoded: 0 when the cache held it,
    // 1 when it did not.
    auto readBlock = [&](uint32_t b) {
        const uint64_t before = fp_GetDecodeCount();
        uint8_t byte;
        EXPECT_EQ(fp_Seek(f, int64_t(b) * block + 5, SEEK_SET), 0);
        EXPECT_EQ(fp_Read(&byte, 1, f), 1);
        EXPECT_EQ(byte, content[size_t(b) * block + 5]);
        return int(fp_GetDecodeCount() - before);
    };
    EXPECT_EQ(readBlock(0), 1);
    EXPECT_EQ(readBlock(0), 0);  // consecutive reads of one block decode once
    EXPECT_EQ(readBlock(1), 1);
    EXPECT_EQ(readBlock(2), 1);
    EXPECT_EQ(readBlock(0), 0);  // three entries hold blocks 0, 1, 2
    EXPECT_EQ(readBlock(3), 1);  // replaces block 0, the oldest entry
    EXPECT_EQ(readBlock(0), 1);  // decoded again although just read
    // Alternating over four blocks decodes on every access.
    int decodes = 0;
    // The cache holds blocks 3, 0 and 2 here, so the round starts with the missing block 1. That
    // replaces 2, reading 2 replaces 3, reading 3 replaces 0 and reading 0 replaces 1: the block
    // wanted next is always the one just dropped.
    for (int round = 0; round < 3; ++round)
        for (uint32_t b : {1u, 2u, 3u, 0u}) decodes += readBlock(b);
    EXPECT_EQ(decodes, 12);
    fp_Close(&f);
}

TEST_F(FileStream, ClosingForgetsTheStreamsCachedBlocks) {
    // The two files get different seeds, so bytes left over from a.bin can show up in the
    // comparison with b.bin's content.
    Put("a.bin", mapfolder::PackContainer(Content(4096, 4), 1024));
    Put("b.bin", mapfolder::PackContainer(Content(4096, 5), 1024));
    FILE* a = fp_Open("a.bin", "rb");
    uint8_t x[4];
    // This read puts the first block of a.bin into the cache, which is what closing has to forget.
    ASSERT_EQ(fp_Read(x, 4, a), 4);
    fp_Close(&a);
    // A later stream may get the same handle; it must see its own bytes.
    FILE* b = fp_Open("b.bin", "rb");
    ASSERT_EQ(fp_Read(x, 4, b), 4);
    const Bytes expected = Content(4096, 5);
    EXPECT_TRUE(std::equal(x, x + 4, expected.begin()));
    fp_Close(&b);
}

// The four leading bytes do not make a container of a file this short: its size is the one on disk
// and its bytes come back unchanged.
TEST_F(FileStream, FiftyTwoByteFileWithMagicReadsPlainly) {
    Bytes fake(52, 0);
    std::memcpy(fake.data(), "Zorb", 4);
    fake[36] = 1;
    Put("short.bin", fake);
    FILE* f = fp_Open("short.bin", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fp_GetSize(f), 52);
    Bytes back(52);
    EXPECT_EQ(fp_Read(back.data(), 52, f), 52);
    EXPECT_EQ(back, fake);
    fp_Close(&f);
}

TEST_F(FileStream, SeekBeyondPackedEndFailsAndKeepsPosition) {
    Put("map.bin", mapfolder::PackContainer(Content(5000, 6), 1024));
    FILE* f = fp_Open("map.bin", "rb");
    ASSERT_EQ(fp_Seek(f, 100, SEEK_SET), 0);
    maptest::DebugCapture capture;
    // One past the end is 5001, the place the message names. The next seek aims at 100 - 101 = -1,
    // before the start. Both must leave the position at 100.
    EXPECT_EQ(fp_Seek(f, 1, SEEK_END), -1);
    EXPECT_EQ(fp_Seek(f, -101, SEEK_CUR), -1);
    EXPECT_EQ(fp_Tell(f), 100);
    EXPECT_TRUE(capture.Contains("fp_Seek: out of range 5001 in 5000!\n"));
    // The end itself is a valid position; only places beyond it are refused.
    EXPECT_EQ(fp_Seek(f, 0, SEEK_END), 0);
    uint8_t byte;
    EXPECT_EQ(fp_Read(&byte, 1, f), -1);  // nothing past the end
    fp_Close(&f);
}

TEST_F(FileStream, ShortPlainReadFailsAndKeepsThePosition) {
    Put("plain.bin", Content(100, 8));
    FILE* f = fp_Open("plain.bin", "rb");
    uint8_t buffer[200];
    ASSERT_EQ(fp_Seek(f, 90, SEEK_SET), 0);
    maptest::DebugCapture capture;
    // From position 90 only 10 of the 20 bytes exist. The read fails as a whole instead of
    // returning 10.
    EXPECT_EQ(fp_Read(buffer, 20, f), -1);
    EXPECT_TRUE(capture.Contains("fp_Read: invalid reading!\n"));
    EXPECT_EQ(fp_Tell(f), 90);
    // Bytes 90 to 99 are exactly what is left, so this works only if the failed read also put the
    // underlying file back to 90.
    ASSERT_EQ(fp_Read(buffer, 10, f), 10);  // the next read starts where the stream says
    EXPECT_EQ(buffer[0], Content(100, 8)[90]);
    // A null buffer, a length of zero and a null stream all give the same -1 as a short read, so
    // asking for nothing does not count as success.
    EXPECT_EQ(fp_Read(nullptr, 10, f), -1);
    EXPECT_EQ(fp_Read(buffer, 0, f), -1);
    EXPECT_EQ(fp_Read(buffer, 1, nullptr), -1);
    fp_Close(&f);
}

TEST_F(FileStream, ClosedSlotIsRefilledWithoutDisturbingOthers) {
    // The first letter of the name is the seed, so each file's content can be built again from its
    // name.
    for (const char* n : {"a", "b", "c"}) Put(n, Content(64, uint32_t(n[0])));
    FILE* a = fp_Open("a", "rb");
    FILE* b = fp_Open("b", "rb");
    FILE* c = fp_Open("c", "rb");
    ASSERT_EQ(fp_Seek(b, 10, SEEK_SET), 0);
    ASSERT_EQ(fp_Seek(c, 20, SEEK_SET), 0);
    fp_Close(&a);
    EXPECT_EQ(fp_Tell(b), 10);
    EXPECT_EQ(fp_Tell(c), 20);
    uint8_t x;
    ASSERT_EQ(fp_Read(&x, 1, c), 1);
    EXPECT_EQ(x, Content(64, 'c')[20]);
    fp_CloseAll();
    // The local b still holds the old pointer, since fp_CloseAll never got its address. For a
    // handle that is no longer open fp_Tell answers -1.
    EXPECT_EQ(fp_Tell(b), -1);
}

TEST_F(FileStream, TableHoldsFiftyStreams) {
    Put("f", Content(10, 9));
    std::vector<FILE*> open;
    // Opening the same file again takes another slot, so one file is enough to fill the table.
    for (int i = 0; i < STREAM_SLOTS; ++i) {
        open.push_back(fp_Open("f", "rb"));
        ASSERT_NE(open.back(), nullptr) << i;
    }
    EXPECT_EQ(fp_Open("f", "rb"), nullptr);
    // Slot 7 lies in the middle: one free slot anywhere must do for the next open, not just one at
    // the end.
    fp_Close(&open[7]);
    EXPECT_NE(fp_Open("f", "rb"), nullptr);
    // The handle opened last was not kept, so closing all streams is the way to release it.
    fp_CloseAll();
}

TEST_F(FileStream, MissingFileIsReportedWithItsPath) {
    maptest::DebugCapture capture;
    EXPECT_EQ(fp_Open("nothing.here", "rb"), nullptr);
    // The whole captured text is compared, so the message must hold the joined path and the mode
    // and nothing else may be printed.
    EXPECT_EQ(capture.text(), "fp_Open: open '" + dir_ + "/nothing.here'(rb) failed!\n");
}

TEST_F(FileStream, WrittenBytesArriveAndAdvanceThePosition) {
    FILE* f = fp_Open("out.txt", "wt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fp_Write("ab", 2, f), 2);
    // The string argument is itself "%d" and must come out unchanged, which shows that the text is
    // formatted once. "%d=5!" has 5 characters, and the position becomes 2 + 5 = 7.
    EXPECT_EQ(fp_Printf(f, "%s=%d%c", "%d", 5, '!'), 5);
    EXPECT_EQ(fp_Tell(f), 7);
    EXPECT_EQ(fp_Close(&f), 0);
    const Bytes written = Get("out.txt");
    EXPECT_EQ(std::string(written.begin(), written.end()), "ab%d=5!");
}

struct PathRow {
    const char* name;
    const char* folder;
    const char* file;
    const char* expected;
};

void PrintTo(const PathRow& row, std::ostream* os) { *os << row.name; }

// No folder is created here: the folders of the rows are only joined as text and need not exist.
class MapPath : public ::testing::TestWithParam<PathRow> {
protected:
    void TearDown() override { CloseFileSystem(); }
};

TEST_P(MapPath, JoinsFolderAndNameWithOneSlash) {
    ASSERT_EQ(InitFileSystem(GetParam().folder), 1);
    const char* path = MakeMapPath(GetParam().file);
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, GetParam().expected);
}

// The rows cover a slash at the end of the folder, at the start of the name, in both places and in
// neither.
INSTANTIATE_TEST_SUITE_P(Names, MapPath,
                         ::testing::Values(PathRow{"folder_with_slash", "C:/Map/", "Logo.img", "C:/Map/Logo.img"},
                                           PathRow{"name_with_slash", "C:/Map/", "/Logo.img", "C:/Map/Logo.img"},
                                           PathRow{"folder_without_slash", "/srv/map", "Logo.img", "/srv/map/Logo.img"},
                                           PathRow{"both_without_slash", "/srv/map", "/Logo.img", "/srv/map/Logo.img"}),
                         [](const ::testing::TestParamInfo<PathRow>& info) { return std::string(info.param.name); });

TEST(MapPathLimits, OverlongFolderOrPathIsRefused) {
    const std::string longFolder(128, 'd');
    EXPECT_EQ(InitFileSystem(longFolder.c_str()), 0);
    ASSERT_EQ(InitFileSystem("/tmp"), 1);
    EXPECT_STREQ(GetMapDir(), "/tmp");
    // "/tmp", a slash and 252 characters make 257, which is too long. With 250 characters the path
    // has 255 and is accepted.
    const std::string longName(252, 'n');
    EXPECT_EQ(MakeMapPath(longName.c_str()), nullptr);
    EXPECT_EQ(fp_Open(longName.c_str(), "rb"), nullptr);
    EXPECT_NE(MakeMapPath(std::string(250, 'n').c_str()), nullptr);  // exactly 255 characters
    CloseFileSystem();
}

struct FileListRow {
    const char* name;
    std::string text;                   // before scrambling
    std::vector<std::string> expected;  // Map, RoadName, RoadNode, RSpeedIdx, Logo
};

void PrintTo(const FileListRow& row, std::ostream* os) { *os << row.name; }

// In a row's expected names "-" means that the text did not set this key.
class FileListParse : public maptest::MapFolderTest, public ::testing::WithParamInterface<FileListRow> {};

// Names stay until a later FileList.cfg overwrites them: each row starts from "-".
TEST_P(FileListParse, StoresTheNamedFiles) {
    Put("FileList.cfg", mapfolder::MakeFileList(
                            {{"Map", "-"}, {"RoadName", "-"}, {"RoadNode", "-"}, {"RSpeedIdx", "-"}, {"Logo", "-"}}));
    ASSERT_EQ(LoadFileList(), 1);
    const std::string& text = GetParam().text;
    // LoadFileList expects scrambled bytes. MakeFileList returns them ready, but a row's raw text
    // has to be scrambled here.
    Put("FileList.cfg", mapfolder::Scramble(Bytes(text.begin(), text.end())));
    // Loading succeeds even when no line matches a key, as in the row on case.
    ASSERT_EQ(LoadFileList(), 1);
    for (int i = 0; i < MAP_FILE_KEYS; ++i) EXPECT_EQ(GetMapFileName(i), GetParam().expected[size_t(i)]) << i;
}

// Keys must match exactly, in case and in blanks. A line without an equals sign costs the Map
// entry after it, but Logo on the following line is read as usual. Of 200 characters 127 are kept.
INSTANTIATE_TEST_SUITE_P(
    Lines, FileListParse,
    ::testing::Values(
        FileListRow{"all_five",
                    "Map=M.dat\r\nRoadName=N.dat\r\nRoadNode=O.dat\r\nRSpeedIdx=S.dat\r\nLogo=L.img\r\n",
                    {"M.dat", "N.dat", "O.dat", "S.dat", "L.img"}},
        FileListRow{"key_with_trailing_blank_matches_nothing", "Map =M.dat\nLogo=L.img", {"-", "-", "-", "-", "L.img"}},
        FileListRow{"last_line_without_line_end", "Logo=L.img", {"-", "-", "-", "-", "L.img"}},
        FileListRow{"line_without_equals_spoils_the_next_key",
                    "comment\nMap=M.dat\nLogo=L.img\n",
                    {"-", "-", "-", "-", "L.img"}},
        FileListRow{"keys_are_case_sensitive", "map=M.dat\nLOGO=L.img\n", {"-", "-", "-", "-", "-"}},
        FileListRow{"carriage_returns_dropped_from_values", "Map=M\r.d\rat\n", {"M.dat", "-", "-", "-", "-"}},
        FileListRow{"overlong_value_is_cut",
                    "Map=" + std::string(200, 'v') + "\n",
                    {std::string(127, 'v'), "-", "-", "-", "-"}}),
    [](const ::testing::TestParamInfo<FileListRow>& info) { return std::string(info.param.name); });

TEST_F(FileStream, MissingOrEmptyFileListFails) {
    EXPECT_EQ(LoadFileList(), 0);
    Put("FileList.cfg", {});
    EXPECT_EQ(LoadFileList(), 0);
}

TEST_F(FileStream, FileListMayItselfBePacked) {
    const Bytes list = mapfolder::MakeFileList({{"Map", "Packed.dat"}});
    // Blocks of 5 bytes spread even this short list over several blocks. The list is scrambled
    // first and packed second, so reading must undo the packing before the scrambling.
    Put("FileList.cfg", mapfolder::PackContainer(Bytes(list.begin(), list.end()), 5));
    ASSERT_EQ(LoadFileList(), 1);
    EXPECT_STREQ(GetMapFileName(MAPFILE_MAP), "Packed.dat");
}

TEST(DecompressBlock, DecodesIntoTheCapacityOnly) {
    const Bytes content = Content(5000, 11);
    const Bytes packed = mapfolder::CompressBlock(content.data(), content.size());
    Bytes out(5000);
    uint32_t decoded = 0;
    EXPECT_EQ(DecompressBlock(packed.data(), uint32_t(packed.size()), out.data(), 5000, &decoded), 0);
    EXPECT_EQ(decoded, 5000u);
    EXPECT_EQ(out, content);
    Bytes small(4000);
    // 5000 bytes do not fit into 4000, so decoding must report failure instead of filling the
    // buffer and calling that success.
    EXPECT_NE(DecompressBlock(packed.data(), uint32_t(packed.size()), small.data(), 4000, &decoded), 0);
    // The input lacks its last three bytes: a cut block is an error too, even with enough room for
    // the output.
    EXPECT_NE(DecompressBlock(packed.data(), uint32_t(packed.size() - 3), out.data(), 5000, &decoded), 0);
}

}  // namespace

namespace {

// A middle block that decodes to fewer bytes than the block size: reading it
// fails instead of handing out what the cache held before.
TEST_F(FileStream, BlockThatDecodesShortFailsTheRead) {
    constexpr uint32_t kBlock = 4096;
    const Bytes content = Content(3 * kBlock, 7);
    const Bytes good = mapfolder::PackContainer(content, kBlock);
    ASSERT_EQ(mapfolder::GetU32(good, mapfolder::kPackBlockCountAt), 3u);
    std::vector<Bytes> blocks;
    for (uint32_t b = 0; b < 3; ++b) {
        // The middle block is packed from 4000 bytes instead of 4096, so it is a valid compressed
        // block that is merely too short.
        const uint32_t size = b == 1 ? kBlock - 96 : kBlock;
        blocks.push_back(mapfolder::CompressBlock(content.data() + b * kBlock, size));
    }
    // The header and the table of four offsets, three starts and one end, are taken from the sound
    // container, so the header still describes three full blocks.
    Bytes file(good.begin(), good.begin() + mapfolder::kPackOffsetsAt + 4 * 4);
    // The loop runs once more than there are blocks: the last pass appends nothing and just writes
    // the end offset.
    for (uint32_t b = 0; b <= 3; ++b) {
        mapfolder::PutU32(file, mapfolder::kPackOffsetsAt + 4 * b, uint32_t(file.size()));
        if (b < 3) file.insert(file.end(), blocks[b].begin(), blocks[b].end());
    }
    // Offsets are written as the blocks are appended: the last one is the end.
    Put("short.pk", file);
    FILE* f = fp_Open("short.pk", "rb");
    ASSERT_NE(f, nullptr);
    maptest::DebugCapture capture;
    uint8_t buffer[kBlock];
    ASSERT_EQ(fp_Read(buffer, 100, f), 100) << "the first block is sound";
    ASSERT_EQ(std::memcmp(buffer, content.data(), 100), 0);
    // Bytes 10 to 109 of the block lie inside the 4000 that do decode, yet the read must fail: a
    // short block is refused as a whole.
    ASSERT_EQ(fp_Seek(f, kBlock + 10, SEEK_SET), 0);
    EXPECT_EQ(fp_Read(buffer, 100, f), -1);
    EXPECT_TRUE(capture.Contains("fp_Read: invalid reading!"));
    // The failed block must not spoil the stream or the cache for the blocks behind it.
    ASSERT_EQ(fp_Seek(f, 2 * kBlock, SEEK_SET), 0);
    EXPECT_EQ(fp_Read(buffer, 100, f), 100) << "the block after it still reads";
    EXPECT_EQ(std::memcmp(buffer, content.data() + 2 * kBlock, 100), 0);
    fp_Close(&f);
}

}  // namespace
