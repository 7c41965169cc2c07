#pragma once
// Writes packages: the table and the members, compressed as one zlib stream.
#include "package/CardPackage.h"

#include <filesystem>
#include <string>
#include <vector>

namespace packagewriter {

struct CardPackageMember {
    std::string name;
    std::vector<std::uint8_t> data;
};

class CardPackageWriter {
public:
    void Add(std::string name, std::vector<std::uint8_t> data);
    // Adds the file at `path` under its file name.
    bool AddFile(const std::filesystem::path& path, PackageError* error = nullptr);

    // The inflated content (header, table, members).
    std::vector<std::uint8_t> Content() const;
    // Checks every name, compresses and writes `path` (through a temporary file renamed over it).
    bool Write(const std::filesystem::path& path, PackageError* error = nullptr) const;

private:
    std::vector<CardPackageMember> m_members;
};

}  // namespace packagewriter
