/*
 * Checks the embedded pictures themselves as well as the loading functions. One table of ids and
 * expected sizes feeds both the parameterized size test and the strip test, so a row added there
 * is covered by both where its shape qualifies. The remaining tests compare on/off pairs, the null
 * result for an unknown id, stretching, mask-coloured corners and the program icon.
 */
#include "Resources.h"

#include <gtest/gtest.h>
#include <QGuiApplication>

using namespace vistrel::res;

namespace {

// QPixmap needs a live QGuiApplication, so tests that build pixmaps call this first. The
// application keeps a reference to argc and uses argv for its whole life, hence the statics;
// repeated calls return the same instance.
QGuiApplication& App() {
    static int argc = 1;
    static char name[] = "res_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

struct BitmapRow {
    const char* name;
    int id;
    int width;
    int height;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const BitmapRow& row, std::ostream* os) { *os << row.name; }

class BitmapSize : public ::testing::TestWithParam<BitmapRow> {};

// Every picture the main window asks for exists at the size its layout expects.
TEST_P(BitmapSize, LoadsAtItsOwnSize) {
    const BitmapRow& row = GetParam();
    const QImage image = LoadBitmap(row.id);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), row.width);
    EXPECT_EQ(image.height(), row.height);
    // Holds for every row because LoadBitmap converts whatever format the PNG decodes to.
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
}

const BitmapRow kBitmaps[] = {
    {"background", IDB_MAIN_BACKGROUND, 800, 600},
    {"play", IDB_PLAY, 196, 24},
    {"stop", IDB_STOP, 196, 24},
    {"faster", IDB_FASTER, 196, 24},
    {"slower", IDB_SLOWER, 196, 24},
    {"exit", IDB_EXIT, 156, 38},
    {"hide", IDB_HIDE, 120, 30},
    {"pause", IDB_PAUSE, 196, 24},
    {"cardtools", IDB_CARD_TOOLS, 196, 24},
    {"soundon", IDB_SOUND_ON, 196, 24},
    {"soundoff", IDB_SOUND_OFF, 196, 24},
    {"listimages", IDB_LIST_IMAGES, 32, 16},
    {"frameoff", IDB_FRAME_RATE_OFF, 196, 24},
    {"bitoff", IDB_BIT_RATE_OFF, 196, 24},
    {"frameon", IDB_FRAME_RATE_ON, 196, 24},
    {"biton", IDB_BIT_RATE_ON, 196, 24},
    {"backup", IDB_BACKUP, 196, 24},
    {"turn", IDB_TURN, 196, 24},
    {"snapshot", IDB_SNAPSHOT, 196, 24},
    {"minutescale", IDB_MINUTE_SCALE, 602, 16},
    {"map", IDB_MAP_VIEWER, 196, 24},
    {"pageimages", IDB_PAGE_IMAGES, 64, 16},
};

INSTANTIATE_TEST_SUITE_P(Ids, BitmapSize, ::testing::ValuesIn(kBitmaps),
                         [](const auto& info) { return std::string(info.param.name); });

// The four frames of a strip must be told apart by the user: normal, hover, pressed and
// disabled each differ from the other three.
TEST(BitmapStrips, FourFramesAllDiffer) {
    for (const BitmapRow& row : kBitmaps) {
        // Keeps the 196-wide strips plus the exit and hide buttons, which have four frames at
        // other widths. The background, minute scale and list or page images are skipped.
        if (row.width != 196 && row.id != IDB_EXIT && row.id != IDB_HIDE) continue;
        const QImage strip = LoadBitmap(row.id);
        // Frames lie side by side: 196 / 4 = 49 pixels each, 156 / 4 = 39 for exit, 120 / 4 = 30
        // for hide.
        const int fw = strip.width() / 4;
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b)
                EXPECT_NE(strip.copy(a * fw, 0, fw, strip.height()), strip.copy(b * fw, 0, fw, strip.height()))
                    << row.name << " frames " << a << " and " << b;
    }
}

// On and off pictures of one button must look different.
TEST(BitmapStrips, OnAndOffPicturesDiffer) {
    const std::pair<int, int> pairs[] = {{IDB_FRAME_RATE_ON, IDB_FRAME_RATE_OFF},
                                         {IDB_BIT_RATE_ON, IDB_BIT_RATE_OFF},
                                         {IDB_SOUND_ON, IDB_SOUND_OFF},
                                         {IDB_PLAY, IDB_PAUSE}};
    // Two null images compare equal, so a pair with both pictures absent fails here too.
    for (auto [on, off] : pairs) EXPECT_NE(LoadBitmap(on), LoadBitmap(off)) << on << " / " << off;
}

TEST(Bitmaps, UnknownIdGivesNullImage) {
    EXPECT_TRUE(LoadBitmap(9999).isNull());
    EXPECT_TRUE(LoadBitmap(9999, QSize(10, 10)).isNull());
}

TEST(Bitmaps, StretchedToAskedSize) {
    const QImage scale = LoadBitmap(IDB_MINUTE_SCALE, QSize(300, 8));
    EXPECT_EQ(scale.size(), QSize(300, 8));
}

// The list images are keyed on the mask colour: their corners show it.
TEST(Bitmaps, ListImagesSitOnMaskColour) {
    const QImage images = LoadBitmap(IDB_LIST_IMAGES);
    // Opposite corners of each 16 x 16 image: x 0 to 15 is the first, 16 to 31 the second. The
    // comparison masks off the alpha byte that pixel() returns.
    for (QPoint corner : {QPoint(0, 0), QPoint(15, 15), QPoint(16, 0), QPoint(31, 15)})
        EXPECT_EQ(images.pixel(corner) & 0xFFFFFF, LIST_IMAGE_MASK_RGB) << corner.x() << "," << corner.y();
}

TEST(Icons, ProgramIconHasSmallAndLargeSizes) {
    App();
    const QIcon icon = LoadIcon(IDI_PROGRAM);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.actualSize(QSize(16, 16)), QSize(16, 16));
    EXPECT_EQ(icon.actualSize(QSize(64, 64)), QSize(64, 64));
    // A valid bitmap id is still no icon id.
    EXPECT_TRUE(LoadIcon(IDB_PLAY).isNull());
}

}  // namespace
