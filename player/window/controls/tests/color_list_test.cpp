/*
 * Checks the list control's header and rows on a real list inside a parent widget. The header
 * tests share one fixture and one order of calls: insert columns, call InitHeader, show the
 * parent, grab the header, then compare pixels inside a section's rectangle. InitHeader follows
 * the inserts because it gives the custom look to the columns present at that moment. The row test
 * shows no window and reads its data back through the list's own getters.
 */
#include "CColorListCtrl.h"
#include "qttest/TestApp.h"

#include <gtest/gtest.h>

using namespace qttest;

namespace {

const QRgb kFill = qRgb(101, 81, 39);

// The limit is 200 in every channel instead of exactly 255, so light pixels at smoothed glyph
// edges count too, while the fill (101, 81, 39) stays far below it.
bool IsWhitish(QRgb p) { return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200; }

int CountWhite(const QImage& image, const QRect& area) {
    int n = 0;
    // QRect's bottom() and right() are the last pixels inside the rectangle, so both loops include
    // them.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += IsWhitish(image.pixel(x, y));
    return n;
}

struct ListFixture {
    // The parent owns the list and deletes it, so the plain list pointer needs no cleanup.
    QWidget parent;
    CColorListCtrl* list;
    ListFixture() {
        list = new CColorListCtrl(&parent);
        list->setGeometry(0, 0, 204, 200);
        parent.resize(204, 200);
    }
    // Uses viewport positions, which already allow for scrolling and so match the pixels of a
    // header grab. The rectangle spans the full header height.
    QRect Section(int column) const {
        CColorHeaderCtrl& h = list->Header();
        return QRect(h.sectionViewportPosition(column), 0, h.sectionSize(column), h.height());
    }
    QImage HeaderImage() { return Grab(*list->header()); }
};

// Owner-drawn items: the fill colour inside a one-pixel black frame and white text.
TEST(ColorListHeader, ItemsDrawnInFillColourWithFrameAndWhiteText) {
    // Stays ahead of the fixture, because Qt cannot build a widget before the application object
    // exists.
    TestApp();
    ListFixture f;
    f.list->InsertColumn(0, QStringLiteral("ID"), 50);
    f.list->InsertColumn(1, QStringLiteral("StartTime"), 130);
    f.list->InitHeader();
    ShowAndWait(f.parent);
    const QImage image = f.HeaderImage();
    const QRect s1 = f.Section(1);
    EXPECT_EQ(Rgb(image.pixel(s1.left(), s1.center().y())), 0u);  // frame
    EXPECT_EQ(Rgb(image.pixel(s1.left() + 1, 1)), Rgb(kFill));    // fill
    // Two pixels short of the right edge lies inside the frame line and beyond the end of this
    // short title, so plain fill is expected.
    EXPECT_EQ(Rgb(image.pixel(s1.right() - 2, s1.center().y())), Rgb(kFill));
    EXPECT_GT(CountWhite(image, s1), 10);
    // The text starts 3 pixels in from the left.
    EXPECT_EQ(CountWhite(image, QRect(s1.left(), 0, 3, s1.height())), 0);
    EXPECT_EQ(f.list->Header().GetTextColor(), MakeColorRef(255, 255, 255));
    EXPECT_DOUBLE_EQ(f.list->header()->font().pointSizeF(), 14.0);
}

// Four titled columns and four hidden ones of width 0: the header looks exactly as with
// the four alone.
TEST(ColorListHeader, HiddenColumnsDrawNothing) {
    TestApp();
    const char* titles[] = {"ID",
                            "StartTime",
                            "EndTime",
                            "TotalRecTime",
                            "StartFileInfoIndex",
                            "StartUnitIndex",
                            "EndFileInfoIndex",
                            "EndUnitIndex"};
    QImage images[2];
    for (int columns : {8, 4}) {
        ListFixture f;
        f.list->setGeometry(0, 0, 300, 200);
        f.parent.resize(300, 200);
        for (int i = 0; i < columns; ++i) f.list->InsertColumn(i, QString::fromLatin1(titles[i]), i < 4 ? 50 : 0);
        f.list->InitHeader();
        ShowAndWait(f.parent);
        for (int i = 0; i < columns; ++i) EXPECT_EQ(f.list->Header().sectionSize(i), i < 4 ? 50 : 0) << i;
        // The comparison is 0 for the run with eight columns and 1 for the run with four, so each
        // run fills its own slot.
        images[columns == 4] = f.HeaderImage();
    }
    EXPECT_EQ(images[0], images[1]);
}

// A title longer than its column is cut at the column's right edge.
TEST(ColorListHeader, LongTitleCutAtRightEdge) {
    TestApp();
    ListFixture f;
    f.list->InsertColumn(0, QStringLiteral("TotalRecTimeTotalRecTime"), 40);
    // The neighbour has an empty title, so white pixels in its section could only have spilled
    // over from column 0.
    f.list->InsertColumn(1, QString(), 100);
    f.list->InitHeader();
    ShowAndWait(f.parent);
    const QImage image = f.HeaderImage();
    EXPECT_GT(CountWhite(image, f.Section(0)), 10);
    EXPECT_EQ(CountWhite(image, f.Section(1)), 0);
}

// Columns added after the header was set up keep the standard look.
TEST(ColorListHeader, ColumnsAddedLaterKeepStandardLook) {
    TestApp();
    ListFixture f;
    f.list->InsertColumn(0, QStringLiteral("ID"), 60);
    f.list->InitHeader();
    // The insert has to come after InitHeader, since that order is what leaves this column without
    // owner drawing.
    f.list->InsertColumn(1, QStringLiteral("Later"), 80);
    ShowAndWait(f.parent);
    EXPECT_TRUE(f.list->Header().IsOwnerDraw(0));
    EXPECT_FALSE(f.list->Header().IsOwnerDraw(1));
    const QImage image = f.HeaderImage();
    const QRect s1 = f.Section(1);
    EXPECT_NE(Rgb(image.pixel(s1.center().x(), 2)), Rgb(kFill));
}

// A language change replaces the titles; they keep the font and colours.
TEST(ColorListHeader, NewTitlesKeepLook) {
    TestApp();
    ListFixture f;
    f.list->InsertColumn(0, QStringLiteral("StartTime"), 150);
    f.list->InitHeader();
    ShowAndWait(f.parent);
    const QImage before = f.HeaderImage();
    f.list->SetColumnTitle(0, QStringLiteral("\u5F00\u59CB\u65F6\u95F4"));
    // Lets a repaint queued by the new title run before the second grab.
    QApplication::processEvents();
    const QImage after = f.HeaderImage();
    EXPECT_NE(before, after);
    EXPECT_TRUE(f.list->Header().IsOwnerDraw(0));
    EXPECT_EQ(Rgb(after.pixel(f.Section(0).right() - 2, 2)), Rgb(kFill));
    EXPECT_GT(CountWhite(after, f.Section(0)), 10);
}

TEST(ColorListRows, RowsCarryTextsAndImages) {
    TestApp();
    ListFixture f;
    for (int i = 0; i < 8; ++i) f.list->InsertColumn(i, QString::number(i), 40);
    // At 32 x 16 the strip holds two images of 16 pixels each. The red pixel at x = 20 falls in
    // the second one, at its own x = 4.
    QImage strip(32, 16, QImage::Format_RGB32);
    strip.fill(qRgb(101, 81, 39));
    strip.setPixel(20, 8, qRgb(255, 0, 0));
    f.list->SetSmallImages(strip, qRgb(101, 81, 39));
    EXPECT_EQ(f.list->SmallImageCount(), 2);
    // Inserting at the current count appends, and the call returns the new row's index, first 0
    // and then 1.
    EXPECT_EQ(f.list->InsertItem(f.list->GetItemCount(), QString(), 0), 0);
    EXPECT_EQ(f.list->InsertItem(f.list->GetItemCount(), QString(), 1), 1);
    EXPECT_TRUE(f.list->SetItemText(1, 5, QStringLiteral("17")));
    // Row 2 and, below, column 8 are each one past the last index, and both are refused with
    // false.
    EXPECT_FALSE(f.list->SetItemText(2, 0, QStringLiteral("x")));
    EXPECT_FALSE(f.list->SetItemText(1, 8, QStringLiteral("x")));
    EXPECT_EQ(f.list->GetItemText(1, 5), QStringLiteral("17"));
    EXPECT_EQ(f.list->GetItemImage(1), 1);
    // With no row selected the answer is -1, which keeps it apart from row 0.
    EXPECT_EQ(f.list->GetFirstSelectedItem(), -1);
    f.list->topLevelItem(1)->setSelected(true);
    EXPECT_EQ(f.list->GetFirstSelectedItem(), 1);
    f.list->DeleteAllItems();
    EXPECT_EQ(f.list->GetItemCount(), 0);
}

}  // namespace
