// Profile (INI) files: "[section]" headers and "key=value" lines.
//
// Both programs keep their settings in such a file and the update description
// comes in one, so every read and write of them goes through these functions:
// - Section and key names match without regard to ASCII case; the first match
//   wins when a name appears twice.
// - Values are trimmed of blanks and tabs and lose one pair of enclosing quotes
//   ('...' or "..."); a value is cut to its first 259 characters (code points).
// - Integers are written in decimal and read from their leading digits; text
//   that does not start with a number reads as 0.
// - Files are UTF-8; CRLF line ends are read as well and kept when written.
// - A write is a complete read-modify-write of the file that replaces it
//   atomically (new file beside it, then rename). Every other section, key,
//   comment and line end stays as it was. A new key goes after the last key of
//   its section, a new section at the end of the file; a changed value is
//   replaced in place, so keys keep the order of their first writing.
// - A failed write is reported with what failed and where; the file is then
//   untouched. A file without any write permission counts as read-only and is
//   not replaced.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vistrel {

// Longest value a read returns, in characters (a 260-character buffer with
// its terminator).
inline constexpr std::size_t kProfileValueMaxChars = 259;

// Largest profile file that is read at all; a bigger one reads as missing and
// is never rewritten.
inline constexpr std::size_t kProfileFileMaxBytes = 16u * 1024u * 1024u;

// Result of a write: ok, or what went wrong and where.
struct ProfileStatus {
    bool ok = true;
    std::string what;

    explicit operator bool() const { return ok; }
    static ProfileStatus Failure(std::string text) { return ProfileStatus{false, std::move(text)}; }
};

// The value of key in section, or defaultValue when the file, the section or
// the key is missing (a key present with an empty value reads as empty).
std::string ReadProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                              std::string_view defaultValue);

// ReadProfileString with defaultValue written in decimal, converted by
// ProfileTextToInt.
int ReadProfileInt(const std::filesystem::path& file, std::string_view section, std::string_view key, int defaultValue);

// Leading blanks, an optional sign, then decimal digits; anything else ends the
// number. No digits give 0; values beyond the int range saturate.
int ProfileTextToInt(std::string_view text);

// Sets key in section to value, creating the file and the section as needed.
ProfileStatus WriteProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                                 std::string_view value);

ProfileStatus WriteProfileInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
                              int value);

// Several keys of one section in one read-modify-write: either all of them
// reach the file or none does. Keys are applied in the order given.
using ProfileValues = std::vector<std::pair<std::string, std::string>>;
ProfileStatus WriteProfileValues(const std::filesystem::path& file, std::string_view section,
                                 const ProfileValues& values);

}  // namespace vistrel
