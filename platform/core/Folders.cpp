/*
 * Finds the folder the program runs from and prepares folders for its private files.
 * PrivateTempFolder tries XDG_RUNTIME_DIR first and the temporary folder second, handing each
 * parent to PreparePrivateFolder, which creates or checks the folder and turns to a freshly named
 * one if the check fails. Returned paths end in a slash, so a caller can append a file name
 * directly; an empty string means failure.
 */
#include "platform/Folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/') path.push_back('/');
    return path;
}

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// A folder we may keep private files in: a real folder (not a link), owned by
// us, and entered by nobody else. A folder of ours with looser rights is
// tightened.
bool IsPrivateFolder(const std::string& path, std::string* error) {
    struct stat st {};
    // lstat examines a link itself, so a link to a folder fails the S_ISDIR test below; stat would
    // follow it.
    if (lstat(path.c_str(), &st) != 0) {
        SetError(error, path + ": " + std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        SetError(error, path + ": not a folder");
        return false;
    }
    if (st.st_uid != geteuid()) {
        SetError(error, path + ": owned by another user");
        return false;
    }
    // For a folder with mode 0755, 0755 & 077 leaves 055, so it is cut down to 0700.
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) {
        SetError(error, path + ": cannot restrict access: " + std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

std::string ProgramFolder() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        // readlink shortens a long path silently and adds no terminator, so a result that fills
        // the buffer counts as cut off and is read again with double the room: 4096, then 8192
        // bytes.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<std::size_t>(n));
            const auto slash = path.rfind('/');
            if (slash == std::string::npos) return {};
            return path.substr(0, slash + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Judge success by the returned path: the error text stays set when the first folder is refused
// but the fresh one works.
std::string PreparePrivateFolder(const std::string& parent, const std::string& name, std::string* error) {
    const std::string base = WithSlash(parent);
    const std::string path = base + name;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        SetError(error, path + ": " + std::strerror(errno));
        return {};
    }
    if (IsPrivateFolder(path, error)) return WithSlash(path);

    // The stable name is taken by something we must not trust; use a fresh
    // folder that nobody else can have prepared.
    std::string pattern = base + name + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        SetError(error, pattern + ": " + std::strerror(errno));
        return {};
    }
    return WithSlash(std::string(buffer.data()));
}

std::string PrivateTempFolder(std::string* error) {
    static std::mutex lock;
    static std::string folder;
    std::lock_guard guard(lock);
    // Only a success is remembered; after a failure the next call tries again.
    if (!folder.empty()) return folder;

    std::string reason;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        folder = PreparePrivateFolder(runtime, "vistrel", &reason);
    if (folder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        const std::string parent = (tmp && *tmp) ? tmp : "/tmp";
        folder = PreparePrivateFolder(parent, "vistrel-" + std::to_string(geteuid()), &reason);
    }
    if (folder.empty()) SetError(error, reason);
    return folder;
}

}  // namespace platform
