#pragma once
// Shared by the fuzz targets: a private scratch folder for targets whose code reads files, and
// small helpers to turn one input into several files.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzz {

// A folder of this process only, below the private temporary folder, made on first use and
// emptied again by each call of Reset.
const std::filesystem::path& ScratchFolder();
void ResetScratch();

void WriteFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size);

// Cuts an input into named pieces: a sequence of [1 byte: index into `names`][4 bytes: length,
// little-endian][bytes]. A length running past the end takes what is left. At most one piece
// per name (the last one wins).
struct Piece {
    std::string name;
    std::vector<std::uint8_t> bytes;
};
std::vector<Piece> SplitPieces(const std::uint8_t* data, std::size_t size, const std::vector<std::string>& names);
// The inverse, for the seed tools.
std::vector<std::uint8_t> JoinPieces(const std::vector<Piece>& pieces, const std::vector<std::string>& names);

}  // namespace fuzz
