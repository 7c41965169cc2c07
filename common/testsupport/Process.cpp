#include "testsupport/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <thread>

extern char** environ;

namespace testsupport {

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const posix_spawn_file_actions_t* actions) {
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
    // The child takes the end signals the default way and has none held back, whatever the test
    // inherited (a background job ignores SIGINT and SIGHUP).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&defaults, signal);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    return spawned == 0 ? pid : -1;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    return Spawn(args, extraEnv, nullptr);
}

void DefaultEndSignals() {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::signal(signal, SIG_DFL);
}

int WaitExit(pid_t pid, std::chrono::milliseconds watchdog) {
    const auto end = std::chrono::steady_clock::now() + watchdog;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ChildGuard::~ChildGuard() {
    if (pid > 0 && WaitExit(pid, std::chrono::milliseconds(0)) < 0) {
        kill(pid, SIGKILL);
        WaitExit(pid, std::chrono::seconds(10));
    }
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

std::string PollFor(const std::string& command, std::chrono::milliseconds watchdog) {
    const auto end = std::chrono::steady_clock::now() + watchdog;
    for (;;) {
        const std::string out = Capture(command);
        if (!out.empty() || std::chrono::steady_clock::now() >= end) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

XServer::XServer(const std::string& screen) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // The write end becomes the server's descriptor 3; it writes its display number there
    // once it accepts connections. The server must not reset when its last client leaves: the
    // test's own probes come and go while a program is still starting, and a reset would end
    // every client, one whose connection came in meanwhile too.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    m_pid = Spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, {},
                  &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    if (m_pid > 0) {
        // Watchdog only: a server that cannot start ends, which closes the pipe at once.
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 120000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            WaitExit(m_pid, std::chrono::seconds(10));
        }
        m_pid = -1;
        return;
    }
    m_display = ":" + number;
}

XServer::~XServer() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        WaitExit(m_pid, std::chrono::seconds(10));
    }
}

}  // namespace testsupport
