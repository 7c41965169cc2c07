/*
 * Turns EVENTIND text into entries and back. Read gathers lines of limited length and passes them
 * to ParseLine, while Format makes the text that Write stores and HoldsExactly compares byte for
 * byte. No state is kept between calls.
 */
#include "EventIndFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "card/CardFolder.h"

namespace {

// Counting '\r' as blank lets lines ending in CR LF parse, since Read cuts only at the line feed.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// A whole decimal number (an optional sign, then digits) of at least `lowest`, fitting 32 bits.
bool ParseNumber(std::string_view text, std::int32_t& value, std::int32_t lowest = 0) {
    text = Trim(text);
    // std::from_chars takes a minus sign but no plus, so a plus is removed here; the digit
    // required after it keeps "+-5" from passing as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    }
    if (text.empty()) return false;
    std::int32_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The digits must reach the end of the text, so "12x" fails, as does 2147483648, which
    // overflows; value is then left as it was.
    if (ec != std::errc{} || end != text.data() + text.size() || v < lowest) return false;
    value = v;
    return true;
}

// Owns one descriptor and closes it at the end of its scope. Copying is deleted because two owners
// would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    bool Close() {
        if (m_fd < 0) return true;
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::optional<std::string> EventIndFile::Find(const std::string& folder) {
    return vistrel::CardFolder(folder).FindFile(NAME);
}

bool EventIndFile::ParseLine(std::string_view line, EventIndEntry& entry) {
    // The first space separates the fields: "3 120" is block 120 of file 3, "250" is block 250 of
    // file 0. "3 120 7" fails because its second field is not one whole number, and a leading
    // space fails on the empty first field.
    const std::size_t space = line.find(' ');
    EventIndEntry e;
    if (space == std::string_view::npos) {
        if (!ParseNumber(line, e.block)) return false;
    } else if (!ParseNumber(line.substr(0, space), e.file, EVENTIND_LOWEST_FILE_CODE) ||
               !ParseNumber(line.substr(space + 1), e.block)) {
        return false;
    }
    entry = e;
    return true;
}

EventIndFile::ReadStatus EventIndFile::Read(const std::string& path, std::vector<EventIndEntry>& entries,
                                            const std::function<bool()>& stopRequested, EventIndLimits limits) {
    entries.clear();
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) return ReadStatus::CannotOpen;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadStatus::CannotOpen;

    std::string line;
    bool lineTooLong = false;
    std::size_t lines = 0;
    const auto finishLine = [&] {
        EventIndEntry entry;
        // A dropped line still counts towards maxLines, so junk lines cannot prolong the reading.
        if (!lineTooLong && ParseLine(line, entry)) entries.push_back(entry);
        line.clear();
        lineTooLong = false;
        ++lines;
    };
    // A file without line breaks must not be read to its end either.
    const std::size_t maxBytes = limits.maxLines * (limits.maxLineLength + 2);
    std::size_t bytes = 0;
    char buffer[65536];
    // The default limits give 65536 * 66 = 4325376 bytes. The check comes before each read, so the
    // last chunk may go past that.
    while (bytes < maxBytes) {
        // Asked before each chunk of up to 64 KiB; on Stopped or ReadError, entries keeps what was
        // parsed so far.
        if (stopRequested && stopRequested()) return ReadStatus::Stopped;
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReadStatus::ReadError;
        if (n == 0) break;
        bytes += static_cast<std::size_t>(n);
        for (ssize_t i = 0; i < n && lines < limits.maxLines; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                finishLine();
            } else if (line.size() < limits.maxLineLength) {
                line.push_back(c);
            } else {
                lineTooLong = true;
            }
        }
        if (lines >= limits.maxLines) return ReadStatus::Ok;
    }
    if (!line.empty() || lineTooLong) finishLine();
    return ReadStatus::Ok;
}

std::string EventIndFile::Format(const std::vector<EventIndEntry>& entries) {
    std::string text;
    for (const EventIndEntry& e : entries) text += std::to_string(e.file) + ' ' + std::to_string(e.block) + '\n';
    return text;
}

bool EventIndFile::HoldsExactly(const std::string& path, const std::vector<EventIndEntry>& entries) {
    const std::string text = Format(entries);
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) return false;
    // One byte more than expected tells a longer file apart.
    std::string actual(text.size() + 1, '\0');
    std::size_t done = 0;
    while (done < actual.size()) {
        const ssize_t n = ::read(fd.Get(), actual.data() + done, actual.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    // A shorter file leaves done below the size of text, so the cut string compares unequal.
    actual.resize(done);
    return actual == text;
}

bool EventIndFile::Write(const std::string& path, const std::vector<EventIndEntry>& entries, std::string* error) {
    const auto fail = [&](std::string what) {
        if (error) *error = std::move(what);
        return false;
    };
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

    // Made in the same folder because rename cannot cross file systems. For "a/EVENTIND" the
    // template is "a/.EVENTIND.XXXXXX"; mkstemp writes the name it chose into temp, which the
    // later steps use.
    std::string temp = folder + "." + name + ".XXXXXX";
    Fd fd(::mkstemp(temp.data()));
    if (fd.Get() < 0) return fail(Errno("cannot create a new " + name + " in " + (folder.empty() ? "." : folder)));
    // Callers evaluate Errno before unlink runs, so the reason given is that of the step that
    // failed.
    const auto discard = [&](std::string what) {
        ::unlink(temp.c_str());
        return fail(std::move(what));
    };
    // The new file keeps the access rights of the one it replaces.
    struct stat old {};
    // mkstemp gives access to the owner alone, so 0644 is set when there is no old file to copy
    // from.
    if (::stat(path.c_str(), &old) == 0)
        (void)::fchmod(fd.Get(), old.st_mode & 07777);
    else
        (void)::fchmod(fd.Get(), 0644);

    const std::string text = Format(entries);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd.Get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return discard(Errno("cannot write " + temp));
        done += static_cast<std::size_t>(n);
    }
    // The contents must reach the device before the rename, or a power cut could leave the name on
    // a file without its data.
    if (::fsync(fd.Get()) != 0) return discard(Errno("cannot flush " + temp));
    if (!fd.Close()) return discard(Errno("cannot close " + temp));
    if (::rename(temp.c_str(), path.c_str()) != 0) return discard(Errno("cannot replace " + path));
    return true;
}
