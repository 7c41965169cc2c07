/*
 * Gives fuzz targets a scratch folder and a way to turn one flat input into several named pieces
 * and back. ScratchFolder makes the folder on first use and ResetScratch empties it between uses.
 * SplitPieces and JoinPieces share one layout, so a change to either needs the same change in the
 * other.
 */
#include "FuzzSupport.h"

#include "platform/Folders.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace fuzz {

const fs::path& ScratchFolder() {
    // A static local is set up once, even with several threads, so the whole process shares one
    // folder.
    static const fs::path folder = [] {
        std::string error;
        std::string base = platform::PrivateTempFolder(&error);
        if (base.empty()) {
            std::fprintf(stderr, "no private temporary folder: %s\n", error.c_str());
            std::abort();
        }
        std::string pattern = (fs::path(base) / "fuzz-XXXXXX").string();
        // mkdtemp writes the final name into pattern itself, which is then returned as the path.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return fs::path(pattern);
    }();
    return folder;
}

void ResetScratch() {
    std::error_code ec;
    // Only the entries are removed; the folder stays, because ScratchFolder never makes it again.
    for (const fs::directory_entry& entry : fs::directory_iterator(ScratchFolder(), ec))
        fs::remove_all(entry.path(), ec);
}

void WriteFile(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::vector<Piece> SplitPieces(const std::uint8_t* data, std::size_t size, const std::vector<std::string>& names) {
    std::vector<Piece> pieces;
    std::size_t at = 0;
    // A piece starts with one byte for the name and four for the length, so a rest of fewer than
    // five bytes is ignored. An empty names list must stop here, or the remainder below would
    // divide by zero.
    while (at + 5 <= size && !names.empty()) {
        const std::string& name = names[data[at] % names.size()];
        const std::uint32_t length =
            static_cast<std::uint32_t>(data[at + 1]) | static_cast<std::uint32_t>(data[at + 2]) << 8 |
            static_cast<std::uint32_t>(data[at + 3]) << 16 | static_cast<std::uint32_t>(data[at + 4]) << 24;
        at += 5;
        // A length beyond the input is cut to what is left, so any input can be split.
        const std::size_t take = std::min<std::size_t>(length, size - at);
        std::vector<std::uint8_t> bytes(data + at, data + at + take);
        at += take;
        bool replaced = false;
        for (Piece& piece : pieces)
            if (piece.name == name) {
                // A repeated name keeps its first place in the order but takes the latest bytes.
                piece.bytes = bytes;
                replaced = true;
            }
        if (!replaced) pieces.push_back({name, std::move(bytes)});
    }
    return pieces;
}

std::vector<std::uint8_t> JoinPieces(const std::vector<Piece>& pieces, const std::vector<std::string>& names) {
    std::vector<std::uint8_t> out;
    for (const Piece& piece : pieces) {
        std::size_t index = 0;
        while (index < names.size() && names[index] != piece.name) ++index;
        // A piece whose name is not in the list has no index to write and is left out.
        if (index == names.size()) continue;
        // The index has one byte, so names must hold at most 256 entries for SplitPieces to find
        // the same name again.
        out.push_back(static_cast<std::uint8_t>(index));
        const std::uint32_t length = static_cast<std::uint32_t>(piece.bytes.size());
        // The length goes out low byte first, as SplitPieces reads it: two bytes "ab" under index
        // 1 become 01 02 00 00 00 61 62.
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
        out.insert(out.end(), piece.bytes.begin(), piece.bytes.end());
    }
    return out;
}

}  // namespace fuzz
