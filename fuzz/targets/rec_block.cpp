// Raw bytes as 8224-byte REC blocks: the block check and every header reading the reader makes.
#include "rec/RecBlock.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::size_t at = 0; at < size; at += REC_BLOCK_SIZE) {
        RecBlock block;
        std::memcpy(block.bytes.data(), data + at, std::min(REC_BLOCK_SIZE, size - at));
        if (!IsValidRecBlock(block)) continue;
        IsBlankRecBlock(block);
        const RecBlockHeader header = block.Header();
        for (int mode : {VIDEO_MODE_NTSC_FIELD, VIDEO_MODE_PAL_FIELD, static_cast<int>(header.mode)})
            RateCodeToFps(header.mode, mode);
        IsNtscRateCode(header.mode);
        IsPalRateCode(header.mode);
        RecStandardFromMode(header.mode);
    }
    return 0;
}
