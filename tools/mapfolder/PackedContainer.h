// Writes packed containers: content cut into blocks, each compressed with LZO1X.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mapfolder {

using Bytes = std::vector<uint8_t>;

// A block this size never compresses beyond the reader's 0xC000-byte input buffer,
// even for incompressible data (LZO1X grows n bytes by at most n / 16 + 67).
constexpr uint32_t kDefaultBlockSize = 0x8000;
uint32_t MaxBlockSize();

// One LZO1X-compressed block.
Bytes CompressBlock(const uint8_t* data, size_t size);

// The container for `content`; empty with `error` set when the block size is not
// between 1 and MaxBlockSize().
Bytes PackContainer(const Bytes& content, uint32_t blockSize, std::string* error = nullptr);

// Field offsets of the container header.
enum : size_t {
    kPackUnpackedSizeAt = 28,
    kPackOneAt = 36,
    kPackZeroAt = 48,
    kPackBlockSizeAt = 52,
    kPackBlockCountAt = 56,
    kPackOffsetsAt = 60,
};

void PutU16(Bytes& out, size_t at, uint32_t value);
void PutU32(Bytes& out, size_t at, uint32_t value);
uint32_t GetU32(const Bytes& in, size_t at);

}  // namespace mapfolder
