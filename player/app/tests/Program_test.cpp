// The built Vistrel program on a real X server (Xvfb): the hide button keeps the window
// reachable where no notification area runs, a second start brings the first window forward and
// exits, and a window manager's close request ends the program with its settings saved.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/TempDir.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    // The given variables replace those of the same name.
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& extra : extraEnv) replaced = replaced || extra.rfind(name, 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

// The exit code, or -1 when the process did not end in time.
int WaitExit(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Polls until `probe` gives a non-empty answer, or gives up.
std::string PollFor(const std::string& command, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const std::string out = Capture(command);
        if (!out.empty()) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

// Ends a child that a failed check left running.
struct ChildGuard {
    pid_t pid;
    ~ChildGuard() {
        if (pid > 0 && WaitExit(pid, std::chrono::seconds(0)) < 0) {
            kill(pid, SIGKILL);
            WaitExit(pid, std::chrono::seconds(10));
        }
    }
};

class XServer {
public:
    XServer() {
        for (int n = 70 + getpid() % 50; n < 200 && pid_ < 0; ++n) {
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
                fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            display_ = ":" + std::to_string(n);
            // The server must not reset when its last client leaves: the test's own probes
            // come and go while the program is still starting, and a reset kills every client,
            // one whose connection came in meanwhile too.
            pid_ =
                Spawn({"/usr/bin/Xvfb", display_, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, {});
            for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~XServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            WaitExit(pid_, std::chrono::seconds(10));
        }
    }
    const std::string& Display() const { return display_; }
    bool Running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

TEST(VistrelProgram, SecondStartRaisesTheHiddenWindowAndACloseRequestEndsWithSettingsSaved) {
    XServer x;
    ASSERT_TRUE(x.Running());
    testsupport::TempDir folder("vistrel-program");
    const fs::path program = fs::path(folder.Path()) / "Vistrel";
    fs::copy_file(VISTREL_BINARY_DIR "/bin/Vistrel", program);
    // The map viewer library lies beside the program, as it is installed.
    fs::copy_file(VISTREL_BINARY_DIR "/bin/libMapvane.so", fs::path(folder.Path()) / "libMapvane.so");
    fs::create_directory(folder.File("run"));
    fs::permissions(folder.File("run"), fs::perms::owner_all);
    const std::vector<std::string> env = {
        "DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + folder.File("run"),
        "VISTREL_TEST_NETWORK=offline", "VISTREL_TEST_UPDATE_ADDRESS=http://127.0.0.1:9/zol/update/Update.ini",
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
        PollFor(xdo + "search --onlyvisible --name '^Vistrel$' 2>/dev/null | head -1", std::chrono::seconds(60));
    ASSERT_FALSE(window.empty()) << "the first start shows its window";

    // The hide button (lower right): this X server has no notification area, so the window is
    // minimised instead of hidden, and with no window manager to iconify it, it stays on screen,
    // reachable.
    Capture(xdo + "mousemove --window " + window + " 954 740 click 1");
    ASSERT_EQ(Capture(xdo + "search --onlyvisible --name '^Vistrel$' 2>/dev/null | head -1"), window)
        << "not hidden where no icon could bring it back";

    const pid_t second = Spawn({program.string()}, env);
    ChildGuard secondGuard{second};
    EXPECT_EQ(WaitExit(second, std::chrono::seconds(60)), 0) << "the second start exits";
    secondGuard.pid = -1;
    EXPECT_EQ(PollFor(xdo + "search --onlyvisible --name '^Vistrel$' 2>/dev/null | head -1", std::chrono::seconds(40)),
              window)
        << "the first window is visible again";
    EXPECT_EQ(PollFor(xdo + "getwindowfocus 2>/dev/null", std::chrono::seconds(30)), window) << "and active";
    EXPECT_EQ(Capture(xdo + "search --onlyvisible --name '^Vistrel$' 2>/dev/null | wc -l"), "1") << "no second window";

    ASSERT_EQ(Capture("DISPLAY=" + x.Display() +
                      " /usr/bin/python3 " VISTREL_SOURCE_DIR "/player/app/tests/close_window.py " + window),
              "sent")
        << "the close request reached the X server";
    firstGuard.pid = -1;
    const int code = WaitExit(first, std::chrono::seconds(60));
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
