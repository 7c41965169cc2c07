// The built Vistrel program on a real X server (Xvfb): a second start brings the hidden first
// window back and exits, and a window manager's close request ends the program with its
// settings saved. Every wait is for what the test needs to see (the server's display number,
// the window, its end, the file written); the limits are watchdogs against a hang, set far above
// what a loaded machine needs.
#include <gtest/gtest.h>

#include <signal.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/Process.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using testsupport::Capture;
using testsupport::ChildGuard;
using testsupport::PollFor;
using testsupport::Spawn;
using testsupport::WaitExit;

namespace {

constexpr std::chrono::minutes kWatchdog{4};

TEST(VistrelProgram, SecondStartRaisesTheHiddenWindowAndACloseRequestEndsWithSettingsSaved) {
    testsupport::XServer x;
    ASSERT_TRUE(x.Running());
    // A notification area, as a desktop has: the hide button hides the window only where one
    // exists.
    const std::string trayHost =
        Capture("DISPLAY=" + x.Display() + " /usr/bin/python3 " VISTREL_SOURCE_DIR "/player/app/tests/tray_host.py");
    ASSERT_FALSE(trayHost.empty()) << "the notification area is up";
    testsupport::TempDir folder("vistrel-program");
    const fs::path program = fs::path(folder.Path()) / "Vistrel";
    fs::copy_file(VISTREL_BINARY_DIR "/bin/Vistrel", program);
    // The map viewer library lies beside the program, as it is installed.
    fs::copy_file(VISTREL_BINARY_DIR "/bin/libMapvane.so", fs::path(folder.Path()) / "libMapvane.so");
    fs::create_directory(folder.File("run"));
    fs::permissions(folder.File("run"), fs::perms::owner_all);
    const std::vector<std::string> env = {
        "DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + folder.File("run"),
        "VISTREL_TEST_NETWORK=offline", "VISTREL_TEST_VOLUMES=none",
        "VISTREL_TEST_UPDATE_ADDRESS=http://127.0.0.1:9/zol/update/Update.ini",
        "SDL_AUDIODRIVER=dummy",
        // libxkbcommon-x11 reads key map names with strndup past their end, which the strict
        // string checks of the sanitizer report; the program's own code keeps every other check.
        "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1",
        "LSAN_OPTIONS=suppressions=" VISTREL_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0"};
    const std::string xdo = "DISPLAY=" + x.Display() + " xdotool ";

    const pid_t first = Spawn({program.string()}, env);
    ASSERT_GT(first, 0);
    ChildGuard firstGuard{first};
    const std::string window =
        PollFor(xdo + "search --onlyvisible --name '^Vistrel$' 2>/dev/null | head -1", kWatchdog);
    ASSERT_FALSE(window.empty()) << "the first start shows its window";

    // The hide button (lower right) hides the window; the program lives on. A window that has
    // just been mapped may not take input yet (a slow start still lays it out): the click is
    // repeated each second until the window is gone.
    const auto hiddenEnd = std::chrono::steady_clock::now() + kWatchdog;
    for (int round = 0; !Capture(xdo + "search --onlyvisible --name '^Vistrel$' 2>/dev/null").empty() &&
                        std::chrono::steady_clock::now() < hiddenEnd;
         ++round) {
        if (round % 20 == 0) Capture(xdo + "mousemove --window " + window + " 954 740 click 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(Capture(xdo + "search --onlyvisible --name '^Vistrel$' 2>/dev/null").empty()) << "hidden";

    const pid_t second = Spawn({program.string()}, env);
    ChildGuard secondGuard{second};
    EXPECT_EQ(WaitExit(second, kWatchdog), 0) << "the second start exits";
    secondGuard.pid = -1;
    EXPECT_EQ(PollFor(xdo + "search --onlyvisible --name '^Vistrel$' 2>/dev/null | head -1", kWatchdog), window)
        << "the first window is visible again";
    EXPECT_EQ(PollFor(xdo + "getwindowfocus 2>/dev/null | grep -x " + window, kWatchdog), window) << "and active";
    EXPECT_EQ(Capture(xdo + "search --onlyvisible --name '^Vistrel$' 2>/dev/null | wc -l"), "1") << "no second window";

    ASSERT_EQ(Capture("DISPLAY=" + x.Display() +
                      " /usr/bin/python3 " VISTREL_SOURCE_DIR "/player/app/tests/close_window.py " + window),
              "sent")
        << "the close request reached the X server";
    firstGuard.pid = -1;
    const int code = WaitExit(first, kWatchdog);
    ChildGuard late{code < 0 ? first : -1};
    EXPECT_EQ(code, 0) << "a close request ends the program";
    std::ifstream config(folder.File("config.ini"));
    std::stringstream text;
    text << config.rdbuf();
    for (const char* key :
         {"VERSION=1.2", "UpdateRun=NO", "ImageSavePath=", "CFPath=", "ImageSaveType=", "Langs=", "Language="})
        EXPECT_NE(text.str().find(key), std::string::npos) << key << " in\n" << text.str();
}

}  // namespace
