/*
 * Reads and changes values in INI-style text files, where sections and keys match without regard
 * to ASCII case. The whole file is split into lines and parsed on each call; nothing is cached. A
 * write checks its names and values first, then under one mutex reads the file, edits only the
 * lines concerned and renames a complete new file over the old one. Readers take no lock and rely
 * on that rename to find either the old or the new content.
 */
#include "ProfileFile.h"

#include "AsciiCase.h"
#include "io/FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>

namespace vistrel {
namespace {

constexpr std::string_view kBlanks = " \t\v\f";

std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

bool SameName(std::string_view a, std::string_view b) { return EqualsIgnoringAsciiCase(a, b); }

// The first maxChars code points of s; a stray byte counts as one character
// and a sequence is never split.
std::string CutToChars(std::string_view s, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        // Bytes of the form 10xxxxxx continue a UTF-8 sequence and are not counted, so a cut falls
        // only before a byte that starts a character. With maxChars 1, C3 A9 61 gives C3 A9: at
        // index 2 one character is already counted.
        if ((b & 0xC0) != 0x80) {
            if (chars == maxChars) return std::string(s.substr(0, i));
            ++chars;
        }
    }
    return std::string(s);
}

std::string Where(const std::filesystem::path& file) { return " (" + file.string() + ")"; }

std::string ErrnoText(int err) { return std::strerror(err); }

// One line of the file, its line end kept apart so that it can be written back
// exactly as it was read.
struct Line {
    std::string text;
    std::string eol;
};

enum class LineKind { Other, Section, Key };

// The views point into the text given to ParseLine, so they hold only until that string is changed
// or destroyed.
struct ParsedLine {
    LineKind kind = LineKind::Other;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // raw value text after '=' (keys only)
};

ParsedLine ParseLine(std::string_view text) {
    ParsedLine p;
    const std::string_view t = Trim(text);
    if (t.empty() || t.front() == ';' || t.front() == '#') return p;
    if (t.front() == '[') {
        const auto close = t.find(']');
        p.kind = LineKind::Section;
        p.name = Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        return p;
    }
    const auto eq = t.find('=');
    if (eq == std::string_view::npos) return p;
    p.kind = LineKind::Key;
    p.name = Trim(t.substr(0, eq));
    p.value = t.substr(eq + 1);
    return p;
}

std::string DecodeValue(std::string_view raw) {
    std::string_view v = Trim(raw);
    // Only one matching pair of quotes goes, and blanks inside it stay, which is what lets
    // EncodeValue protect them by adding a pair.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    const auto nul = v.find('\0');
    if (nul != std::string_view::npos) v = v.substr(0, nul);
    return CutToChars(v, kProfileValueMaxChars);
}

// The text to put after '=' so that DecodeValue gives value back.
std::string EncodeValue(std::string_view value) {
    if (value.empty()) return {};
    const bool padded =
        kBlanks.find(value.front()) != std::string_view::npos || kBlanks.find(value.back()) != std::string_view::npos;
    const bool looksQuoted =
        value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    // A value that already looks quoted needs a second pair, because DecodeValue takes the outer
    // one off and would otherwise strip the value's own.
    if (padded || looksQuoted) return "\"" + std::string(value) + "\"";
    return std::string(value);
}

// Joining text and eol of the lines in order gives back the content byte for byte, so a write
// leaves untouched lines as they were. A last line without a line feed gets an empty eol or a lone
// "\r".
std::vector<Line> SplitLines(std::string_view content) {
    std::vector<Line> lines;
    if (content.substr(0, 3) == "\xEF\xBB\xBF") {
        // Keep a byte-order mark as part of the first line so that it survives a
        // rewrite, but never let it hide the first section header.
        lines.push_back({"\xEF\xBB\xBF", ""});
        content.remove_prefix(3);
    }
    std::size_t pos = 0;
    while (pos < content.size()) {
        const auto nl = content.find('\n', pos);
        Line line;
        if (nl == std::string_view::npos) {
            line.text = std::string(content.substr(pos));
            pos = content.size();
        } else {
            line.text = std::string(content.substr(pos, nl - pos));
            line.eol = "\n";
            pos = nl + 1;
        }
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
            line.eol = "\r" + line.eol;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

enum class ReadResult { Ok, Missing, Failed };

// Reads the whole file; Missing when there is no such file.
ReadResult ReadWholeFile(const std::filesystem::path& file, std::string& out, std::string& error) {
    out.clear();
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the fstat check
    // below then turns it away.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return ReadResult::Missing;
        error = "cannot open: " + ErrnoText(errno) + Where(file);
        return ReadResult::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "not a regular file" + Where(file);
        return ReadResult::Failed;
    }
    if (static_cast<std::size_t>(st.st_size) > kProfileFileMaxBytes) {
        ::close(fd);
        error = "file too large" + Where(file);
        return ReadResult::Failed;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = "cannot read: " + ErrnoText(errno) + Where(file);
            ::close(fd);
            return ReadResult::Failed;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        // The size from fstat can be out of date once reading starts, so the limit is enforced
        // again on the bytes really read.
        if (out.size() > kProfileFileMaxBytes) {
            error = "file too large" + Where(file);
            ::close(fd);
            return ReadResult::Failed;
        }
    }
    ::close(fd);
    return ReadResult::Ok;
}

// Replaces file by content: a new file in the same folder, flushed, then
// renamed over the old one. mode is given to the new file.
ProfileStatus ReplaceFile(const std::filesystem::path& file, std::string_view content, mode_t mode) {
    const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    // The temporary file shares the target's folder so that the rename stays within one file
    // system; a rename across two would fail.
    std::string tmpl = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return ProfileStatus::Failure("cannot create a file in the folder: " + ErrnoText(errno) + Where(file));
    auto fail = [&](const std::string& what) {
        // Saved first, since close and unlink may overwrite errno before the message is built.
        const int err = errno;
        ::close(fd);
        ::unlink(tmpl.c_str());
        return ProfileStatus::Failure(what + ": " + ErrnoText(err) + Where(file));
    };
    if (!WriteAll(fd, content.data(), content.size())) return fail("cannot write");
    // mkstemp creates the file for its owner alone, so the wanted permissions are set here; fchmod
    // is not subject to the umask.
    if (::fchmod(fd, mode) != 0) return fail("cannot set permissions");
    // Flushed before the rename, so that after a crash the name does not lead to a file whose data
    // never reached the disk.
    if (::fsync(fd) != 0) return fail("cannot flush");
    if (!CloseFile(fd)) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        return ProfileStatus::Failure("cannot write: " + ErrnoText(err) + Where(file));
    }
    if (::rename(tmpl.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        return ProfileStatus::Failure("cannot replace: " + ErrnoText(err) + Where(file));
    }
    // Flushing the folder helps the rename itself last through a crash. A failure here is not
    // reported, as the new content is already in place.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

// Refuses names that ParseLine would read back differently: a ']' would end a section name early,
// an '=' would split a key, and surrounding blanks would be trimmed. An empty section name is
// accepted, since "[]" parses to one.
ProfileStatus CheckName(std::string_view name, std::string_view what, bool isSection) {
    if (name.empty() && !isSection) return ProfileStatus::Failure(std::string(what) + " name is empty");
    if (Trim(name) != name) return ProfileStatus::Failure(std::string(what) + " name has surrounding blanks");
    for (char c : name)
        if (c == '\n' || c == '\r' || c == '\0' || (isSection && c == ']') || (!isSection && c == '='))
            return ProfileStatus::Failure(std::string(what) + " name holds a character a profile cannot keep");
    if (!isSection && !name.empty() && (name.front() == '[' || name.front() == ';' || name.front() == '#'))
        return ProfileStatus::Failure(std::string(what) + " name starts like a section or a comment");
    return {};
}

// Applies one key to the parsed lines.
void SetKey(std::vector<Line>& lines, std::string_view section, std::string_view key, const std::string& value,
            const std::string& eol) {
    // Only the first section of that name is used, and in it the first matching key, just as
    // ReadProfileString does; changing a later duplicate would have no effect on what is read.
    std::optional<std::size_t> sectionLine;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ParsedLine p = ParseLine(lines[i].text);
        if (p.kind == LineKind::Section && SameName(p.name, section)) {
            sectionLine = i;
            break;
        }
    }
    // A line that ends the file without a line feed (nothing, or a lone carriage return) gets
    // one before a line is put after it; else the new key would join the old value.
    auto terminateLast = [&](std::size_t index) {
        if (lines[index].eol.empty())
            lines[index].eol = eol;
        else if (lines[index].eol.back() != '\n')
            lines[index].eol += '\n';
    };
    if (!sectionLine) {
        if (!lines.empty()) terminateLast(lines.size() - 1);
        lines.push_back({"[" + std::string(section) + "]", eol});
        lines.push_back({std::string(key) + "=" + value, eol});
        return;
    }
    std::size_t insertAfter = *sectionLine;
    for (std::size_t i = *sectionLine + 1; i < lines.size(); ++i) {
        const ParsedLine p = ParseLine(lines[i].text);
        if (p.kind == LineKind::Section) break;
        if (p.kind != LineKind::Key) continue;
        if (SameName(p.name, key)) {
            // Keep the key's own spelling and indentation; only the value changes.
            const auto eq = lines[i].text.find('=');
            // Blanks after the '=' go with the old value: "Key = 1" set to 2 becomes "Key =2".
            lines[i].text = lines[i].text.substr(0, eq) + "=" + value;
            return;
        }
        insertAfter = i;
    }
    terminateLast(insertAfter);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAfter) + 1,
                 Line{std::string(key) + "=" + value, eol});
}

// Guards the whole read, edit and rename of a write; without it two threads could start from the
// same content and the later rename would drop the other's change. It does not reach other
// processes.
std::mutex& WriteMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

std::string ReadProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                              std::string_view defaultValue) {
    std::string content, error;
    if (ReadWholeFile(file, content, error) != ReadResult::Ok) return CutToChars(defaultValue, kProfileValueMaxChars);
    const std::vector<Line> lines = SplitLines(content);
    bool inSection = false;
    for (const Line& line : lines) {
        const ParsedLine p = ParseLine(line.text);
        if (p.kind == LineKind::Section) {
            if (inSection) break;
            inSection = SameName(p.name, section);
        } else if (inSection && p.kind == LineKind::Key && SameName(p.name, key)) {
            return DecodeValue(p.value);
        }
    }
    return CutToChars(defaultValue, kProfileValueMaxChars);
}

// Reads blanks, one sign and then digits up to the first other character, so "12px" gives 12 and
// text without leading digits gives 0.
int ProfileTextToInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && kBlanks.find(text[i]) != std::string_view::npos) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        // The bound is one above INT_MAX, so "-2147483648" still negates to INT_MIN exactly, while
        // the same digits unsigned clamp to INT_MAX. Stopping there also keeps v from overflowing
        // on long digit strings.
        if (v > static_cast<long long>(INT_MAX) + 1) break;  // saturates below
    }
    if (negative) v = -v;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

int ReadProfileInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
                   int defaultValue) {
    // The default applies only when no value is found; a key that is there but empty or not
    // numeric gives 0.
    return ProfileTextToInt(ReadProfileString(file, section, key, std::to_string(defaultValue)));
}

ProfileStatus WriteProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                                 std::string_view value) {
    return WriteProfileValues(file, section, {{std::string(key), std::string(value)}});
}

ProfileStatus WriteProfileInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
                              int value) {
    return WriteProfileString(file, section, key, std::to_string(value));
}

ProfileStatus WriteProfileValues(const std::filesystem::path& file, std::string_view section,
                                 const ProfileValues& values) {
    if (auto s = CheckName(section, "section", true); !s) return ProfileStatus::Failure(s.what + Where(file));
    for (const auto& [key, value] : values) {
        if (auto s = CheckName(key, "key", false); !s) return ProfileStatus::Failure(s.what + Where(file));
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return ProfileStatus::Failure("value of " + key + " holds a line break" + Where(file));
    }

    std::lock_guard lock(WriteMutex());

    // Write through a symbolic link to the file it names, never over the link.
    std::filesystem::path target = file;
    std::error_code ec;
    if (std::filesystem::is_symlink(file, ec)) {
        target = std::filesystem::weakly_canonical(file, ec);
        if (ec) return ProfileStatus::Failure("cannot follow link: " + ec.message() + Where(file));
    }

    mode_t mode = 0644;
    struct stat st {};
    // The rename needs write permission on the folder, not on the file, so a read-only target
    // would be replaced without complaint unless it is checked here.
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return ProfileStatus::Failure("not a regular file" + Where(target));
        // A file without write permission is read-only for us, also for a
        // user whom the system would let write anyway.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target.c_str(), W_OK) != 0)
            return ProfileStatus::Failure("the file is read-only" + Where(target));
        mode = st.st_mode & 07777;
    }

    std::string content, error;
    // Missing goes on with empty content and creates the file. Failed has to stop here, or the
    // file would be replaced by one holding only the new keys.
    if (ReadWholeFile(target, content, error) == ReadResult::Failed) return ProfileStatus::Failure(error);
    std::vector<Line> lines = SplitLines(content);

    // New lines take the style of the first line that ends in a line feed, so a file with "\r\n"
    // stays uniform; a lone "\r" at the end of the file does not count.
    std::string eol = "\n";
    for (const Line& l : lines)
        if (!l.eol.empty() && l.eol.back() == '\n') {
            eol = l.eol;
            break;
        }
    for (const auto& [key, value] : values) SetKey(lines, section, key, EncodeValue(value), eol);

    std::string out;
    out.reserve(content.size() + 64);
    for (const Line& l : lines) out += l.text + l.eol;
    return ReplaceFile(target, out, mode);
}

}  // namespace vistrel
