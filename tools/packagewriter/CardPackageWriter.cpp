/*
 * Collects named members in memory, joins them into one content block, compresses that and puts it
 * on disk. Adding only gathers: names and sizes are checked in Write, before anything is built, so
 * a bad name shows up only there. Failures return false and fill in the caller's error if one was
 * given.
 */
#include "CardPackageWriter.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace packagewriter {

namespace fs = std::filesystem;

namespace {
// The result is false by design, so callers can report and leave in one return statement.
bool Fail(PackageError* error, std::string what, const fs::path& where) {
    if (error) {
        error->what = std::move(what);
        error->where = where.string();
    }
    return false;
}
}  // namespace

void CardPackageWriter::Add(std::string name, std::vector<std::uint8_t> data) {
    m_members.push_back({std::move(name), std::move(data)});
}

bool CardPackageWriter::AddFile(const fs::path& path, PackageError* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, "cannot open", path);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Fail(error, "cannot read", path);
    // Only the last part of the path is kept: art/back.png is stored as back.png.
    Add(path.filename().string(), std::move(data));
    return true;
}

std::vector<std::uint8_t> CardPackageWriter::Content() const {
    std::vector<CardPackageEntry> entries;
    std::vector<std::uint8_t> data;
    // Table entries and bytes are appended in the same pass, so both follow the order of adding.
    for (const CardPackageMember& m : m_members) {
        entries.push_back({m.name, static_cast<std::uint32_t>(m.data.size())});
        data.insert(data.end(), m.data.begin(), m.data.end());
    }
    return CardPackage::BuildContent(entries, data);
}

bool CardPackageWriter::Write(const fs::path& path, PackageError* error) const {
    for (const CardPackageMember& m : m_members) {
        std::string relative, why;
        if (m.name.size() >= CARD_PACKAGE_NAME_SIZE)
            return Fail(error, "member name longer than 259 bytes: " + m.name, path);
        if (m.name.find('\0') != std::string::npos || !CardPackage::CheckMemberName(m.name, relative, &why))
            return Fail(error, why + ": " + m.name, path);
        if (m.data.size() > 0xFFFFFFFFu) return Fail(error, "member larger than 4 GiB: " + m.name, path);
    }
    const std::vector<std::uint8_t> content = Content();
    // The bound covers the worst case. compress then lowers packedSize to the real length, so the
    // write below uses it instead of packed.size().
    uLongf packedSize = compressBound(static_cast<uLong>(content.size()));
    std::vector<std::uint8_t> packed(packedSize);
    if (compress(packed.data(), &packedSize, content.data(), static_cast<uLong>(content.size())) != Z_OK)
        return Fail(error, "compression failed", path);

    // The temporary file lies beside the target, so the rename stays within one file system.
    const fs::path temp = path.string() + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packedSize));
        // Closing flushes the buffer, so the check must follow it to see late write errors. A
        // failed open is caught here as well.
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(temp, ec);
            return Fail(error, "write failed", path);
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        return Fail(error, "cannot rename into place", path);
    }
    return true;
}

}  // namespace packagewriter
