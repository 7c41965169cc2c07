#pragma once
// MPEG-4 Part 2 elementary streams encoded at test time with the ffmpeg program, the way the
// recorder's video looks: simple profile, no B-frames, one field of 720 x 288 (PAL) or 720 x 240.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace recfixture {

struct Mpeg4StreamOptions {
    int width = 720;
    int height = 288;
    int fps = 25;
    double seconds = 2.0;
    int gop = 25;            // frames from one I-VOP to the next
    int quality = 6;         // ffmpeg's -q:v, 2 (best) .. 31
    bool mpegQuant = false;  // MPEG quantisation (quant_type 1) instead of H.263, no resync markers
    // 0: constant quality. Otherwise the bit rate in kbit/s the encoder aims at, with sensor-like
    // noise moving over the test pattern so that every picture has detail to spend it on (a
    // recorder writes about 2000 kbit/s, some 10 KB a picture); `quality` is then unused.
    int bitRateKbps = 0;
    bool operator<(const Mpeg4StreamOptions& o) const;
};

// The encoded stream (it starts with its VOS/VO/VOL headers). The result of each set of
// options is kept for the life of the process. Empty on failure, with the reason in *error.
std::vector<std::uint8_t> EncodeTestMpeg4(const Mpeg4StreamOptions& options = {}, std::string* error = nullptr);

// Byte offsets of every 00 00 01 start code prefix in the stream.
std::vector<std::size_t> FindStartCodes(const std::vector<std::uint8_t>& stream);

// The stream cut the way the REC reader cuts it into frames: each unit runs from one start code
// to the next, except that a video object layer header stays with the video object code before it.
struct StreamUnit {
    std::size_t offset = 0, length = 0;
    std::uint8_t code = 0;  // the byte after 00 00 01
};
std::vector<StreamUnit> SplitIntoUnits(std::span<const std::uint8_t> stream);

}  // namespace recfixture
