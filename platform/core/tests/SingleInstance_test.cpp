#include "platform/SingleInstance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testsupport/Watchdog.h"

using testsupport::Watchdog;

extern char** environ;

namespace {

// One start of the probe program with its output on a pipe. Started with
// posix_spawn rather than QProcess: Qt starts children with vfork semantics,
// which ThreadSanitizer cannot follow.
class Probe {
public:
    Probe(const std::string& runtimeDir) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);

        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
        env.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        std::string path = VISTREL_BINARY_DIR "/bin/platform_single_instance_probe";
        std::string name = "probe";
        std::string parent = std::to_string(getpid());
        char* argv[] = {path.data(), name.data(), parent.data(), nullptr};
        EXPECT_EQ(posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    ~Probe() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }

    // The next line of output, or what is left when the program ended.
    std::string ReadLine() {
        for (;;) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            char chunk[256];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::exchange(buffer_, {});
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Waits for the end; the exit code, or -1 after a signal.
    int Wait() {
        int status = 0;
        EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

class SingleInstanceProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vistrel-single-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        runtime_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(runtime_); }

    std::string runtime_;
};

TEST_F(SingleInstanceProcesses, SecondStartFindsTheFirstAsksItToRestoreAndExits) {
    // Each probe ends with this process, so a watchdog that ends a stuck
    // test leaves nothing behind that holds the test's output open.
    Watchdog dog("single instance processes", std::chrono::seconds(60));
    Probe first(runtime_);
    ASSERT_EQ(first.ReadLine(), "first");

    Probe second(runtime_);
    EXPECT_EQ(second.ReadLine(), "second");
    EXPECT_EQ(second.Wait(), 0);

    // The first one was asked to come forward, showed its hidden window and ended.
    EXPECT_EQ(first.ReadLine(), "restored visible=1");
    EXPECT_EQ(first.Wait(), 0);

    // With the first gone, a new start is the first again, although the
    // socket file of the earlier instance is still there.
    Probe third(runtime_);
    EXPECT_EQ(third.ReadLine(), "first");
}

}  // namespace
