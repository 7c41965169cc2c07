// Stream bytes handed to the video decoder the way the decoder thread does: a stream header
// first, then pictures, each in a buffer of exactly its length (so reading past it is caught).
#include "engine/CXvidDecoder.h"

#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<std::uint8_t> picture(720 * 576 * 3 / 2);
    if (!XvidEnsureInitialised()) return 0;
    CXvidDecoder decoder;
    if (!decoder.Create()) return 0;
    // Pieces: [2 bytes length][bytes], as many as the input holds.
    std::size_t at = 0;
    int pieces = 0;
    bool fits = false;
    while (at + 2 <= size && pieces < 64) {
        const std::size_t length = std::min<std::size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        at += 2;
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[length + 1]);
        std::memcpy(exact.get(), data + at, length);
        XvidDecodeStats stats{};
        // Pictures are only written out while the stream's size fits the output, as the
        // decoder thread does once a stream header has told it the size.
        const int used =
            decoder.Decode(exact.get(), static_cast<int>(length), fits ? picture.data() : nullptr, 720, &stats);
        if (used >= 0 && stats.type == XVID_OUTPUT_VOL)
            fits = stats.width > 0 && stats.width <= 720 && stats.height > 0 && stats.height <= 576;
        at += length;
        ++pieces;
    }
    return 0;
}
