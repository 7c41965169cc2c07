/*
 * Checks the table of a package that has already been inflated to a file, and builds such inflated
 * bytes in memory. ReadTable reads by absolute offset, the header first and then one record at a
 * time, and holds the count and the running sum of member sizes against contentSize. Its results
 * count after it returned true: a refused table leaves the data offset at 0 but may leave the
 * entries accepted so far. CheckMemberName keeps no state, so the streaming reader in
 * PackageFiles.cpp applies the same name rules.
 */
#include "CardPackage.h"

#include "io/ByteReader.h"
#include "io/FileIo.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace {

bool Fail(PackageError* error, std::string what, const std::string& where, std::uint64_t offset) {
    if (error) {
        error->what = std::move(what);
        error->where = where + " at byte " + std::to_string(offset);
    }
    return false;
}

// Low byte first whatever the machine's byte order: 264 (0x108) becomes 08 01 00 00.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

bool CardPackage::CheckMemberName(const std::string& name, std::string& relative, std::string* why) {
    auto refuse = [&](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    if (name.empty()) return refuse("empty member name");
    relative = name;
    // Backslashes are turned first so that the checks below see one separator: "a\..\b" becomes
    // "a/../b" and is refused at its second component.
    for (char& c : relative)
        if (c == '\\') c = '/';
    if (relative.front() == '/') return refuse("absolute member name");
    if (relative.size() >= 2 && relative[1] == ':') return refuse("member name with a drive prefix");
    std::size_t start = 0;
    while (true) {
        std::size_t end = relative.find('/', start);
        std::string part = relative.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A doubled or trailing slash gives an empty part: "a/" yields "a" and then "".
        if (part.empty()) return refuse("member name with an empty path component");
        if (part == ".") return refuse("member name with a \".\" path component");
        if (part == "..") return refuse("member name climbing out of the target folder");
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

bool CardPackage::ReadTable(int fd, std::uint64_t contentSize, const std::string& where, PackageError* error) {
    m_entries.clear();
    m_dataOffset = 0;

    std::uint8_t header[CARD_PACKAGE_HEADER_SIZE];
    if (contentSize < sizeof header || !ReadAllAt(fd, header, sizeof header, 0))
        return Fail(error, "package shorter than its header", where, 0);
    ByteReader headerReader{std::span<const std::uint8_t>(header)};
    std::int32_t count = 0;
    headerReader.Skip(8);  // header value: carries nothing the reader needs
    headerReader.ReadI32(count);
    if (count < 0) return Fail(error, "negative entry count " + std::to_string(count), where, 8);

    // Computed in 64 bits, so no count can wrap it. With contentSize 1000, a count of 3 gives 12 +
    // 3 * 264 = 804 and passes; 4 gives 1068 and is refused.
    const std::uint64_t tableEnd = CARD_PACKAGE_HEADER_SIZE + std::uint64_t(count) * CARD_PACKAGE_ENTRY_SIZE;
    if (tableEnd > contentSize)
        return Fail(error, "entry count " + std::to_string(count) + " runs past the end of the package", where, 8);

    m_entries.reserve(static_cast<std::size_t>(count));
    std::uint64_t dataSize = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint64_t at = CARD_PACKAGE_HEADER_SIZE + std::uint64_t(i) * CARD_PACKAGE_ENTRY_SIZE;
        std::uint8_t record[CARD_PACKAGE_ENTRY_SIZE];
        if (!ReadAllAt(fd, record, sizeof record, at))
            return Fail(error, "cannot read entry " + std::to_string(i), where, at);
        ByteReader reader{std::span<const std::uint8_t>(record)};
        // The search covers the 260 name bytes alone, so a zero byte in the size field cannot pass
        // for the terminator.
        const void* nul = std::memchr(record, 0, CARD_PACKAGE_NAME_SIZE);
        if (!nul) return Fail(error, "unterminated name in entry " + std::to_string(i), where, at);
        CardPackageEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(record), static_cast<const std::uint8_t*>(nul) - record);
        reader.Skip(CARD_PACKAGE_NAME_SIZE);
        reader.ReadU32(entry.size);
        std::string relative, why;
        if (!CheckMemberName(entry.name, relative, &why))
            return Fail(error, why + ": \"" + entry.name + "\"", where, at);
        dataSize += entry.size;
        // tableEnd is at most contentSize here, so the subtraction cannot wrap. With 1000 and 804
        // the members may sum to 196 bytes.
        if (dataSize > contentSize - tableEnd)
            return Fail(error, "member sizes run past the end of the package (entry " + std::to_string(i) + ")", where,
                        at + CARD_PACKAGE_NAME_SIZE);
        m_entries.push_back(std::move(entry));
    }
    m_dataOffset = tableEnd;
    return true;
}

std::vector<std::uint8_t> CardPackage::BuildContent(const std::vector<CardPackageEntry>& entries,
                                                    const std::vector<std::uint8_t>& data, double headerValue) {
    std::vector<std::uint8_t> out;
    out.reserve(CARD_PACKAGE_HEADER_SIZE + entries.size() * CARD_PACKAGE_ENTRY_SIZE + data.size());
    // The double is stored as its bit pattern, low half first.
    std::uint64_t bits;
    std::memcpy(&bits, &headerValue, sizeof bits);
    PutU32(out, static_cast<std::uint32_t>(bits));
    PutU32(out, static_cast<std::uint32_t>(bits >> 32));
    PutU32(out, static_cast<std::uint32_t>(entries.size()));
    for (const CardPackageEntry& e : entries) {
        // The zero fill supplies the terminator and the padding behind a name shorter than the
        // field.
        std::uint8_t name[CARD_PACKAGE_NAME_SIZE] = {};
        std::memcpy(name, e.name.data(), std::min(e.name.size(), CARD_PACKAGE_NAME_SIZE));
        out.insert(out.end(), name, name + CARD_PACKAGE_NAME_SIZE);
        PutU32(out, e.size);
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}
