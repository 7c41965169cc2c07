// Recorder-like video (planes without a header of their own) decodes behind the table header
// of its video mode exactly as the encoder's own stream decodes.
#include <gtest/gtest.h>

#include <span>

#include "XvidReference.h"
#include "rec/RecBlock.h"
#include "recfixture/Mpeg4TestStream.h"
#include "recfixture/RecorderLikeStream.h"

using namespace enginetest;

namespace {

struct Case {
    const char* name;
    int videoMode;
    int width, height, fps;
};

void PrintTo(const Case& row, std::ostream* os) { *os << row.name; }

class RecorderLike : public ::testing::TestWithParam<Case> {};

TEST_P(RecorderLike, TableHeaderDecodesThePlanesAsTheEncoderStream) {
    const Case& c = GetParam();
    std::string error;
    recfixture::Mpeg4StreamOptions encode;
    encode.width = c.width;
    encode.height = c.height;
    encode.fps = c.fps;
    encode.seconds = 2.0;
    encode.gop = 25;
    encode.quality = 6;
    encode.mpegQuant = true;
    const auto own = recfixture::EncodeTestMpeg4(encode, &error);
    ASSERT_FALSE(own.empty()) << error;
    recfixture::RecorderLikeOptions options;
    options.videoMode = c.videoMode;
    const auto planes = recfixture::EncodeRecorderLikeMpeg4(options, &error);
    ASSERT_FALSE(planes.empty()) << error;

    // No stream header of their own: the first start code is a GOV or a plane.
    const auto starts = recfixture::FindStartCodes(planes);
    for (std::size_t at : starts) EXPECT_TRUE(planes[at + 3] == 0xB3 || planes[at + 3] == 0xB6) << at;

    std::vector<std::uint8_t> withTable(VOL_HEADER_TABLE[c.videoMode].begin(), VOL_HEADER_TABLE[c.videoMode].end());
    withTable.insert(withTable.end(), planes.begin(), planes.end());

    const auto reference = DecodeWithXvid(own);
    const auto recorder = DecodeWithXvid(withTable);
    ASSERT_TRUE(reference.ok && recorder.ok);
    EXPECT_EQ(recorder.width, c.width);
    EXPECT_EQ(recorder.height, c.height);
    ASSERT_EQ(recorder.yv12.size(), reference.yv12.size());
    ASSERT_GT(recorder.yv12.size(), 40u);
    for (std::size_t i = 0; i < recorder.yv12.size(); ++i)
        ASSERT_EQ(recorder.yv12[i], reference.yv12[i]) << "picture " << i;

    // Planes alone, without the table header, decode to nothing.
    EXPECT_TRUE(DecodeWithXvid(planes).yv12.empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, RecorderLike,
                         ::testing::Values(Case{"NtscField", VIDEO_MODE_NTSC_FIELD, 720, 240, 30},
                                           Case{"PalField", VIDEO_MODE_PAL_FIELD, 720, 288, 25}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
