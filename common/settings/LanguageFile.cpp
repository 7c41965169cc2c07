/*
 * Turns the bytes of a language file into a map from string id to text. Load reads the file within
 * a size limit and passes the bytes to Parse, which checks the first line and then takes one row
 * at a time. Trouble with the file as a whole gives nullptr and an error text, while a damaged row
 * is noted and skipped. The finished object is handed out as const, so its readers can share it.
 */
#include "LanguageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace {

constexpr std::string_view kBlanks = " \t";

// True when s is well-formed UTF-8 without overlong forms or surrogates.
bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Plain char may be signed, and a lead byte such as 0xC3 would then be negative and pass
        // the ASCII test below.
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len;
        unsigned cp;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            cp = b & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is rejected here, before the loop reads its
        // continuation bytes.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: C3 A9 starts with 0x03, and 0x03 << 6 | 0x29
            // gives 0xE9.
            cp = (cp << 6) | (c & 0x3F);
        }
        // The bytes C0 80 decode to 0, which fits in one byte, so the two-byte form is refused as
        // overlong.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Resolves the escapes of a row's text; nullopt with why set when damaged.
std::optional<std::string> Unescape(std::string_view raw, std::string& why) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\0') {
            why = "NUL byte in text";
            return std::nullopt;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // This check lets the switch below step to the next character without running past the
        // end.
        if (i + 1 == raw.size()) {
            why = "unterminated escape";
            return std::nullopt;
        }
        switch (raw[++i]) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 's': out += ' '; break;
        default: why = std::string("unknown escape \\") + raw[i]; return std::nullopt;
        }
    }
    return out;
}

}  // namespace

std::shared_ptr<const LanguageFile> LanguageFile::Parse(std::string_view bytes, std::string* error) {
    auto setError = [&](std::string text) {
        if (error) *error = std::move(text);
        return nullptr;
    };
    if (bytes.size() > kMaxFileBytes) return setError("file too large");
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);

    auto file = std::make_shared<LanguageFile>();
    std::size_t pos = 0;
    std::size_t lineNo = 0;
    bool sawMagic = false;
    while (pos < bytes.size()) {
        auto nl = bytes.find('\n', pos);
        // A last line without a line feed runs to the end of the bytes; pos then lies past the end
        // and the loop stops.
        if (nl == std::string_view::npos) nl = bytes.size();
        std::string_view line = bytes.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        if (!sawMagic) {
            // Blanks after the magic are tolerated, but not before it. A comment or blank line
            // ahead of it makes the whole file fail.
            const auto end = line.find_last_not_of(kBlanks);
            if (line.substr(0, end == std::string_view::npos ? 0 : end + 1) != kMagic)
                return setError("not a language file (first line is not \"" + std::string(kMagic) + "\")");
            sawMagic = true;
            continue;
        }
        if (line.size() > kMaxLineBytes) {
            file->m_problems.push_back({lineNo, "line too long"});
            continue;
        }
        const auto first = line.find_first_not_of(kBlanks);
        if (first == std::string_view::npos || line[first] == '#') continue;
        line.remove_prefix(first);

        std::size_t digits = 0;
        unsigned long id = 0;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') {
            id = id * 10 + static_cast<unsigned>(line[digits] - '0');
            // Stopping at the first value above kMaxId keeps the number from overflowing, however
            // many digits follow. "70000" stops at its fifth digit and is rejected below.
            if (id > kMaxId) break;
            ++digits;
        }
        // "101" alone passes as a row with an empty text; "101abc" and "0 abc" do not.
        if (digits == 0 || id == 0 || id > kMaxId ||
            (digits < line.size() && kBlanks.find(line[digits]) == std::string_view::npos)) {
            file->m_problems.push_back({lineNo, "row does not start with a string id"});
            continue;
        }
        std::string_view raw = line.substr(digits);
        const auto textStart = raw.find_first_not_of(kBlanks);
        raw = textStart == std::string_view::npos ? std::string_view() : raw.substr(textStart);

        // Checking before the escapes are resolved is enough, since they only put in ASCII
        // characters.
        if (!IsValidUtf8(raw)) {
            file->m_problems.push_back({lineNo, "text is not valid UTF-8"});
            continue;
        }
        std::string why;
        auto text = Unescape(raw, why);
        if (!text) {
            file->m_problems.push_back({lineNo, why});
            continue;
        }
        const auto key = static_cast<unsigned>(id);
        if (file->m_texts.count(key)) {
            file->m_duplicates.push_back(key);
            continue;
        }
        // An empty text does not claim its id, so a later row with the same id and a text is
        // stored and not counted as a duplicate.
        if (!text->empty()) file->m_texts.emplace(key, std::move(*text));
    }
    // Reached without the magic only when no bytes were left after the optional byte-order mark.
    if (!sawMagic) return setError("empty file");
    return file;
}

std::shared_ptr<const LanguageFile> LanguageFile::Load(const std::string& path, std::string* error) {
    auto setError = [&](std::string text) {
        if (error) *error = std::move(text) + " (" + path + ")";
        return nullptr;
    };
    // Non-blocking open: a named pipe put in place of the file must not hang us.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return setError(std::string("cannot open: ") + std::strerror(errno));
    struct stat st {};
    // Asking the open descriptor, not the path, describes the very file that will be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return setError("not a regular file");
    }
    if (static_cast<std::size_t>(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        return setError("file too large");
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            return setError(std::string("cannot read: ") + std::strerror(err));
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
        // Checked again while reading because the file can grow after fstat reported its size.
        if (bytes.size() > kMaxFileBytes) {
            ::close(fd);
            return setError("file too large");
        }
    }
    ::close(fd);
    std::string parseError;
    auto file = Parse(bytes, &parseError);
    if (!file) return setError(parseError);
    return file;
}

// The view points into this object's map, so the caller must keep the LanguageFile alive while
// using it, as LoadLangString does with its shared_ptr.
std::string_view LanguageFile::Text(unsigned id) const {
    const auto it = m_texts.find(id);
    return it == m_texts.end() ? std::string_view() : std::string_view(it->second);
}
