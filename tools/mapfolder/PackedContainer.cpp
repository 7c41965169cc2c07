/*
 * Packs content into a container of separately LZO-compressed blocks, behind a header and a table
 * of block offsets. The block size is limited so that even a block that grows under compression
 * fits the reader's buffer. CompressBlock also serves the map writer for single layer blocks.
 */
#include "PackedContainer.h"

#include <lzo/lzo1x.h>

#include "io/ByteReader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace mapfolder {

namespace {

constexpr uint32_t kReaderBuffer = 0xC000;

uint32_t WorstCompressed(uint32_t n) { return n + n / 16 + 64 + 3; }

}  // namespace

uint32_t MaxBlockSize() {
    // Searches downward for the largest size whose worst case still fits: 46198 + 2887 + 67 is
    // exactly 49152, and one byte more would exceed it.
    uint32_t n = kReaderBuffer;
    while (WorstCompressed(n) > kReaderBuffer) --n;
    return n;
}

void PutU16(Bytes& out, size_t at, uint32_t value) { StoreLE16(out.data() + at, value); }

void PutU32(Bytes& out, size_t at, uint32_t value) { StoreLE32(out.data() + at, value); }

uint32_t GetU32(const Bytes& in, size_t at) {
    uint32_t value = 0;
    ReadLE32(in.data(), in.size(), at, &value);
    return value;
}

Bytes CompressBlock(const uint8_t* data, size_t size) {
    static const bool ready = lzo_init() == LZO_E_OK;
    if (!ready) throw std::runtime_error("lzo_init failed");
    Bytes out(size + size / 16 + 64 + 3);
    std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
    lzo_uint length = out.size();
    if (lzo1x_1_compress(data, size, out.data(), &length, work.data()) != LZO_E_OK)
        throw std::runtime_error("lzo1x_1_compress failed");
    out.resize(length);
    return out;
}

Bytes PackContainer(const Bytes& content, uint32_t blockSize, std::string* error) {
    if (blockSize == 0 || blockSize > MaxBlockSize()) {
        if (error) *error = "block size must be 1.." + std::to_string(MaxBlockSize());
        return {};
    }
    // Rounds up so that a partial last block counts: 100 bytes in blocks of 40 give 139 / 40 = 3,
    // the last holding 20.
    const uint32_t blocks = uint32_t((content.size() + blockSize - 1) / blockSize);
    Bytes out(kPackOffsetsAt + 4 * (size_t(blocks) + 1), 0);
    std::memcpy(out.data(), "Zorb", 4);
    PutU32(out, kPackUnpackedSizeAt, uint32_t(content.size()));
    PutU32(out, kPackOneAt, 1);
    PutU32(out, kPackZeroAt, 0);
    PutU32(out, kPackBlockSizeAt, blockSize);
    PutU32(out, kPackBlockCountAt, blocks);
    for (uint32_t k = 0; k < blocks; ++k) {
        PutU32(out, kPackOffsetsAt + 4 * k, uint32_t(out.size()));
        const size_t start = size_t(k) * blockSize;
        const size_t size = std::min<size_t>(blockSize, content.size() - start);
        const Bytes packed = CompressBlock(content.data() + start, size);
        out.insert(out.end(), packed.begin(), packed.end());
    }
    // The extra entry marks the end of the last block, so each packed length is the difference of
    // two neighbouring offsets.
    PutU32(out, kPackOffsetsAt + 4 * size_t(blocks), uint32_t(out.size()));
    return out;
}

}  // namespace mapfolder
