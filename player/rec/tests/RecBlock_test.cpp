/*
 * Checks the REC block format and the helpers around it: sealing and validity, header byte layout,
 * rate codes, stream headers, the blank block, block counts taken from file sizes, and bounds in
 * ByteReader. The validity tests start from a correctly sealed block and then damage it. Most of
 * the rest are tables of rows run through parameterised tests, where a row's name becomes part of
 * the test's name. Only the block count test touches the disk.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "RecBlock.h"
#include "RecFile.h"
#include "io/ByteReader.h"
#include "testsupport/TempDir.h"

namespace {

// Builds a block that passes validation with any type and mode. The payload pattern i * 7 + 3, cut
// to a byte, changes from one byte to the next, so the check is computed over varied data.
RecBlock SealedBlock(std::uint32_t type, std::uint32_t mode) {
    RecBlock block;
    for (std::size_t i = 0; i < REC_PAYLOAD_SIZE; ++i) block.Payload()[i] = static_cast<std::uint8_t>(i * 7 + 3);
    RecBlockHeader h;
    h.magic = REC_BLOCK_MAGIC;
    h.time = 1700000123;
    h.type = type;
    h.mode = mode;
    h.reserved = {0x11, 0x22, 0x33};
    block.SetHeader(h);
    // Sealing must come last: SetHeader writes the whole header, check field included, and the
    // check also depends on the time, mode and payload set above.
    block.Seal();
    return block;
}

struct CheckRow {
    const char* name;
    std::uint32_t type;
    std::uint32_t mode;
    // Index of the 32-bit word to damage after sealing. Word 0 is the magic, 1 the check, 2 the
    // time, 3 the type, 4 the mode, 5 to 7 the reserved words, and the payload starts at word 8.
    int flipWord;  // -1: none
    bool valid;
};

// gtest finds this overload through the row's namespace and uses it in its messages; without it a
// row would be printed as raw bytes.
void PrintTo(const CheckRow& row, std::ostream* os) { *os << row.name; }

class RecBlockCheck : public testing::TestWithParam<CheckRow> {};

TEST_P(RecBlockCheck, DecidesValidity) {
    const CheckRow& row = GetParam();
    RecBlock block = SealedBlock(row.type, row.mode);
    // Flips one bit in the word's second byte: flipWord 2 changes byte 9, inside the time. The
    // check is not recomputed, so the block no longer agrees with it.
    if (row.flipWord >= 0) block.bytes[static_cast<std::size_t>(row.flipWord) * 4 + 1] ^= 0x40;
    EXPECT_EQ(IsValidRecBlock(block), row.valid);
}

// Validity rests on the magic and the check, not on sensible fields: type 77 with mode 0xDEADBEEF
// passes once sealed. So does a sealed block of blank type, unlike BLANK_REC_BLOCK, whose check
// does not match.
INSTANTIATE_TEST_SUITE_P(Rows, RecBlockCheck,
                         testing::Values(CheckRow{"video_block", REC_BLOCK_VIDEO, 129, -1, true},
                                         CheckRow{"meaningless_type_and_mode", 77, 0xDEADBEEF, -1, true},
                                         CheckRow{"blank_type_with_matching_check", REC_BLOCK_BLANK, 0, -1, true},
                                         CheckRow{"magic_changed", REC_BLOCK_VIDEO, 129, 0, false},
                                         CheckRow{"check_changed", REC_BLOCK_VIDEO, 129, 1, false},
                                         CheckRow{"time_changed", REC_BLOCK_VIDEO, 129, 2, false},
                                         CheckRow{"mode_changed", REC_BLOCK_VIDEO, 129, 4, false},
                                         CheckRow{"reserved_changed", REC_BLOCK_VIDEO, 129, 7, false},
                                         CheckRow{"first_payload_word_changed", REC_BLOCK_AUDIO, 129, 8, false},
                                         CheckRow{"last_payload_word_changed", REC_BLOCK_TEXT, 129, 2055, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecBlockCheckEveryWord, AnySingleBitAfterTheMagicBreaksTheCheck) {
    const RecBlock sealed = SealedBlock(REC_BLOCK_VIDEO, 113);
    ASSERT_TRUE(IsValidRecBlock(sealed));
    // Starts at word 1 because word 0 is the magic, which the magic_changed row covers.
    for (std::size_t word = 1; word < REC_BLOCK_SIZE / 4; ++word) {
        RecBlock block = sealed;
        // One bit is flipped per word, and its place moves with the word so that different bytes
        // and bits get their turn: word 5 flips bit 5 of byte 21.
        block.bytes[word * 4 + (word % 4)] ^= static_cast<std::uint8_t>(1u << (word % 8));
        ASSERT_FALSE(IsValidRecBlock(block)) << "word " << word;
    }
}

TEST(RecBlockHeaderLayout, FieldsAreLittleEndianAtTheirOffsets) {
    RecBlock block;
    // The block is not sealed here, so the made-up check 0x01020304 must be stored and read back
    // as given. Its four different bytes show the byte order, and -5 shows that the time keeps its
    // sign (FB FF FF FF).
    RecBlockHeader h{REC_BLOCK_MAGIC, 0x01020304, -5, 4, 129, {7, 8, 9}};
    block.SetHeader(h);
    const std::uint8_t expected[32] = {0x00, 0x00, 0x01, 0xA5, 0x04, 0x03, 0x02, 0x01, 0xFB, 0xFF, 0xFF,
                                       0xFF, 0x04, 0x00, 0x00, 0x00, 0x81, 0x00, 0x00, 0x00, 7,    0,
                                       0,    0,    8,    0,    0,    0,    9,    0,    0,    0};
    EXPECT_EQ(std::memcmp(block.bytes.data(), expected, 32), 0);
    EXPECT_EQ(block.Header(), h);
    EXPECT_EQ(block.Time(), -5);
}

struct RateRow {
    const char* name;
    std::uint32_t code;
    int videoMode;
    float fps;
    RecStandard standard;
};

void PrintTo(const RateRow& row, std::ostream* os) { *os << row.name; }

class RateCodeTable : public testing::TestWithParam<RateRow> {};

// The frame rate depends on the code and, for codes without a rate of their own, on the video
// mode. The standard is taken from the code alone.
TEST_P(RateCodeTable, GivesFpsAndStandard) {
    const RateRow& row = GetParam();
    EXPECT_FLOAT_EQ(RateCodeToFps(row.code, row.videoMode), row.fps);
    EXPECT_EQ(RecStandardFromMode(row.code), row.standard);
}

constexpr int N = VIDEO_MODE_NTSC_FIELD;
constexpr int P = VIDEO_MODE_PAL_FIELD;
// A listed code keeps its rate in either mode: 129 gives 25 even in NTSC mode. Codes 0, 1 and
// unknown ones fall back to 30 in NTSC field mode and 25 in the other modes tried. Codes 17 and
// 144 lie one step of 16 outside the PAL and NTSC series, so a test on the remainder alone would
// wrongly accept them.
INSTANTIATE_TEST_SUITE_P(
    Rows, RateCodeTable,
    testing::Values(
        RateRow{"ntsc_16", 16, N, 1.8f, RecStandard::Ntsc}, RateRow{"ntsc_32", 32, N, 2.8f, RecStandard::Ntsc},
        RateRow{"ntsc_48", 48, N, 5.6f, RecStandard::Ntsc}, RateRow{"ntsc_64", 64, N, 7.0f, RecStandard::Ntsc},
        RateRow{"ntsc_80", 80, N, 13.8f, RecStandard::Ntsc}, RateRow{"ntsc_96", 96, N, 28.0f, RecStandard::Ntsc},
        RateRow{"ntsc_112_gives_25", 112, N, 25.0f, RecStandard::Ntsc},
        RateRow{"ntsc_128", 128, N, 30.0f, RecStandard::Ntsc}, RateRow{"pal_33", 33, P, 1.0f, RecStandard::Pal},
        RateRow{"pal_49", 49, P, 2.0f, RecStandard::Pal}, RateRow{"pal_65", 65, P, 4.0f, RecStandard::Pal},
        RateRow{"pal_81", 81, P, 5.0f, RecStandard::Pal}, RateRow{"pal_97", 97, P, 10.0f, RecStandard::Pal},
        RateRow{"pal_113", 113, P, 20.0f, RecStandard::Pal}, RateRow{"pal_129", 129, P, 25.0f, RecStandard::Pal},
        RateRow{"pal_code_in_ntsc_mode", 129, N, 25.0f, RecStandard::Pal},
        RateRow{"legacy_in_ntsc_mode", 0, N, 30.0f, RecStandard::AskUser},
        RateRow{"legacy_in_pal_mode", 0, P, 25.0f, RecStandard::AskUser},
        RateRow{"event_in_pal_mode", 1, P, 25.0f, RecStandard::Undecided},
        RateRow{"event_in_ntsc_mode", 1, N, 30.0f, RecStandard::Undecided},
        RateRow{"unknown_130_in_ntsc_mode", 130, N, 30.0f, RecStandard::Undecided},
        RateRow{"code_17_is_not_pal", 17, P, 25.0f, RecStandard::Undecided},
        RateRow{"code_144_is_not_ntsc", 144, N, 30.0f, RecStandard::Undecided},
        RateRow{"unknown_in_other_mode", 200, 2, 25.0f, RecStandard::Undecided}),
    [](const auto& info) { return std::string(info.param.name); });

struct VolRow {
    const char* name;
    int mode;
    std::vector<std::uint8_t> bytes;
};

void PrintTo(const VolRow& row, std::ostream* os) { *os << row.name; }

class VolHeaderTable : public testing::TestWithParam<VolRow> {};

TEST_P(VolHeaderTable, HoldsTheStreamHeader) {
    const VolRow& row = GetParam();
    const VolHeader& vol = VOL_HEADER_TABLE[static_cast<std::size_t>(row.mode)];
    // Comparing as vectors checks the length as well as the bytes, and a failure prints both
    // sequences. The row's mode is the index into the table.
    EXPECT_EQ(std::vector<std::uint8_t>(vol.begin(), vol.end()), row.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VolHeaderTable,
    testing::Values(VolRow{"ntsc_cif", 0, {0,    0,    1,    0,    0,    0,    1,    0x20, 0x00, 0xc8,
                                           0x88, 0x80, 0x3c, 0x50, 0xb0, 0x41, 0xe1, 0x44, 0x60, 0x00}},
                    VolRow{"pal_full", 5, {0,    0,    1,    0,    0,    0,    1,    0x20, 0x00, 0xc8,
                                           0x88, 0x80, 0x32, 0x51, 0x68, 0x44, 0x81, 0x44, 0x60, 0x00}},
                    VolRow{"qcif_pal", 7, {0,    0,    1,    0,    0,    0,    1,    0x20, 0x00, 0xc8,
                                           0x88, 0x80, 0x32, 0x50, 0x58, 0x41, 0x21, 0x44, 0x60, 0x00}},
                    VolRow{"ntsc_field", 10, {0,    0,    1,    0,    0,    0,    1,    0x20, 0x00, 0xc8,
                                              0x88, 0x80, 0x3c, 0x51, 0x68, 0x41, 0xe1, 0x44, 0x69, 0x1f}},
                    VolRow{"pal_field", 14, {0,    0,    1,    0,    0,    0,    1,    0x20, 0x00, 0xc8,
                                             0x88, 0x80, 0x32, 0x51, 0x68, 0x42, 0x41, 0x44, 0x69, 0x1f}},
                    VolRow{"qcif_pal_newpred", 15, {0,    0,    1,    0,    0,    0,    1,    0x20, 0x00, 0xc8,
                                                    0x88, 0x80, 0x32, 0x50, 0x58, 0x41, 0x21, 0x44, 0x69, 0x1f}}),
    [](const auto& info) { return std::string(info.param.name); });

// The blank block stores a check of 0 while the computed one is 0xFD, so validation rejects it and
// IsBlankRecBlock has to recognise it separately.
TEST(BlankRecBlock, IsNeverValidButIsRecognisedAsBlank) {
    const RecBlock& blank = BLANK_REC_BLOCK;
    EXPECT_FALSE(IsValidRecBlock(blank));
    EXPECT_TRUE(IsBlankRecBlock(blank));
    EXPECT_EQ(ComputeRecBlockCheck(blank), 0x000000FDu);
    const RecBlockHeader h = blank.Header();
    // Each reserved word is the number 0xFF, stored as FF 00 00 00, whereas the payload is 0xFF in
    // every byte.
    EXPECT_EQ(h, (RecBlockHeader{REC_BLOCK_MAGIC, 0, 0, REC_BLOCK_BLANK, 0, {0xFF, 0xFF, 0xFF}}));
    for (std::uint8_t b : blank.Payload()) ASSERT_EQ(b, 0xFF);
    // A sealed block of another type is not blank; a blank-typed block without the magic is not either.
    EXPECT_FALSE(IsBlankRecBlock(SealedBlock(REC_BLOCK_VIDEO, 129)));
    RecBlock noMagic = blank;
    // Byte 3 is the high byte of the little-endian magic 0xA5010000. Clearing it spoils the magic
    // and leaves the blank type in place.
    noMagic.bytes[3] = 0;
    EXPECT_FALSE(IsBlankRecBlock(noMagic));
}

struct SizeRow {
    const char* name;
    std::size_t bytes;
    std::int32_t blocks;
};

void PrintTo(const SizeRow& row, std::ostream* os) { *os << row.name; }

class RecFileBlockCount : public testing::TestWithParam<SizeRow> {};

// The count is the file size divided by the block size, rounded down. A file too small for one
// block still opens and reports 0.
TEST_P(RecFileBlockCount, DropsThePartialTail) {
    testsupport::TempDir temp;
    const std::string path = temp.File("f.rec");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate sets the size without writing data, so on a file system with sparse files the row
    // beyond 4 GiB takes almost no space. That row would fail if the size were cut to 32 bits.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(GetParam().bytes)), 0);
    ::close(fd);
    RecFile file;
    ASSERT_TRUE(file.Open(path));
    EXPECT_EQ(file.BlockCount(), GetParam().blocks);
}

INSTANTIATE_TEST_SUITE_P(Rows, RecFileBlockCount,
                         testing::Values(SizeRow{"empty", 0, 0}, SizeRow{"partial_only", 100, 0},
                                         SizeRow{"one_short_of_a_block", REC_BLOCK_SIZE - 1, 0},
                                         SizeRow{"exact_blocks", REC_BLOCK_SIZE * 3, 3},
                                         SizeRow{"blocks_and_100_bytes", REC_BLOCK_SIZE * 3 + 100, 3},
                                         SizeRow{"beyond_4_gib", REC_BLOCK_SIZE * 600000, 600000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Six bytes hold one 32-bit and one 16-bit value. After the first read two bytes are left, so a
// second 32-bit read must fail and leave the position at 4; the 16-bit read then still finds bytes
// 5 and 6.
TEST(ByteReaderBounds, ShortBufferFailsWithoutMoving) {
    const std::uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    ByteReader r(bytes, sizeof bytes);
    std::uint32_t u = 0;
    std::uint16_t s = 0;
    ASSERT_TRUE(r.ReadU32(u));
    EXPECT_EQ(u, 0x04030201u);
    EXPECT_FALSE(r.ReadU32(u));
    EXPECT_EQ(r.Position(), 4u);
    ASSERT_TRUE(r.ReadU16(s));
    EXPECT_EQ(s, 0x0605);
    std::uint8_t one = 0;
    // The position is now 6, the end of the buffer, so even one byte more is refused. Seek(7)
    // fails because it points past the end.
    EXPECT_FALSE(r.ReadU8(one));
    EXPECT_FALSE(r.Skip(1));
    EXPECT_FALSE(r.Seek(7));
}

}  // namespace
