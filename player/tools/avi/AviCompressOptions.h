#pragma once
// The compressors an AVI file can hold (FFmpeg encoders) and the one process-wide record of
// compression options that the writer, the choice dialog and the name lookup share.
#include <cstdint>
#include <string>
#include <vector>

constexpr std::uint32_t MakeFourCC(char a, char b, char c, char d) {
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 | std::uint32_t(std::uint8_t(c)) << 16 |
           std::uint32_t(std::uint8_t(d)) << 24;
}

constexpr std::uint32_t AVI_STREAM_TYPE_VIDEO = MakeFourCC('v', 'i', 'd', 's');
constexpr std::uint32_t AVI_COMPRESSOR_MSVC = MakeFourCC('m', 's', 'v', 'c');
constexpr std::uint32_t AVI_COMPRESSF_VALID = 8;

struct AviCompressOptions {
    std::uint32_t streamType = AVI_STREAM_TYPE_VIDEO;
    std::uint32_t compressor = AVI_COMPRESSOR_MSVC;  // FourCC
    std::uint32_t keyFrameEvery = 1;                 // 1: every frame a key frame
    std::uint32_t quality = 7500;                    // 0..10000
    std::uint32_t bytesPerSecond = 0;                // 0: no data-rate target
    std::uint32_t flags = AVI_COMPRESSF_VALID;
    std::uint32_t compressorParameter = 75;
    std::uint32_t interleaveEvery = 0;

    bool operator==(const AviCompressOptions&) const = default;
};

// One compressor of the table.
struct AviCompressor {
    std::uint32_t fourcc;     // the handler named by the options
    std::uint32_t streamTag;  // codec tag written to the file (0: let the muxer choose)
    const char* encoder;      // FFmpeg encoder name
    const char* description;  // the name shown to the user
};

// Every compressor AVI can hold, in the order the choice dialog lists them.
const std::vector<AviCompressor>& AviCompressorTable();
// The table entries whose encoder this FFmpeg build provides.
std::vector<AviCompressor> AvailableAviCompressors();
// The available table entry for `fourcc`, or null.
const AviCompressor* FindAviCompressor(std::uint32_t fourcc);

AviCompressOptions GetAviCompressOptions();
void SetAviCompressOptions(const AviCompressOptions& options);
// Back to the defaults (Microsoft Video 1, every frame a key frame, quality 7500).
void ResetAviCompressOptions();

// The description of the compressor the options name, or "" when none available matches.
std::string GetAviCompressorName();
