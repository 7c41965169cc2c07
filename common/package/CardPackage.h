#pragma once
// The package format: one zlib stream that inflates to an 8-byte header value, a signed
// entry count, the table of entries (260-byte NUL-terminated name + 32-bit size each) and
// then the members' bytes in table order.
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t CARD_PACKAGE_HEADER_SIZE = 12;
constexpr std::size_t CARD_PACKAGE_ENTRY_SIZE = 264;
constexpr std::size_t CARD_PACKAGE_NAME_SIZE = 260;

// A failure with what went wrong and where (file and byte offset when there is one).
struct PackageError {
    std::string what;
    std::string where;
};

struct CardPackageEntry {
    std::string name;  // the bytes before the terminating NUL, unchanged
    std::uint32_t size = 0;
    friend bool operator==(const CardPackageEntry&, const CardPackageEntry&) = default;
};

class CardPackage {
public:
    // Reads and checks the table of an inflated package held in the open file `fd` of
    // `contentSize` bytes. Refuses a negative count, a table or members that run past the
    // end, unterminated names and names that could leave the target folder. Nothing is
    // allocated from a header value before it was checked against `contentSize`.
    bool ReadTable(int fd, std::uint64_t contentSize, const std::string& where, PackageError* error);

    const std::vector<CardPackageEntry>& Entries() const { return m_entries; }
    // Offset of the first member's bytes.
    std::uint64_t DataOffset() const { return m_dataOffset; }

    // A member name is a relative path below the target folder: not empty, not absolute,
    // no drive prefix, no "." or ".." or empty component. "\" counts as a separator.
    // On success `relative` holds the name with "/" separators.
    static bool CheckMemberName(const std::string& name, std::string& relative, std::string* why);

    // The inflated bytes of a package holding `entries` with the member bytes `data`
    // (concatenated in table order). Used to build packages.
    static std::vector<std::uint8_t> BuildContent(const std::vector<CardPackageEntry>& entries,
                                                  const std::vector<std::uint8_t>& data, double headerValue = 0.0);

private:
    std::vector<CardPackageEntry> m_entries;
    std::uint64_t m_dataOffset = 0;
};
