/*
 * Reads and writes two small text files under a card's root: the recording rate and a shell line
 * that sets the clock. Each access goes through a CardWriteFolder built from the root and its
 * subfolder names, and the writers hand its CardFileResult back to the caller. Rates pass between
 * file and list position through one table, whose first entry, 30, is the fallback.
 */
#include "CardFiles.h"

#include "io/FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;
using vistrel::CardFileResult;
using vistrel::CardWriteFolder;

namespace {

constexpr int RATES[RATE_LIST_SIZE] = {30, 25, 20, 10, 5, 4, 2, 1};
constexpr std::size_t MAX_RATE_LINE = 256;

}  // namespace

// Returns 0 when the file can't be opened or read, or has no leading number, so 0 in the file
// looks the same as no file.
int ReadRecordRate(const fs::path& root) {
    if (root.empty()) return 0;
    const CardWriteFolder folder(root, {"System", "Programs"}, false);
    if (!folder.Ok()) return 0;
    // Read-only is enough: a write-protected card still shows its rate.
    const int fd = ::openat(folder.Fd(), folder.EntryName("RecRate").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // O_NOFOLLOW makes a symbolic link named RecRate end here too.
    if (fd < 0) return 0;
    struct stat st {};
    char line[MAX_RATE_LINE + 1] = {};
    ssize_t n = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, line, MAX_RATE_LINE);
    ::close(fd);
    // A failed read gives -1, which must not become an index; the spare byte in the buffer holds
    // the terminator after a full read.
    line[n > 0 ? n : 0] = '\0';

    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        // Capping at INT_MAX + 1 on each digit keeps long digit runs from overflowing, yet still
        // lets a negated value reach INT_MIN.
        value = std::min<long long>(value * 10 + (*p++ - '0'), static_cast<long long>(INT_MAX) + 1);
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// An unlisted rate, including the 0 of a failed read, selects position 0.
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
    // Adding before the split into fields carries into day, month and year: 23:59:30 on 31
    // December gives 01010001 and the next year. Seconds are dropped, and the fields are UTC.
    const std::time_t later = now + 120;
    std::tm t{};
    ::gmtime_r(&later, &t);
    char text[64];
    std::snprintf(text, sizeof text, "date %02d%02d%02d%02d%04d; hwclock -w", t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_year + 1900);
    return text;
}

namespace {

// Writes the text's bytes alone, with no newline or terminator added.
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

CardFileResult WriteRecordRateFile(int rootFd, const fs::path& root, const std::string& text) {
    return WriteText(CardWriteFolder(rootFd, root, {"System", "Programs"}, true), "RecRate", text);
}

CardFileResult WriteTimeConfigFile(int rootFd, const fs::path& root, std::time_t now) {
    return WriteText(CardWriteFolder(rootFd, root, {"System", "Programs", "Updates"}, true), "time.cfg",
                     TimeConfigLine(now));
}
