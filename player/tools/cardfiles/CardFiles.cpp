#include "CardFiles.h"

#include "io/FileIo.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;

namespace {

constexpr int RATES[RATE_LIST_SIZE] = {30, 25, 20, 10, 5, 4, 2, 1};
constexpr std::size_t MAX_RATE_LINE = 256;

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

std::string LinkRefusal(const fs::path& path) {
    return Quoted(path) + " is a symbolic link; the card tools write nothing through one";
}

}  // namespace

CardWriteFolder::CardWriteFolder(const fs::path& root, std::initializer_list<const char*> parts, bool create)
    : m_path(root) {
    if (root.empty()) {
        m_why = "no card is chosen";
        return;
    }
    m_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0) {
        m_why = errno == ELOOP ? LinkRefusal(root) : Quoted(root) + ": " + std::strerror(errno);
        return;
    }
    for (const char* part : parts) {
        const std::string name = EntryName(part);
        m_path /= name;
        struct stat st {};
        if (::fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT && create)
            ::mkdirat(m_fd, name.c_str(), 0755);  // a failure shows at the open below
        const int next = ::openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(m_fd);
        m_fd = next;
        if (m_fd >= 0) continue;
        // O_NOFOLLOW reports a link as ELOOP, or as ENOTDIR together with O_DIRECTORY.
        const bool link = error == ELOOP ||
                          (::fstatat(AT_FDCWD, m_path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode));
        m_why = link ? LinkRefusal(m_path) : Quoted(m_path) + ": " + std::strerror(error);
        return;
    }
}

CardWriteFolder::~CardWriteFolder() {
    if (m_fd >= 0) ::close(m_fd);
}

std::string CardWriteFolder::EntryName(const std::string& name) const {
    struct stat st {};
    if (m_fd < 0 || ::fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
    const int listFd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return name;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return name;
    }
    std::string found = name;
    while (const dirent* entry = ::readdir(dir))
        if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = entry->d_name;
            break;
        }
    ::closedir(dir);
    return found;
}

CardFileResult CardWriteFolder::WriteFile(const std::string& given, const std::function<bool(int fd)>& write) const {
    if (!Ok()) return {false, m_why, m_path.string()};
    const std::string name = EntryName(given);
    const fs::path path = m_path / name;
    struct stat st {};
    if (::fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return {false, LinkRefusal(path), path.string()};
    const std::string temp = name + ".new";
    const fs::path tempPath = m_path / temp;
    int fd = ::openat(m_fd, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        const bool link = errno == ELOOP;
        return {false, link ? LinkRefusal(tempPath) : std::string("cannot create: ") + std::strerror(errno),
                tempPath.string()};
    }
    auto abandon = [&](const char* what) {
        const std::string why = std::string(what) + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        ::unlinkat(m_fd, temp.c_str(), 0);
        return CardFileResult{false, why, tempPath.string()};
    };
    if (!write(fd) || ::fsync(fd) != 0) return abandon("write failed: ");
    const bool closed = CloseFile(fd);
    fd = -1;
    if (!closed) return abandon("write failed: ");
    if (::renameat(m_fd, temp.c_str(), m_fd, name.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlinkat(m_fd, temp.c_str(), 0);
        return {false, "cannot replace: " + why, path.string()};
    }
    return {true, "", path.string()};
}

int ReadRecordRate(const fs::path& root) {
    if (root.empty()) return 0;
    const CardWriteFolder folder(root, {"System", "Programs"}, false);
    if (!folder.Ok()) return 0;
    // Read-only is enough: a write-protected card still shows its rate.
    const int fd = ::openat(folder.Fd(), folder.EntryName("RecRate").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    char line[MAX_RATE_LINE + 1] = {};
    ssize_t n = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, line, MAX_RATE_LINE);
    ::close(fd);
    line[n > 0 ? n : 0] = '\0';

    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        value = std::min<long long>(value * 10 + (*p++ - '0'), static_cast<long long>(INT_MAX) + 1);
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

int RateToIndex(int rate) {
    for (int i = 0; i < RATE_LIST_SIZE; ++i)
        if (RATES[i] == rate) return i;
    return 0;
}

std::string IndexToRateText(int position) {
    if (position < 0 || position >= RATE_LIST_SIZE) return "30";
    return std::to_string(RATES[position]);
}

std::string TimeConfigLine(std::time_t now) {
    const std::time_t later = now + 120;
    std::tm t{};
    ::gmtime_r(&later, &t);
    char text[64];
    std::snprintf(text, sizeof text, "date %02d%02d%02d%02d%04d; hwclock -w", t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_year + 1900);
    return text;
}

namespace {

CardFileResult WriteText(const CardWriteFolder& folder, const char* name, const std::string& text) {
    return folder.WriteFile(name, [&](int fd) { return WriteAll(fd, text.data(), text.size()); });
}

}  // namespace

CardFileResult WriteRecordRateFile(const fs::path& root, const std::string& text) {
    return WriteText(CardWriteFolder(root, {"System", "Programs"}, true), "RecRate", text);
}

CardFileResult WriteTimeConfigFile(const fs::path& root, std::time_t now) {
    return WriteText(CardWriteFolder(root, {"System", "Programs", "Updates"}, true), "time.cfg", TimeConfigLine(now));
}
