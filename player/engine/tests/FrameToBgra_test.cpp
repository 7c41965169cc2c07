// The picture that is shown, snapshotted and exported: a decoded field of a real recorder-like
// stream, line-doubled and converted, against a plain per-pixel conversion (ITU-R BT.601, video
// range) of the same field doubled by DoubleFieldLines, upright, cropped and turned. Fast
// converters round their coefficients: libyuv's blue coefficient is 2.0 where the formula has
// 2.018, so strongly saturated blue and yellow (the test pattern's bars) come out up to 3 off
// in blue; xvidcore's converter, which the player used before, is measured the same way.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "CVideoDecoderThread.h"
#include "CVideoDisplay.h"
#include "DisplayTestHost.h"
#include "DoubleFieldLines.h"
#include "FrameToBgra.h"
#include "GuiTestApp.h"
#include "XvidReference.h"
#include "rec/RecBlock.h"
#include "recfixture/RecorderLikeStream.h"

using namespace enginetest;

namespace {

constexpr int kWidth = 720, kField = 288, kHeight = 2 * kField;

// The middle picture of a one-second recorder-like stream (a P-picture), as xvidcore gives it.
const std::vector<std::uint8_t>& FixtureField() {
    static const std::vector<std::uint8_t> field = [] {
        recfixture::RecorderLikeOptions options;
        options.videoMode = VIDEO_MODE_PAL_FIELD;
        options.seconds = 1;
        const auto planes = recfixture::EncodeRecorderLikeMpeg4(options);
        std::vector<std::uint8_t> stream(VOL_HEADER_TABLE[VIDEO_MODE_PAL_FIELD].begin(),
                                         VOL_HEADER_TABLE[VIDEO_MODE_PAL_FIELD].end());
        stream.insert(stream.end(), planes.begin(), planes.end());
        const ReferencePictures pictures = DecodeWithXvid(stream);
        if (!pictures.ok || pictures.width != kWidth || pictures.height != kField || pictures.yv12.size() < 3)
            return std::vector<std::uint8_t>{};
        return pictures.yv12[pictures.yv12.size() / 2];
    }();
    return field;
}

// The field doubled into the frame the way the player doubles it.
std::vector<std::uint8_t> DoubledFixture() {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(kWidth) * kHeight * 3 / 2);
    DoubleFieldLines(FixtureField().data(), frame.data(), kWidth, kField, kWidth, CVideoDecoderThread::kLumaOffset);
    return frame;
}

// Pixel (x, y) of a YV12 frame (V plane before U) by the textbook formula, as 0xAARRGGBB.
QRgb Reference(const std::vector<std::uint8_t>& yv12, int x, int y) {
    const std::size_t lumaSize = static_cast<std::size_t>(kWidth) * kHeight;
    const std::size_t c = static_cast<std::size_t>(y / 2) * (kWidth / 2) + x / 2;
    const double Y = 1.164 * (yv12[static_cast<std::size_t>(y) * kWidth + x] - 16);
    const double V = yv12[lumaSize + c] - 128.0;
    const double U = yv12[lumaSize + lumaSize / 4 + c] - 128.0;
    auto clamp = [](double v) { return static_cast<int>(std::clamp(std::lround(v), 0L, 255L)); };
    return qRgb(clamp(Y + 1.596 * V), clamp(Y - 0.391 * U - 0.813 * V), clamp(Y + 2.018 * U));
}

// How far `image` is from the reference of source pixel `source(x, y)`: the largest difference
// of red and green, of blue, and the pixels with any channel more than 2 off. Not opaque
// pixels count as 255 off.
struct Difference {
    int redGreen = 0, blue = 0;
    long beyondTwo = 0;
};
template <typename F>
Difference Compare(const QImage& image, const std::vector<std::uint8_t>& yv12, F source) {
    Difference d;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QPoint s = source(x, y);
            const QRgb want = Reference(yv12, s.x(), s.y()), got = row[x];
            const int rg = qAlpha(got) != 255
                               ? 255
                               : std::max(std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want)));
            const int b = qAlpha(got) != 255 ? 255 : std::abs(qBlue(got) - qBlue(want));
            d.redGreen = std::max(d.redGreen, rg);
            d.blue = std::max(d.blue, b);
            d.beyondTwo += (rg > 2 || b > 2) ? 1 : 0;
        }
    }
    return d;
}

// The same frame through xvidcore's converter.
Difference XvidConverterDifference(const std::vector<std::uint8_t>& frame) {
    XvidEnsureInitialised();
    QImage image(kWidth, kHeight + 16, QImage::Format_RGB32);  // the converter writes in blocks
    if (!XvidConvertYv12ToBgra(frame.data(), kWidth, image.bits(), static_cast<int>(image.bytesPerLine()), kWidth,
                               kHeight))
        return {255, 255, kWidth * kHeight};
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x) row[x] |= 0xFF000000u;
    }
    return Compare(image.copy(0, 0, kWidth, kHeight), frame, [](int x, int y) { return QPoint(x, y); });
}

// Display mode 0 keeps columns 3 to 713 and stretches them over the width.
int CroppedColumn(int x) { return 3 + x * (kWidth - 9) / kWidth; }

TEST(ShownPicture, MatchesAPlainConversionOfTheDoubledFieldInEveryLayout) {
    EnsureGuiApp();
    ASSERT_EQ(FixtureField().size(), static_cast<std::size_t>(kWidth) * kField * 3 / 2);
    const std::vector<std::uint8_t> frame = DoubledFixture();
    const Difference before = XvidConverterDifference(frame);
    EXPECT_LE(before.redGreen, 3);
    enum class Take { Pane, Snapshot, Export };
    struct Row {
        const char* name;
        int displayMode;
        Take take;
        QPoint (*source)(int x, int y);
    };
    const Row rows[] = {
        {"PaneUprightCropped", 0, Take::Pane, [](int x, int y) { return QPoint(CroppedColumn(x), y); }},
        {"PaneTurned", 2, Take::Pane, [](int x, int y) { return QPoint(kWidth - 1 - x, kHeight - 1 - y); }},
        {"SnapshotUprightUncropped", 0, Take::Snapshot, [](int x, int y) { return QPoint(x, y); }},
        {"SnapshotTurned", 2, Take::Snapshot, [](int x, int y) { return QPoint(kWidth - 1 - x, kHeight - 1 - y); }},
        {"ExportUprightUncropped", 0, Take::Export, [](int x, int y) { return QPoint(x, y); }},
    };
    for (const Row& row : rows) {
        DisplayTestHost host;  // frame time 0: no on-screen text
        host.displayMode = row.displayMode;
        host.paneWidth = kWidth;
        host.paneHeight = kHeight;
        CVideoDisplay display(&host);
        ASSERT_TRUE(row.take == Take::Export ? display.OpenOffscreen() : display.Open()) << row.name;
        std::memcpy(display.DecodeBuffer(), FixtureField().data(), FixtureField().size());
        display.DoubleDecodedField(kWidth, kField, CVideoDecoderThread::kLumaOffset);
        ASSERT_EQ(std::memcmp(display.DoubledBuffer(), frame.data(), frame.size()), 0) << row.name;
        QImage picture;
        if (row.take == Take::Export) {
            ASSERT_TRUE(display.RenderOffscreenFrame()) << row.name;
            picture = display.ComposeImage();
        } else {
            ASSERT_TRUE(display.RenderFrame()) << row.name;
            if (row.take == Take::Pane)
                ASSERT_TRUE(display.TakePresentedFrame(picture)) << row.name;
            else
                picture = display.GrabSnapshotBitmap(false);
        }
        ASSERT_EQ(picture.size(), QSize(kWidth, kHeight)) << row.name;
        const Difference d = Compare(picture, frame, row.source);
        EXPECT_LE(d.redGreen, 2) << row.name;
        EXPECT_LE(d.blue, 3) << row.name;
        // No more pixels beyond 2 than xvidcore's converter gave, and at most 1 in 200.
        EXPECT_LE(d.beyondTwo, std::max(before.beyondTwo, 1L)) << row.name;
        EXPECT_LE(d.beyondTwo * 200, static_cast<long>(kWidth) * kHeight) << row.name;
    }
}

TEST(ShownPicture, SnapshotKeepsThePictureShownWhileTheNextFieldIsDoubled) {
    EnsureGuiApp();
    ASSERT_FALSE(FixtureField().empty());
    DisplayTestHost host;
    CVideoDisplay display(&host);
    ASSERT_TRUE(display.Open());
    std::memcpy(display.DecodeBuffer(), FixtureField().data(), FixtureField().size());
    display.DoubleDecodedField(kWidth, kField, CVideoDecoderThread::kLumaOffset);
    ASSERT_TRUE(display.RenderFrame());
    const QImage shown = display.GrabSnapshotBitmap(false);
    // The decoder writes the next picture (black here) into its buffer: the snapshot is the same
    // until that picture is doubled and shown.
    std::memset(display.DecodeBuffer(), 0, static_cast<std::size_t>(kWidth) * kField);
    EXPECT_EQ(display.GrabSnapshotBitmap(false), shown);
    display.DoubleDecodedField(kWidth, kField, CVideoDecoderThread::kLumaOffset);
    EXPECT_NE(display.GrabSnapshotBitmap(false), shown);
}

TEST(FrameToBgra, RefusesWhatItCannotPlace) {
    const std::vector<std::uint8_t> frame(static_cast<std::size_t>(16) * 4 * 3 / 2, 128);
    std::vector<std::uint8_t> out(16u * 4u * 4u);
    std::vector<std::uint32_t> scratch;
    struct Row {
        const char* name;
        int height, dstStride;
        FrameLayout layout;
        std::vector<ColumnRun> runs;
        bool ok;
    };
    const Row rows[] = {
        {"WholeRuns", 4, 64, FrameLayout::Cropped, {{0, 0, 8}, {8, 7, 8}}, true},
        {"OddHeight", 3, 64, FrameLayout::Turned, {}, false},
        {"TargetRowTooShort", 4, 60, FrameLayout::Upright, {}, false},
        {"RunPastTheRightEdge", 4, 64, FrameLayout::Cropped, {{0, 0, 8}, {8, 9, 8}}, false},
        {"EmptyRun", 4, 64, FrameLayout::Cropped, {{0, 0, 0}}, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ConvertFrameToBgra(frame.data(), 16, 16, row.height, out.data(), row.dstStride, row.layout, row.runs,
                                     scratch),
                  row.ok)
            << row.name;
}

}  // namespace
