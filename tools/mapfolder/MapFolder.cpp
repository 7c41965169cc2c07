/*
 * Writes and reads a whole file in binary mode through C stdio, reporting the path and the cause
 * through `error` when the caller passes one.
 */
#include "MapFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mapfolder {

bool WriteFile(const std::string& folder, const std::string& name, const Bytes& bytes, std::string* error) {
    const std::string path = folder.empty() ? name : folder + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered bytes may reach the disk only at fclose, so a full disk can show up here after
    // fwrite succeeded; the file is closed even when fwrite failed.
    if (std::fclose(file) != 0) ok = false;
    if (!ok && error) *error = path + ": write failed";
    return ok;
}

bool ReadFile(const std::string& path, Bytes* bytes, std::string* error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    bytes->clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    if (!ok && error) *error = path + ": read failed";
    return ok;
}

}  // namespace mapfolder
