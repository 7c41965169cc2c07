#pragma once
// Real programs started by tests: a child with its own environment, its exit awaited with a
// watchdog, and an X server (Xvfb) of its own for programs with windows. No Qt; any thread.
#include <spawn.h>
#include <sys/types.h>
#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

// Starts args[0] with the test's environment, `extraEnv` ("NAME=value") replacing variables of
// the same name, and the default handling of SIGTERM, SIGINT, SIGHUP and SIGQUIT with no signal
// held back (also when the test runs in a background job). Returns the child's pid, or -1.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv);
// The same with the child's descriptors arranged by `actions` (posix_spawn's file actions).
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const posix_spawn_file_actions_t* actions);

// Gives this process the default handling of SIGTERM, SIGINT and SIGHUP: a test run from a
// background job starts with SIGINT and SIGHUP ignored, and a test of the end signals sets the
// handling it starts from.
void DefaultEndSignals();

// The child's exit code (128 + signal when a signal ended it), or -1 when it had not ended
// when `watchdog` ran out. The watchdog only stops a hung test; it is no guess of how long the
// child takes.
int WaitExit(pid_t pid, std::chrono::milliseconds watchdog);

// Ends a child that a failed check left running.
struct ChildGuard {
    pid_t pid;
    ~ChildGuard();
};

// A shell command's standard output, trailing blanks and line ends removed.
std::string Capture(const std::string& command);

// Runs `command` until it prints something, and returns that; empty when the watchdog ran out.
std::string PollFor(const std::string& command, std::chrono::milliseconds watchdog);

// Xvfb on a display number the server picks itself (-displayfd), so that tests running side by
// side never share or race for one. The server is ready once it has written its number.
class XServer {
public:
    explicit XServer(const std::string& screen = "1280x1024x24");
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool Running() const { return m_pid > 0; }
    // ":N".
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

}  // namespace testsupport
