// Lays the player's controls out on the skinned background the way the main window
// places them and writes what the window shows to a PNG file. A developer's aid for
// judging the artwork in place; it shows made-up recordings.

#include "controls/CColorListCtrl.h"
#include "controls/CGridCtrl.h"
#include "controls/CMonthCalCtrlEx.h"
#include "controls/CPercentProgressCtrl.h"
#include "controls/CSkinButton.h"
#include "controls/CSkinDialog.h"
#include "res/Resources.h"

#include <QApplication>
#include <QLabel>
#include <QSlider>

#include <cstdio>

using namespace vistrel::res;

namespace {

const ColorRef kWhite = MakeColorRef(255, 255, 255);
const ColorRef kGreen = MakeColorRef(0, 255, 0);
const ColorRef kRed = MakeColorRef(255, 0, 0);
const ColorRef kHeader = MakeColorRef(79, 49, 11);

// Fills a two-row grid: headings 00 to 23 above one coloured cell per hour, with the row titles in
// column 0. W is the width of the whole window, not of the grid, so the column widths worked out
// here have to agree with the geometry main gives the grid.
void SetUpHourGrid(CGridCtrl& grid, int W) {
    grid.SetRowCount(2);
    grid.SetColumnCount(25);
    grid.SetFixedRowCount(1);
    grid.SetFixedColumnCount(1);
    grid.SetGridLines(CGridCtrl::GVL_BOTH);
    grid.EnableSelection(false);
    grid.SetItemText(0, 0, "HOURS");
    grid.SetItemText(1, 0, "DATA");
    for (int c = 0; c < 25; ++c)
        for (int r = 0; r < 2; ++r) {
            if (r == 0 || c == 0) {
                grid.SetItemBkColour(r, c, kHeader);
                grid.SetItemFgColour(r, c, kWhite);
            }
        }
    for (int c = 1; c <= 24; ++c) {
        grid.SetItemText(0, c, QString::asprintf("%02d", c - 1));
        grid.SetItemBkColour(1, c, c >= 8 && c <= 11 ? kGreen : (c == 9 ? kRed : kWhite));
    }
    // Column c is headed c - 1, so column 10 is the hour 09. This has to come after the loop,
    // which paints columns 8 to 11 green.
    grid.SetItemBkColour(1, 10, kRed);
    grid.SetRowHeight(0, 19);
    grid.SetRowHeight(1, 19);
    grid.SetColumnWidth(0, 45);
    const int A = W - 295;
    // Integer division leaves A % 24 pixels over, and the last columns take one each so that the
    // widths add up to A exactly. At W = 1024, A is 729: columns 1 to 15 get 30 and columns 16 to
    // 24 get 31. With the 45 of column 0 that makes W - 250, four less than the grid's own width.
    for (int c = 1; c <= 24; ++c) grid.SetColumnWidth(c, A / 24 + (c > 24 - A % 24 ? 1 : 0));
    grid.SetMarkCell(1, 10);
}

// One row of 60 cells, where the column index is the minute itself because there is no title
// column. Only every fifth cell carries a number, in a 9-pixel font, as a cell is about 12 pixels
// wide in the default window.
void SetUpMinuteGrid(CGridCtrl& grid, int W) {
    grid.SetRowCount(1);
    grid.SetColumnCount(60);
    grid.SetGridLines(CGridCtrl::GVL_BOTH);
    grid.EnableSelection(false);
    QFont font("Liberation Sans");
    font.setPixelSize(9);
    const int B = W - 290;
    for (int c = 0; c < 60; ++c) {
        if (c % 5 == 0) {
            grid.SetItemText(0, c, QString::asprintf("%02d", c));
            grid.SetItemFont(0, c, font);
        }
        grid.SetItemBkColour(0, c, c < 12 ? kWhite : (c < 40 ? kGreen : (c < 47 ? kRed : kWhite)));
        // Same sharing out of the remainder as in the hour grid: at W = 1024, B is 734, so columns
        // 0 to 45 get 12 and columns 46 to 59 get 13, which fills the grid's full width.
        grid.SetColumnWidth(c, B / 60 + (c >= 60 - B % 60 ? 1 : 0));
    }
    grid.SetRowHeight(0, 15);
}

}  // namespace

// Returns 0 when the picture was written, 1 when saving failed and 2 when no output path was
// given.
int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so the variable must be set
    // before that. A value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: vistrel_controls_preview <out.png> [width height]\n");
        return 2;
    }
    // Width and height count only as a pair; with just one of them given, both defaults apply.
    const int W = argc >= 4 ? std::atoi(argv[2]) : 1024;
    const int H = argc >= 4 ? std::atoi(argv[3]) : 768;

    // The dialog lives on the stack and owns the widgets created below with it as parent, so none
    // of them is deleted by hand.
    CSkinDialog dialog(100);
    dialog.SetBackgroundBitmap(IDB_MAIN_BACKGROUND);
    dialog.setGeometry(0, 0, W, H);

    auto* pane = new QWidget(&dialog);
    // A plain child widget does not paint its palette's background unless this is switched on.
    pane->setAutoFillBackground(true);
    pane->setPalette(QPalette(Qt::black));
    pane->setGeometry(15, 15, W - 235, H - 178);

    auto* list = new CColorListCtrl(&dialog);
    list->setGeometry(W - 218, 47, 204, H - 324);
    const char* titles[] = {"ID", "StartTime", "EndTime", "TotalRecTime"};
    const int widths[] = {50, 130, 130, 130};
    for (int i = 0; i < 4; ++i) list->InsertColumn(i, titles[i], widths[i]);
    // Columns 4 to 7 have no title and no width, and the sample rows put no text in them.
    for (int i = 4; i < 8; ++i) list->InsertColumn(i, QString(), 0);
    list->SetSmallImages(LoadBitmap(IDB_LIST_IMAGES), LIST_IMAGE_MASK_RGB);
    list->InitHeader();
    const char* rows[][4] = {{"0", "2009-12-29 08:02:11", "2009-12-29 11:47:40", "03:45:29"},
                             {"1", "2009-12-29 09:14:05", "2009-12-29 09:20:31", "00:06:26"},
                             {"2", "2009-12-29 10:40:00", "2009-12-29 10:46:12", "00:06:12"}};
    for (int r = 0; r < 3; ++r) {
        list->InsertItem(r, QString(), r == 0 ? 0 : 1);
        for (int c = 0; c < 4; ++c) list->SetItemText(r, c, rows[r][c]);
    }

    auto* progress = new CPercentProgressCtrl(&dialog);
    progress->setGeometry(W - 218, H - 280, 204, 18);
    progress->SetBarColor(0x275165);
    progress->SetBarTextColor(0xFFFFFF);

    auto* calendar = new CMonthCalCtrlEx(&dialog);
    calendar->setGeometry(W - 218, H - 260, 204, 133);
    calendar->SetCurSel(QDateTime(QDate(2009, 12, 29), QTime(0, 0)), true);
    calendar->MarkDay(QDate(2009, 12, 28));
    calendar->MarkDay(QDate(2009, 12, 29));

    auto* hours = new CGridCtrl(&dialog);
    hours->setGeometry(17, H - 109, W - 246, 42);
    SetUpHourGrid(*hours, W);
    auto* minutes = new CGridCtrl(&dialog);
    minutes->setGeometry(60, H - 130, W - 290, 19);
    SetUpMinuteGrid(*minutes, W);

    // The minute scale above the minute grid, stretched from its 602 x 16 picture.
    auto* scale = new QLabel(&dialog);
    // Shares its left edge and width with the minute grid, so the stretched picture stays in line
    // with the cells at any window width.
    scale->setGeometry(60, H - 150, W - 290, 16);
    scale->setScaledContents(true);
    scale->setPixmap(QPixmap::fromImage(LoadBitmap(IDB_MINUTE_SCALE, QSize(602, 16))));

    auto* slider = new QSlider(Qt::Horizontal, &dialog);
    slider->setGeometry(14, H - 60, W - 243, 25);
    slider->setAutoFillBackground(true);
    slider->setPalette(QPalette(QColor(148, 125, 79)));
    slider->setRange(0, 1000);
    slider->setValue(420);

    struct Place {
        int bitmap, x, y;
    };
    // Top left corners, measured from the right and bottom edges so they follow the window size.
    // Apart from the last two, the buttons sit in columns 50 pixels apart and rows 27 apart.
    const Place buttons[] = {
        {IDB_PLAY, W - 215, H - 120},       {IDB_STOP, W - 165, H - 120},      {IDB_FASTER, W - 115, H - 120},
        {IDB_SLOWER, W - 65, H - 120},      {IDB_CARD_TOOLS, W - 215, H - 93}, {IDB_FRAME_RATE_OFF, W - 165, H - 93},
        {IDB_BIT_RATE_ON, W - 115, H - 93}, {IDB_SOUND_OFF, W - 65, H - 93},   {IDB_BACKUP, W - 215, H - 66},
        {IDB_SNAPSHOT, W - 165, H - 66},    {IDB_TURN, W - 115, H - 66},       {IDB_MAP_VIEWER, W - 215, H - 39},
        {IDB_HIDE, W - 85, H - 43},         {IDB_EXIT, W - 55, H - 55},
    };
    for (const Place& place : buttons) {
        auto* button = new CSkinButton(CSkinButton::Kind::Push, &dialog);
        button->move(place.x, place.y);
        button->SetSkinBitmap(place.bitmap);
    }

    dialog.show();
    progress->SetPos(37);
    // Handles the events queued by showing the dialog and moving the bar before the picture is
    // taken.
    app.processEvents();
    // The format is named, so the file is a PNG whatever its suffix.
    if (!dialog.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
