#pragma once
// One REC file opened read-only. Other programs (and the recorder's card tools) may read
// and write the file meanwhile; nothing here locks it. Offsets are 64-bit so that files
// and rings of several GiB are addressed correctly.
#include <cstdint>
#include <string>

#include "RecBlock.h"

class RecFile {
public:
    RecFile() = default;
    ~RecFile();
    RecFile(const RecFile&) = delete;
    RecFile& operator=(const RecFile&) = delete;
    RecFile(RecFile&& other) noexcept;
    RecFile& operator=(RecFile&& other) noexcept;

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }

    // Current size in bytes, or -1 when the file is not open.
    std::int64_t Size() const;
    // Whole blocks in the file; a trailing partial block is not a block.
    std::int32_t BlockCount() const;
    // Moves the position; true when the new position equals offset.
    bool Seek(std::int64_t offset);
    std::int64_t Position() const { return m_pos; }
    // Reads one whole block at the position and moves past what was read;
    // false on a short read or an error.
    bool ReadBlock(RecBlock& block);

private:
    int m_fd = -1;
    std::int64_t m_pos = 0;
    std::string m_path;
};
