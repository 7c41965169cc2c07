// End to end: the main window plays a fixture ring from a folder declared as a removable card,
// with the real engine, Qt's offscreen platform and SDL's disk sound driver.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSlider>

#include <filesystem>
#include <fstream>

#include "CMainDlg.h"
#include "MainTestDoubles.h"
#include "PlaybackTestSupport.h"
#include "TestApp.h"
#include "controls/CColorListCtrl.h"
#include "controls/CSkinButton.h"
#include "dialog/CBackUpDlg.h"
#include "pane/CChildDlg.h"
#include "platform/FakeVolumeService.h"
#include "platform/MessageBox.h"
#include "platform/NetworkState.h"
#include "settings/AppSettings.h"
#include "testsupport/TempDir.h"
#include "utility/CUtilityDlg.h"

namespace fs = std::filesystem;

namespace {

class MainWindowPlayback : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", sound.File("out.raw").c_str(), 1);
        TestApp();
        theSettings.m_strImageSavePath = shots.Path() + "/";
        MainDlgServices services = ProductionServices();
        services.tray = doubles.tray;
        services.clock = doubles.clock;
        services.gps = doubles.gps;
        services.fileChooser = doubles.chooser;
        services.onStatusTick = [this](IPlayback&) { ++ticks; };
        dlg = std::make_unique<CMainDlg>(std::move(services));
        dlg->OnInitDialog();
        ShowAndWait(*dlg);
    }
    void TearDown() override { dlg.reset(); }

    testsupport::TempDir sound{"mainwin-sound"};
    testsupport::TempDir shots{"mainwin-e2e-shots"};
    platform::FakeNetworkState network{false};
    platform::ScopedNetworkState networkInPlace{network};
    TestServices doubles;
    int ticks = 0;
    std::unique_ptr<CMainDlg> dlg;
};

TEST_F(MainWindowPlayback, PlaysTheCardSeeksSnapshotsAndStops) {
    testsupport::TempDir card("mainwin-card");
    fs::create_directories(card.File("Records"));
    PlaybackRing ring;
    std::string error;
    ASSERT_TRUE(ring.Make(card.File("Records"), 12, &error)) << error;
    platform::FakeVolumeService volumes;
    volumes.Declare(card.Path(), platform::VolumeType::Removable, 1ull << 30, 1ull << 30);
    platform::ScopedVolumeService volumesInPlace(volumes);

    dlg->OpenFromCard();
    ASSERT_NE(dlg->Engine(), nullptr);
    EXPECT_EQ(fs::path(dlg->RecPath()).parent_path(), fs::path(card.File("Records")));
    EXPECT_EQ(dlg->ButtonPicture(CMainDlg::IDC_PLAY), 158);
    const int start = dlg->Slider()->value();
    PumpUntil([&] { return dlg->Pane()->FramesShown() > 10 && ticks >= 2 && dlg->Slider()->value() != start; },
              "pictures, status ticks and a moving slider");
    EXPECT_TRUE(dlg->Engine()->IsRunning());
    ASSERT_FALSE(doubles.gps->lines.empty());
    EXPECT_EQ(doubles.gps->lines.back().rfind("$GP", 0), 0u)
        << "the GPS line reaches the reader: " << doubles.gps->lines.back();

    // The segment scan fills the browser's list; the card tools get the card's root; the backup
    // button shows the job's window.
    PumpUntil([&] { return dlg->RecordsList()->topLevelItemCount() > 0; }, "the scan's rows in the list");
    dlg->OnCardTools();
    EXPECT_EQ(dlg->UtilityDlg()->m_pageFormat.CardRoot(), fs::path(card.Path()));
    EXPECT_EQ(theSettings.m_strCFPath, card.Path());
    dlg->OnBackup();
    PumpUntil(
        [&] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (dynamic_cast<CBackUpDlg*>(window) && window->isVisible()) return true;
            return false;
        },
        "the backup window shown");
    {
        // The window playing with the card tools over it, for a person to look at.
        const QImage main = dlg->grab().toImage();
        const QImage tools = dlg->UtilityDlg()->grab().toImage();
        QImage both(main.width() + tools.width(), std::max(main.height(), tools.height()), QImage::Format_RGB32);
        both.fill(Qt::black);
        QPainter painter(&both);
        painter.drawImage(0, 0, main);
        painter.drawImage(main.width(), 0, tools);
        painter.end();
        both.save(QStringLiteral(VISTREL_BINARY_DIR "/mainwin-playing-cardtools.png"));
    }

    // A seek by the user: the slider lands near where it was dropped.
    dlg->Slider()->triggerAction(QAbstractSlider::SliderMove);
    dlg->Slider()->setSliderPosition(800);
    PumpUntil([&] { return dlg->Slider()->value() >= 760 && dlg->Slider()->value() <= 900; }, "the slider at the seek");

    platform::ScriptedBoxAnswerer boxes;
    doubles.clock->now = 1786184130;
    PumpUntil([&] { return dlg->Pane()->FramesShown() > 20; }, "a picture after the seek");
    dlg->OnSnapshot();
    ASSERT_EQ(boxes.Asked().size(), 1u);
    EXPECT_EQ(boxes.Asked()[0].text, "Snapshot successful");
    const QImage shot(QString::fromStdString(shots.File("QuenloImage-2026-08-08-10-15-30.jpg")));
    EXPECT_FALSE(shot.isNull()) << "the snapshot reads back";

    dlg->OnStop();
    EXPECT_EQ(dlg->Engine(), nullptr);
    EXPECT_EQ(dlg->ButtonPicture(CMainDlg::IDC_PLAY), 152);
    EXPECT_TRUE(dlg->RecPath().empty());
}

TEST_F(MainWindowPlayback, ADamagedRingShowsWhyAndTheStoppedState) {
    testsupport::TempDir folder("mainwin-damaged");
    std::ofstream(folder.File("00010001.rec"), std::ios::binary) << std::string(3 * 8224, '\x5A');
    doubles.chooser->answer = folder.File("00010001.rec");
    platform::ScriptedBoxAnswerer boxes;
    dlg->OpenFromDisk();
    ASSERT_EQ(boxes.Asked().size(), 1u);
    EXPECT_EQ(boxes.Asked()[0].text.rfind("The recording could not be opened: ", 0), 0u) << boxes.Asked()[0].text;
    EXPECT_GT(boxes.Asked()[0].text.size(), std::string("The recording could not be opened: ").size());
    EXPECT_EQ(dlg->Engine(), nullptr);
    EXPECT_EQ(dlg->ButtonPicture(CMainDlg::IDC_PLAY), 152);
    EXPECT_FALSE(dlg->Button(CMainDlg::IDC_STOP)->isEnabled());
}

}  // namespace
