// The built Vistrel program on a real X server (Xvfb), ended from outside the way a logout, a
// shutdown, the updater or a terminal ends it: SIGTERM, SIGINT or SIGHUP while a recording
// plays, with a box, the file chooser or the compressor dialog open, or while an AVI export runs;
// and started under nohup, where SIGHUP leaves it running. The snapshot folder is changed through
// the card-tools window first; each time the program ends within 5 s with status 0, that
// setting is in config.ini, and a stopped export is kept under its final name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <chrono>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "recfixture/RecFixture.h"
#include "testsupport/Process.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using testsupport::Capture;
using testsupport::ChildGuard;
using testsupport::Spawn;
using testsupport::WaitExit;
using testsupport::XServer;

// Watchdog of every wait for the program: far above what a loaded machine needs.
constexpr std::chrono::minutes kWatchdog{4};

// ---- The program as a user drives it ----

// Repeats `act` every two seconds until `done` holds, or gives up when the watchdog `limit` ends:
// a click that comes before a slow start has laid a window out is lost.
bool Until(const std::function<bool()>& done, const std::function<void()>& act, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (int round = 0; Clock::now() < end; ++round) {
        if (done()) return true;
        if (round % 20 == 0) act();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

bool HasFileEndingIn(const fs::path& folder, const std::string& ending) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            return true;
    }
    return false;
}

class Desktop {
public:
    explicit Desktop(const XServer& x) : xdo_("DISPLAY=" + x.Display() + " xdotool ") {}

    // The first visible window whose whole name is `name` (a regular expression), or "".
    std::string Window(const std::string& name) const {
        return Capture(xdo_ + "search --onlyvisible --name '^" + name + "$' 2>/dev/null | head -1");
    }
    int WindowCount(const std::string& name) const {
        return std::stoi(Capture(xdo_ + "search --onlyvisible --name '^" + name + "$' 2>/dev/null | wc -l"));
    }
    void Click(const std::string& window, int x, int y) const {
        Capture(xdo_ + "mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }
    void ClickScreen(int x, int y) const {
        Capture(xdo_ + "mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }
    // The windows whose whole name is `name`, other than `except`.
    std::string OtherWindow(const std::string& name, const std::string& except) const {
        return Capture(xdo_ + "search --onlyvisible --name '^" + name + "$' 2>/dev/null | grep -vx '" + except +
                       "' | head -1");
    }
    // Gives `window` the keyboard focus (there is no window manager to do it), types `text` into
    // it and presses Return.
    void TypeLine(const std::string& window, const std::string& text) const {
        Capture(xdo_ + "windowfocus --sync " + window);
        Capture(xdo_ + "type --delay 5 '" + text + "'");
        Capture(xdo_ + "key Return");
    }
    void Keys(const std::string& window, const std::string& keys) const {
        Capture(xdo_ + "windowfocus --sync " + window);
        Capture(xdo_ + "key " + keys);
    }

private:
    std::string xdo_;
};

// Places in the main window (1024 x 768 at the top left), the card-tools window and the backup
// window, in pixels of each window.
constexpr int kPlayX = 834, kPlayY = 663;             // play button
constexpr int kFromDiskX = 894, kFromDiskY = 696;     // second item of the menu the play button opens
constexpr int kToolsX = 834, kToolsY = 690;           // card-tools button
constexpr int kBackupX = 834, kBackupY = 714;         // backup button
constexpr int kSnapshotX = 884, kSnapshotY = 714;     // snapshot button
constexpr int kSystemSetX = 70, kSystemSetY = 106;    // "System Set" in the card-tools page list
constexpr int kBrowseX = 449, kBrowseY = 93;          // its snapshot folder's "Browse"
constexpr int kFormatListX = 150, kFormatListY = 15;  // the backup window's format list
constexpr int kBackUpX = 318, kBackUpY = 115;         // its "BackUp" button
constexpr int kSelectX = 318, kSelectY = 38;          // its compressor's "Select" button

enum class Moment { Playing, BoxOpen, FileChooserOpen, CompressorOpen, Exporting, HangUpIgnored };

// Whether the process's signal `number` is in the mask its /proc status gives under `field`
// ("SigIgn", "SigCgt").
bool InSignalMask(pid_t pid, const char* field, int number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(std::string(field) + ":", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
        return (mask >> (number - 1)) & 1u;
    }
    return false;
}

struct EndCase {
    std::string name;
    int signal;
    Moment moment;
};

void PrintTo(const EndCase& row, std::ostream* os) { *os << row.name; }

class ProgramEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProgramEnd, EndsLikeExitWithTheSettingsWritten) {
    const EndCase& row = GetParam();
    XServer x;
    ASSERT_TRUE(x.Running());
    testsupport::TempDir folder("vistrel-program-end");
    const fs::path base = folder.Path();
    const fs::path program = base / "Vistrel";
    fs::copy_file(VISTREL_BINARY_DIR "/bin/Vistrel", program);
    fs::copy_file(VISTREL_BINARY_DIR "/bin/libMapvane.so", base / "libMapvane.so");
    fs::create_directory(base / "run");
    fs::permissions(base / "run", fs::perms::owner_all);
    const fs::path shots = base / "shots", videos = base / "home" / "Videos";
    fs::create_directories(shots);
    fs::create_directories(videos);
    fs::create_directories(base / "home" / ".config");
    std::ofstream(base / "home" / ".config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n";
    // A few minutes of recording: an export of it is still running when the signal comes.
    recfixture::RecFixtureSpec spec;
    spec.folder = (base / "card" / "Records").string();
    fs::create_directories(spec.folder);
    spec.fileCount = 3;
    spec.blocksPerFile = 1000;
    spec.recordedBlocks = 2400;
    const recfixture::RecFixtureResult ring = recfixture::WriteRecRing(spec);
    ASSERT_TRUE(ring.ok) << ring.error;

    const std::vector<std::string> env = {
        "DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + (base / "run").string(),
        "HOME=" + (base / "home").string(), "XDG_CONFIG_HOME=" + (base / "home" / ".config").string(),
        "VISTREL_TEST_NETWORK=offline", "VISTREL_TEST_VOLUMES=none",
        "VISTREL_TEST_UPDATE_ADDRESS=http://127.0.0.1:9/zol/update/Update.ini",
        "SDL_AUDIODRIVER=dummy",
        // libxkbcommon-x11 reads key map names with strndup past their end, which the strict
        // string checks of the sanitizer report; the program's own code keeps every other check.
        "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1",
        "LSAN_OPTIONS=suppressions=" VISTREL_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0"};
    Desktop desktop(x);

    // Under nohup (SIGHUP ignored, as `nohup Vistrel &` starts it), else as a desktop starts it.
    std::vector<std::string> args = {program.string()};
    if (row.moment == Moment::HangUpIgnored) args.insert(args.begin(), "/usr/bin/nohup");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (base / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = Spawn(args, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(pid, 0);
    ChildGuard guard{pid};
    std::string main;
    ASSERT_TRUE(Until([&] { return !(main = desktop.Window("Vistrel")).empty(); }, [] {}, kWatchdog))
        << "the window shows";

    // The snapshot folder, through the card-tools window's system settings page.
    ASSERT_TRUE(Until([&] { return !desktop.Window("The Utility").empty(); },
                      [&] { desktop.Click(main, kToolsX, kToolsY); }, kWatchdog))
        << "the card-tools window";
    const std::string tools = desktop.Window("The Utility");
    ASSERT_TRUE(Until([&] { return !desktop.Window("Select a Folder.*").empty(); },
                      [&] {
                          desktop.Click(tools, kSystemSetX, kSystemSetY);
                          desktop.Click(tools, kBrowseX, kBrowseY);
                      },
                      kWatchdog))
        << "the folder chooser";
    desktop.TypeLine(desktop.Window("Select a Folder.*"), shots.string());
    ASSERT_TRUE(Until([&] { return desktop.Window("Select a Folder.*").empty(); }, [] {}, kWatchdog));

    if (row.moment == Moment::HangUpIgnored) {
        EXPECT_TRUE(InSignalMask(pid, "SigIgn", SIGHUP)) << "SIGHUP stays ignored";
        EXPECT_TRUE(InSignalMask(pid, "SigCgt", SIGTERM)) << "SIGTERM runs the way out";
        ASSERT_EQ(kill(pid, SIGHUP), 0);
        // Still running: it opens the file chooser afterwards.
        bool ended = false;
        ASSERT_TRUE(Until([&] { return !desktop.Window("Open").empty() || (ended = WaitExit(pid, {}) >= 0); },
                          [&] {
                              desktop.Click(main, kPlayX, kPlayY);
                              desktop.ClickScreen(kFromDiskX, kFromDiskY);
                          },
                          kWatchdog) &&
                    !ended)
            << "SIGHUP ended the program started under nohup";
        desktop.Keys(desktop.Window("Open"), "Escape");
        ASSERT_TRUE(Until([&] { return desktop.Window("Open").empty(); }, [] {}, kWatchdog));
    }

    // Play, "From Disk", the ring's first file.
    if (row.moment != Moment::HangUpIgnored)
        ASSERT_TRUE(Until([&] { return !desktop.Window("Open").empty(); },
                          [&] {
                              desktop.Click(main, kPlayX, kPlayY);
                              desktop.ClickScreen(kFromDiskX, kFromDiskY);
                          },
                          kWatchdog))
            << "the file chooser";
    if (row.moment != Moment::FileChooserOpen && row.moment != Moment::HangUpIgnored) {
        desktop.TypeLine(desktop.Window("Open"), ring.paths.front());
        ASSERT_TRUE(Until([&] { return desktop.Window("Open").empty(); }, [] {}, kWatchdog));

        // A snapshot is saved only once a picture is shown: the recording plays. Its box opens.
        ASSERT_TRUE(Until([&] { return HasFileEndingIn(shots, ".jpg"); },
                          [&] { desktop.Click(main, kSnapshotX, kSnapshotY); }, kWatchdog))
            << "a snapshot of the playing recording in the folder chosen";
        ASSERT_TRUE(Until([&] { return desktop.WindowCount("Vistrel") == 2; }, [] {}, kWatchdog))
            << "the snapshot's box";
        if (row.moment != Moment::BoxOpen) {
            desktop.Keys(desktop.OtherWindow("Vistrel", main), "Return");
            ASSERT_TRUE(Until([&] { return desktop.WindowCount("Vistrel") == 1; }, [] {}, kWatchdog));
        }
        if (row.moment == Moment::Exporting || row.moment == Moment::CompressorOpen) {
            ASSERT_TRUE(Until([&] { return !desktop.Window("BackUp").empty(); },
                              [&] { desktop.Click(main, kBackupX, kBackupY); }, kWatchdog));
            const std::string backup = desktop.Window("BackUp");
            desktop.Click(backup, kFormatListX, kFormatListY);
            desktop.Keys(backup, "Down Return");
            if (row.moment == Moment::CompressorOpen) {
                ASSERT_TRUE(Until([&] { return !desktop.Window("Video Compression").empty(); },
                                  [&] { desktop.Click(backup, kSelectX, kSelectY); }, kWatchdog))
                    << "the compressor dialog";
            }
        }
        if (row.moment == Moment::Exporting) {
            const std::string backup = desktop.Window("BackUp");
            // The export writes under a name of its own until it ends.
            ASSERT_TRUE(Until([&] { return HasFileEndingIn(videos, ".avi.part"); },
                              [&] { desktop.Click(backup, kBackUpX, kBackUpY); }, kWatchdog))
                << "an AVI export running";
        }
    }

    const auto sent = Clock::now();
    ASSERT_EQ(kill(pid, row.signal), 0);
    const int code = WaitExit(pid, std::chrono::seconds(60));
    const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
    guard.pid = code < 0 ? pid : -1;
    EXPECT_EQ(code, 0) << "ended as Exit ends it";
    EXPECT_LT(seconds, 5.0) << "ended " << seconds << " s after the signal";
    std::ifstream config(base / "config.ini");
    std::stringstream text;
    text << config.rdbuf();
    EXPECT_NE(text.str().find("ImageSavePath=" + shots.string() + "/"), std::string::npos) << text.str();
    if (row.moment == Moment::Exporting) {
        EXPECT_FALSE(HasFileEndingIn(videos, ".part")) << "no half-named file is left";
        EXPECT_TRUE(HasFileEndingIn(videos, ".avi")) << "the stopped export keeps what it wrote";
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramEnd,
                         ::testing::Values(EndCase{"TerminateWhilePlaying", SIGTERM, Moment::Playing},
                                           EndCase{"InterruptWithABoxOpen", SIGINT, Moment::BoxOpen},
                                           EndCase{"HangUpWhilePlaying", SIGHUP, Moment::Playing},
                                           EndCase{"TerminateWhileAnAviExportRuns", SIGTERM, Moment::Exporting},
                                           EndCase{"TerminateWithTheFileChooserOpen", SIGTERM, Moment::FileChooserOpen},
                                           EndCase{"HangUpWithTheCompressorDialogOpen", SIGHUP, Moment::CompressorOpen},
                                           EndCase{"TerminateAfterAnIgnoredHangUpUnderNohup", SIGTERM,
                                                   Moment::HangUpIgnored}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
