/*
 * Finds processes by scanning /proc and ends them in two stages, SIGTERM and then SIGKILL. Both
 * public functions resolve the executable's path first and rely on the same identity check, which
 * compares that path with the process's exe link.
 */
#include "ProgramProcess.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace vistrel {

namespace {

std::string Canonical(const std::string& path) {
    std::error_code ec;
    const auto c = std::filesystem::canonical(path, ec);
    return ec ? std::string() : c.string();
}

// True while pid is a live process of this user running `executable`.
bool RunsProgram(pid_t pid, const std::string& executable) {
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat st {};
    // The owner of the /proc entry stands for the process's user; a pid that has ended fails the
    // stat.
    if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
    char link[4096];
    const ssize_t n = ::readlink((proc + "/exe").c_str(), link, sizeof link - 1);
    if (n <= 0) return false;  // gone, a zombie, or not ours to look at
    // readlink adds no terminating NUL, so the length comes from n. Once the file is unlinked or
    // renamed over, the kernel appends " (deleted)" to the link and the comparison fails, so
    // processes must be ended before their file is replaced.
    return std::string(link, static_cast<std::size_t>(n)) == executable;
}

}  // namespace

std::vector<pid_t> FindProgramProcess(const std::string& executable) {
    std::vector<pid_t> found;
    const std::string exe = Canonical(executable);
    if (exe.empty()) return found;
    DIR* dir = ::opendir("/proc");
    if (!dir) return found;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Keeps purely numeric names: "self" parses to 0 and is skipped. The caller's own pid is
        // left out too.
        if (pid <= 0 || *end != '\0' || pid == ::getpid()) continue;
        if (RunsProgram(static_cast<pid_t>(pid), exe)) found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(dir);
    return found;
}

bool EndProgramProcesses(const std::vector<pid_t>& pids, const std::string& executable, int graceMs) {
    const std::string exe = Canonical(executable);
    // Checks identity anew on each call, so a pid that another program has since taken over gets
    // no signal and is not waited for.
    auto stillRunning = [&] {
        std::vector<pid_t> left;
        for (pid_t pid : pids)
            if (!exe.empty() && RunsProgram(pid, exe)) left.push_back(pid);
        return left;
    };
    for (pid_t pid : stillRunning()) ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (!stillRunning().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (pid_t pid : stillRunning()) ::kill(pid, SIGKILL);
    // SIGKILL takes effect with a delay, so up to 2 more seconds are allowed: with graceMs 10000
    // the waits add up to about 12 seconds.
    const auto killDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!stillRunning().empty() && std::chrono::steady_clock::now() < killDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return stillRunning().empty();
}

}  // namespace vistrel
