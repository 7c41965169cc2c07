#pragma once
// A straightforward decode of a whole MPEG-4 stream with xvidcore, picture by picture, as the
// reference the player's pipeline is compared with.
#include <cstdint>
#include <span>
#include <vector>

#include "CXvidDecoder.h"
#include "recfixture/Mpeg4TestStream.h"

namespace enginetest {

struct ReferencePictures {
    int width = 0, height = 0;                    // decoded (field) size
    std::vector<std::vector<std::uint8_t>> yv12;  // width x height YV12, rows width apart
    std::vector<int> types;                       // xvidcore output type of each picture
    int vols = 0;
    bool ok = false;
};

// Feeds the stream one unit at a time (a unit runs from one start code to the next; a VOL stays
// with the video object code before it), as the frame queue hands frames to the decoder, and at
// the end asks for the picture xvidcore still holds back.
inline ReferencePictures DecodeWithXvid(std::span<const std::uint8_t> stream) {
    ReferencePictures r;
    XvidEnsureInitialised();
    CXvidDecoder decoder;
    if (!decoder.Create()) return r;
    std::vector<std::uint8_t> out(1920u * 1088u * 2u, 0);
    auto keep = [&](int type) {
        r.yv12.emplace_back(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r.width * r.height * 3 / 2));
        r.types.push_back(type);
    };
    for (const recfixture::StreamUnit& u : recfixture::SplitIntoUnits(stream)) {
        XvidDecodeStats stats;
        const int used = decoder.Decode(stream.data() + u.offset, static_cast<int>(u.length), out.data(),
                                        r.width > 0 ? r.width : 1920, &stats);
        if (used < 0) continue;
        if (stats.type == XVID_OUTPUT_VOL) {
            r.width = stats.width;
            r.height = stats.height;
            ++r.vols;
        } else if (stats.type > 0) {
            keep(stats.type);
        }
    }
    XvidDecodeStats last;
    if (r.width > 0 && decoder.Decode(nullptr, -1, out.data(), r.width, &last) >= 0 && last.type > 0) keep(last.type);
    r.ok = true;
    return r;
}

}  // namespace enginetest
