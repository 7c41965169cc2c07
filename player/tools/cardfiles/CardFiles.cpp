#include "CardFiles.h"

#include "io/FileIo.h"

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

fs::path FindNoCase(const fs::path& folder, const char* name) {
    std::error_code ec;
    if (fs::exists(folder / name, ec)) return folder / name;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (::strcasecmp(it->path().filename().c_str(), name) == 0) return it->path();
    return folder / name;
}

// Writes `text` into `path` through a new file renamed over it, so the card never holds a
// half-written file; every write and the close are checked.
CardFileResult WriteWholeFile(const fs::path& path, const std::string& text) {
    const fs::path temp = path.string() + ".new";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return {false, std::string("cannot create: ") + std::strerror(errno), temp.string()};
    if (!WriteAll(fd, text.data(), text.size())) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return {false, "write failed: " + why, temp.string()};
    }
    if (::fsync(fd) != 0) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return {false, "write failed: " + why, temp.string()};
    }
    if (!CloseFile(fd)) {
        const std::string why = std::strerror(errno);
        ::unlink(temp.c_str());
        return {false, "write failed: " + why, temp.string()};
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(temp.c_str());
        return {false, "cannot replace: " + why, path.string()};
    }
    return {true, "", path.string()};
}

void CreateFolders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);  // a failure shows when the file cannot be written
}

}  // namespace

fs::path CardFilePath(const fs::path& root, std::initializer_list<const char*> parts) {
    fs::path p = root;
    for (const char* part : parts) p = FindNoCase(p, part);
    return p;
}

fs::path RecordRateFilePath(const fs::path& root) { return CardFilePath(root, {"System", "Programs", "RecRate"}); }

fs::path TimeConfigFilePath(const fs::path& root) {
    return CardFilePath(root, {"System", "Programs", "Updates", "time.cfg"});
}

int ReadRecordRate(const fs::path& root) {
    if (root.empty()) return 0;
    const fs::path file = RecordRateFilePath(root);
    std::error_code ec;
    if (!fs::is_directory(file.parent_path(), ec) || !fs::is_regular_file(file, ec)) return 0;
    // Read-only is enough: a write-protected card still shows its rate.
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return 0;
    char line[MAX_RATE_LINE + 1] = {};
    const std::size_t n = std::fread(line, 1, MAX_RATE_LINE, f);
    std::fclose(f);
    line[n] = '\0';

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

CardFileResult WriteRecordRateFile(const fs::path& root, const std::string& text) {
    CreateFolders(CardFilePath(root, {"System", "Programs"}));
    return WriteWholeFile(RecordRateFilePath(root), text);
}

CardFileResult WriteTimeConfigFile(const fs::path& root, std::time_t now) {
    CreateFolders(CardFilePath(root, {"System", "Programs", "Updates"}));
    return WriteWholeFile(TimeConfigFilePath(root), TimeConfigLine(now));
}
