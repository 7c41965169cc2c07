/*
 * Checks the buffers, sizes and runs, then converts the planar frame to BGRA by the path its
 * layout needs. An upright picture goes to libyuv in a single call. The other two layouts loop
 * over row pairs: each pair is converted into the scratch, then mirrored or copied run by run into
 * the target.
 */
#include "FrameToBgra.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

#include <cstring>

namespace {

// Tests bounds only: a target column that no run names would keep what dst held. Comparing with
// width - r.length avoids the overflow that target + length could give; at width 704 a run of 8
// may start at 696 at most.
bool RunsFit(std::span<const ColumnRun> runs, int width) {
    for (const ColumnRun& r : runs)
        if (r.length <= 0 || r.target < 0 || r.source < 0 || r.target > width - r.length || r.source > width - r.length)
            return false;
    return true;
}

}  // namespace

bool ConvertFrameToBgra(const std::uint8_t* yv12, int stride, int width, int height, std::uint8_t* dst, int dstStride,
                        FrameLayout layout, std::span<const ColumnRun> runs, std::vector<std::uint32_t>& scratch) {
    if (!yv12 || !dst || width <= 0 || height <= 0 || height % 2 != 0 || stride < width || dstStride < width * 4)
        return false;
    if (layout == FrameLayout::Cropped && !RunsFit(runs, width)) return false;
    const int chromaStride = stride / 2;
    const std::uint8_t* luma = yv12;
    // V comes before U. For 704 x 576 with stride 704, V starts at byte 405504 and U at 405504 +
    // 352 x 288 = 506880.
    const std::uint8_t* v = yv12 + static_cast<std::size_t>(stride) * height;
    const std::uint8_t* u = v + static_cast<std::size_t>(chromaStride) * (height / 2);
    if (layout == FrameLayout::Upright)
        return libyuv::I420ToARGB(luma, stride, u, chromaStride, v, chromaStride, dst, dstStride, width, height) == 0;

    const std::size_t rowPixels = static_cast<std::size_t>(width);
    // Grows only, so later frames of the same or a smaller width allocate nothing.
    if (scratch.size() < 2 * rowPixels) scratch.resize(2 * rowPixels);
    auto* rows = reinterpret_cast<std::uint8_t*>(scratch.data());
    auto targetRow = [&](int y) {
        return reinterpret_cast<std::uint32_t*>(dst + static_cast<std::size_t>(y) * dstStride);
    };
    for (int y = 0; y < height; y += 2) {
        const std::size_t c = static_cast<std::size_t>(y / 2) * chromaStride;
        if (libyuv::I420ToARGB(luma + static_cast<std::size_t>(y) * stride, stride, u + c, chromaStride, v + c,
                               chromaStride, rows, width * 4, width, 2) != 0)
            return false;
        if (layout == FrameLayout::Turned) {
            // Row y goes to row height - 1 - y, mirrored; row y + 1 to the row above it.
            if (libyuv::ARGBMirror(rows, width * 4, reinterpret_cast<std::uint8_t*>(targetRow(height - 1 - y)),
                                   -dstStride, width, 2) != 0)
                return false;
            continue;
        }
        for (int k = 0; k < 2; ++k) {
            const std::uint32_t* in = scratch.data() + k * rowPixels;
            std::uint32_t* out = targetRow(y + k);
            for (const ColumnRun& r : runs)
                std::memcpy(out + r.target, in + r.source, static_cast<std::size_t>(r.length) * 4);
        }
    }
    return true;
}
