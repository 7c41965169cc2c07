// End to end: the main window plays a fixture ring from a folder declared as a removable card,
// with the real engine, Qt's offscreen platform and SDL's disk sound driver.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSlider>

#include <QTest>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "CMainDlg.h"
#include "MainTestDoubles.h"
#include "PlaybackTestSupport.h"
#include "Viewer/GISViewerFrame.h"
#include "controls/CColorListCtrl.h"
#include "controls/CSkinButton.h"
#include "dialog/CBackUpDlg.h"
#include "pane/CChildDlg.h"
#include "platform/FakeVolumeService.h"
#include "platform/MessageBox.h"
#include "platform/NetworkState.h"
#include "qttest/TestApp.h"
#include "recfixture/NmeaTestLines.h"
#include "settings/AppSettings.h"
#include "testsupport/TempDir.h"
#include "testsupport/Watchdog.h"
#include "utility/CUtilityDlg.h"

using namespace qttest;

using namespace enginetest;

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
        services.fileChooser = doubles.chooser;
        ReplaceServices(services);
        dlg = std::make_unique<CMainDlg>(std::move(services));
        dlg->OnInitDialog();
        ShowAndWait(*dlg);
    }
    void TearDown() override { dlg.reset(); }
    // The GPS reader and the status tick's work are doubles here.
    virtual void ReplaceServices(MainDlgServices& services) {
        services.gps = doubles.gps;
        services.onStatusTick = [this](IPlayback&) { ++ticks; };
    }

    // Before the window: a test never meets the machine's volumes, and never hangs the run.
    testsupport::Watchdog watchdog{"main window playback test", std::chrono::seconds(300)};
    testsupport::TempDir sound{"mainwin-sound"};
    testsupport::TempDir shots{"mainwin-e2e-shots"};
    platform::FakeNetworkState network{false};
    platform::ScopedNetworkState networkInPlace{network};
    platform::FakeVolumeService volumes;
    platform::ScopedVolumeService volumesInPlace{volumes};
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
    volumes.Declare(card.Path(), platform::VolumeType::Removable, 1ull << 30, 1ull << 30);

    dlg->OpenFromCard();
    ASSERT_NE(dlg->Engine(), nullptr);
    EXPECT_EQ(fs::path(dlg->RecPath()).parent_path(), fs::path(card.File("Records")));
    EXPECT_EQ(dlg->ButtonPicture(CMainDlg::IDC_PLAY), 158);
    const int start = dlg->Slider()->value();
    PumpUntil([&] { return dlg->Pane()->FramesShown() > 10 && ticks >= 2 && dlg->Slider()->value() != start; },
              "pictures, status ticks and a moving slider");
    // The reader runs ahead of the pictures shown: on a loaded machine it may have read this short
    // recording to its end and be held there while its pictures are still being shown.
    const PlaybackState state = dlg->Engine()->GetPlaybackState();
    EXPECT_TRUE(state == PlaybackState::Playing || state == PlaybackState::HeldAtEnd) << static_cast<int>(state);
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

// ---- A recording that does not open ----

struct OpenFailureRow {
    const char* name;
    // Writes the recording into the folder; returns the file to choose.
    std::string (*make)(const std::string& folder);
    const char* box;  // "<file>" stands for the chosen file
};
void PrintTo(const OpenFailureRow& row, std::ostream* os) { *os << row.name; }

// One ring file: every block damaged but block 3, the one valid block of the recorded range.
std::string OneValidBlockAmongDamage(const std::string& folder) {
    recfixture::RecFixtureSpec spec;
    spec.folder = folder;
    spec.fileCount = 1;
    spec.blocksPerFile = 16;
    spec.recordedBlocks = 16;
    spec.video.assign(4096, 0x11);
    for (int block = 0; block < spec.blocksPerFile; ++block)
        if (block != 3) spec.blockDamage.push_back({0, block, recfixture::BlockDamageKind::Garbage});
    const recfixture::RecFixtureResult ring = recfixture::WriteRecRing(spec);
    EXPECT_TRUE(ring.ok) << ring.error;
    return ring.paths.empty() ? std::string() : ring.paths[0];
}

// A ring of one file of two blocks, both recorded.
std::string TwoBlockRecording(const std::string& folder) {
    recfixture::RecFixtureSpec spec;
    spec.folder = folder;
    spec.fileCount = 1;
    spec.blocksPerFile = 2;
    spec.recordedBlocks = 2;
    const recfixture::RecFixtureResult ring = recfixture::WriteRecRing(spec);
    EXPECT_TRUE(ring.ok) << ring.error;
    EXPECT_GT(ring.videoBlocks, 0);
    return ring.paths.empty() ? std::string() : ring.paths[0];
}

class OpenFailures : public MainWindowPlayback, public ::testing::WithParamInterface<OpenFailureRow> {};

TEST_P(OpenFailures, TheBoxGivesTheEnginesReasonAndPlaceAndPlaybackStops) {
    testsupport::TempDir folder("mainwin-openfail");
    const std::string chosen = GetParam().make(folder.Path());
    doubles.chooser->answer = chosen;
    platform::ScriptedBoxAnswerer boxes;
    dlg->OpenFromDisk();
    ASSERT_EQ(boxes.Asked().size(), 1u);
    std::string box = GetParam().box;
    box.replace(box.find("<file>"), 6, chosen);
    EXPECT_EQ(boxes.Asked()[0].text, box);
    EXPECT_EQ(dlg->Engine(), nullptr);
    EXPECT_EQ(dlg->ButtonPicture(CMainDlg::IDC_PLAY), 152);
    EXPECT_FALSE(dlg->Button(CMainDlg::IDC_STOP)->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenFailures,
    ::testing::Values(
        OpenFailureRow{"missing_file", [](const std::string& folder) { return folder + "/00010001.rec"; },
                       "The recording could not be opened: a file of the recording cannot be found or opened\n"
                       "File: <file>"},
        OpenFailureRow{"no_recorded_block",
                       [](const std::string& folder) {
                           const std::string path = folder + "/00010001.rec";
                           std::ofstream(path, std::ios::binary) << std::string(3 * 8224, '\x5A');
                           return path;
                       },
                       "The recording could not be opened: no file of the recording holds a recorded block\n"
                       "File: <file>"},
        OpenFailureRow{"damaged_range", OneValidBlockAmongDamage,
                       "The recording could not be opened: the recorded range is damaged\n"
                       "File: <file>, block 3"},
        OpenFailureRow{"nothing_to_play", WriteRingWithoutPicture,
                       "The recording could not be opened: the recording holds no picture to play\n"
                       "File: <file>, block 0"},
        // Two recorded blocks of video, the second picture's start not among them: no picture
        // ends in the range.
        OpenFailureRow{"two_block_recording_without_a_whole_picture", TwoBlockRecording,
                       "The recording could not be opened: the recording holds no picture to play\n"
                       "File: <file>, block 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The map viewer fed by playback ----

// A point of the map in world units (1e-5 degree).
struct WorldPoint {
    int x = 0;
    int y = 0;
};

// Two roads of a generated map that cross at (120.05 E, 23.05 N), both wider than the track at
// the viewer's first zoom level: an east-west road and a north-south one.
constexpr WorldPoint kCrossing{12005000, 2305000};
constexpr const char* kRoads = R"(grid 1200 230 1201 231
road class=1 a=8 b=4 label=0 name="East Road" 12003000,2305000 12007000,2305000
road class=3 a=8 b=4 label=0 name="North Road" 12005000,2303000 12005000,2307000
)";
constexpr int kStep = 80;  // world units a second: about 30 pixels at the viewer's first zoom level

// The vehicle second by second: seven seconds east along the east-west road up to the crossing,
// a second standing there, seven seconds north along the other road, then standing at its end.
std::vector<WorldPoint> Way(int seconds) {
    std::vector<WorldPoint> way;
    for (int s = 0; s < seconds; ++s) {
        if (s <= 7)
            way.push_back({kCrossing.x - (7 - s) * kStep, kCrossing.y});
        else
            way.push_back({kCrossing.x, kCrossing.y + std::min(s - 8, 7) * kStep});
    }
    return way;
}

// An RMC sentence with a fix at `p` (degrees and minutes, as the recorder writes them).
std::string RmcAt(WorldPoint p, std::int64_t utc, double course) {
    const std::time_t t = static_cast<std::time_t>(utc);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char body[160];
    std::snprintf(body, sizeof body, "GPRMC,%02d%02d%02d.000,A,%02d%07.4f,N,%03d%07.4f,E,15.55,%.2f,%02d%02d%02d,,,A",
                  tm.tm_hour, tm.tm_min, tm.tm_sec, p.y / 100000, (p.y % 100000) * 0.0006, p.x / 100000,
                  (p.x % 100000) * 0.0006, course, tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100);
    return recfixture::NmeaSentence(body);
}

// A world point as the viewer gets it: the degrees of the sentence in single precision,
// truncated to units.
WorldPoint Fed(WorldPoint p) {
    auto units = [](int v) {
        const double degrees = v / 100000 + (v % 100000) * 0.0006 / 60.0;
        return int(std::trunc(double(float(degrees)) * 100000.0));
    };
    return {units(p.x), units(p.y)};
}

// The real GPS reader and map feed of the program; the viewer opens on the test's map folder
// instead of the "Map" folder beside the program.
class MapViewerPlayback : public MainWindowPlayback {
protected:
    void ReplaceServices(MainDlgServices& services) override {
        auto feed = services.onStatusTick;
        services.onStatusTick = [this, feed](IPlayback& engine) {
            ++ticks;
            feed(engine);
        };
        services.openMapViewer = [this](QWidget* owner) { CGISViewerFrame().OpenViewFrame(owner, map.Path().c_str()); };
    }
    testsupport::TempDir map{"mainwin-map"};
};

TEST_F(MapViewerPlayback, TheTrackFollowsTheRoadsAsTheRecordingPlays) {
    std::ofstream(map.File("roads.txt")) << kRoads;
    const std::string tool = MAPFOLDER_TOOL;
    ASSERT_EQ(std::system((tool + " map '" + map.File("roads.txt") + "' '" + map.Path() + "' && " + tool + " color '" +
                           map.Path() + "'")
                              .c_str()),
              0);

    // The map button opens the viewer before anything plays.
    QTest::mouseClick(dlg->Button(CMainDlg::IDC_MAP_VIEWER), Qt::LeftButton);
    QWidget* viewer = CGISViewerFrame().GetViewFrameHandle();
    ASSERT_NE(viewer, nullptr);

    constexpr int kSeconds = 20;
    const std::vector<WorldPoint> way = Way(kSeconds);
    testsupport::TempDir records("mainwin-map-rec");
    PlaybackRing ring;
    for (int s = 0; s < kSeconds; ++s)
        ring.nmeaLines.push_back(RmcAt(way[size_t(s)], ring.startTime + s, s < 8 ? 90.0 : 0.0));
    std::string error;
    ASSERT_TRUE(ring.Make(records.Path(), kSeconds, &error)) << error;
    doubles.chooser->answer = ring.chosen;
    dlg->OpenFromDisk();
    ASSERT_NE(dlg->Engine(), nullptr);

    // Until a status tick has fed a second in which the vehicle stands at the end of its way.
    PumpUntil([&] { return dlg->Engine()->FrameTime() >= ring.startTime + 16; }, "playback past the last move");
    const int ticksThere = ticks;
    PumpUntil([&] { return ticks >= ticksThere + 2; }, "two more status ticks");
    dlg->OnStop();
    ASSERT_EQ(dlg->Engine(), nullptr);

    // The viewer's own screenshot (P) is the picture the window shows.
    QTest::keyClick(viewer, Qt::Key_P);
    const std::vector<std::string> shots = testsupport::ListNames(map / "Screenshot");
    ASSERT_EQ(shots.size(), 1u);
    QImage picture(QString::fromStdString((map / "Screenshot" / shots[0]).string()));
    ASSERT_FALSE(picture.isNull());
    picture = picture.convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(picture, viewer->grab().toImage().convertToFormat(QImage::Format_RGB32));
    picture.save(QString::fromStdString(map.File("viewer-track.png")));
    picture.save(QStringLiteral(VISTREL_BINARY_DIR "/mainwin-mapviewer-track.png"));

    // Where the viewer puts a world point: the view follows the vehicle, so its last position is
    // the picture's centre, at the first zoom level's 37 pixels to 100 units; fed positions are
    // single-precision degrees.
    const WorldPoint end = Fed(way.back());
    const QPoint centre(picture.width() / 2, picture.height() / 2);
    auto at = [&](WorldPoint p) {
        return centre +
               QPoint(int(std::trunc((p.x - end.x) * 37.0 / 100)), -int(std::trunc((p.y - end.y) * 37.0 / 100)));
    };
    auto rgb = [&](QPoint p) { return picture.pixel(p) & 0xFFFFFFu; };
    const QRgb trackColour = qRgb(209, 117, 0) & 0xFFFFFFu;

    // Every fed position from the fourth second on lies on the track, and the track runs between
    // them (the first seconds lie under the start pin, the last ones under the vehicle's arrow).
    std::vector<QPoint> path;
    for (size_t s = 3; s + 1 < way.size(); ++s) {
        const QPoint a = at(Fed(way[s])), b = at(Fed(way[s + 1]));
        const int steps = std::max({std::abs(b.x() - a.x()), std::abs(b.y() - a.y()), 1});
        for (int k = 0; k < steps; k += 3) path.push_back(a + (b - a) * k / steps);
    }
    int probed = 0;
    for (const QPoint& p : path) {
        if ((p - centre).manhattanLength() < 30) continue;
        ++probed;
        EXPECT_EQ(rgb(p), trackColour) << "track at " << p.x() << "," << p.y();
    }
    EXPECT_GT(probed, 100);

    // Across the track the road shows on both sides as it does where no track runs: the track
    // lies inside the road. The road east of the crossing and north of the end has no track.
    auto across = [&](QPoint p, QPoint side, int d) { return rgb(p + side * d); };
    const QPoint eastRoad = at(Fed({kCrossing.x + 600, kCrossing.y}));
    const QPoint northRoad = at(Fed({kCrossing.x, way.back().y + 540}));
    EXPECT_EQ(rgb(eastRoad), rgb(eastRoad + QPoint(0, 4))) << "the east-west road is wider than the track";
    EXPECT_NE(rgb(eastRoad), rgb(eastRoad + QPoint(0, 12))) << "the map's ground beside the road";
    int sections = 0;
    for (const QPoint& p : path) {
        if ((p - centre).manhattanLength() < 30) continue;
        const bool eastWest = p.y() == at(Fed(kCrossing)).y() && p.x() < at(Fed(kCrossing)).x() - 10;
        const bool northSouth = p.x() == at(Fed(kCrossing)).x() && p.y() < at(Fed(kCrossing)).y() - 10;
        if (!eastWest && !northSouth) continue;
        const QPoint side = eastWest ? QPoint(0, 1) : QPoint(1, 0);
        const QPoint untouched = eastWest ? QPoint(eastRoad.x(), p.y()) : QPoint(p.x(), northRoad.y());
        ++sections;
        for (int d : {-12, -8, -5, -4, 3, 4, 7, 12})
            EXPECT_EQ(across(p, side, d), across(untouched, side, d))
                << "across the track at " << p.x() << "," << p.y() << ", " << d << " pixels aside";
    }
    EXPECT_GT(sections, 50);

    // The track starts at the first position fed after playback began: the start pin stands on
    // one of the first seconds' positions (a status tick may come late).
    const QRgb pinColour = qRgb(255, 109, 102) & 0xFFFFFFu;
    int pins = 0;
    for (size_t s = 0; s < 3; ++s) pins += rgb(at(Fed(way[s])) + QPoint(0, -30)) == pinColour;
    EXPECT_EQ(pins, 1);

    // The track turned at the crossing: the road east of it carries none.
    for (int units = 80; units <= 400; units += 40)
        EXPECT_NE(rgb(at(Fed({kCrossing.x + units, kCrossing.y}))), trackColour);
}

}  // namespace
