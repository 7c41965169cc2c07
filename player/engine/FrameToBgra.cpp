#include "FrameToBgra.h"

#include <libyuv/convert_argb.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Copies `count` pixels reading `from` backwards: from[0] goes to to[0], from[-count + 1] to
// to[count - 1].
void CopyReversed(const std::uint32_t* from, std::uint32_t* to, int count) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= count; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from - i - 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_shuffle_epi32(v, 0x1B));
    }
#endif
    for (; i < count; ++i) to[i] = from[-i];
}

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
    const std::uint8_t* v = yv12 + static_cast<std::size_t>(stride) * height;
    const std::uint8_t* u = v + static_cast<std::size_t>(chromaStride) * (height / 2);
    if (layout == FrameLayout::Upright)
        return libyuv::I420ToARGB(luma, stride, u, chromaStride, v, chromaStride, dst, dstStride, width, height) == 0;

    const std::size_t rowPixels = static_cast<std::size_t>(width);
    if (scratch.size() < 2 * rowPixels) scratch.resize(2 * rowPixels);
    auto* rows = reinterpret_cast<std::uint8_t*>(scratch.data());
    auto targetRow = [&](int y) {
        return reinterpret_cast<std::uint32_t*>(dst + static_cast<std::size_t>(y) * dstStride);
    };
    for (int y = 0; y < height; y += 2) {
        const std::uint8_t* lumaRows = luma + static_cast<std::size_t>(y) * stride;
        const std::size_t c = static_cast<std::size_t>(y / 2) * chromaStride;
        // Columns [from, from + count) of the two rows converted to `out`, rows `outStride` apart.
        auto convert = [&](int from, int count, std::uint8_t* out, int outStride) {
            return libyuv::I420ToARGB(lumaRows + from, stride, u + c + from / 2, chromaStride, v + c + from / 2,
                                      chromaStride, out, outStride, count, 2) == 0;
        };
        if (layout == FrameLayout::Turned) {
            if (!convert(0, width, rows, width * 4)) return false;
            for (int k = 0; k < 2; ++k)
                CopyReversed(scratch.data() + k * rowPixels + width - 1, targetRow(height - 1 - (y + k)), width);
            continue;
        }
        // Cropped: each run converted straight into its place. Two columns share a chroma sample,
        // so a run that starts on an odd column is converted from the column before it, which
        // lands on the last target column of the run to its left; the runs go from right to left
        // so that run then writes that column again with its own pixel.
        for (auto r = runs.rbegin(); r != runs.rend(); ++r) {
            const int lead = r->source & 1;
            if (r->target >= lead) {
                if (!convert(r->source - lead, r->length + lead,
                             reinterpret_cast<std::uint8_t*>(targetRow(y) + r->target - lead), dstStride))
                    return false;
                continue;
            }
            // The leftmost run starting on an odd column: through the scratch.
            if (!convert(r->source - lead, r->length + lead, rows, width * 4)) return false;
            for (int k = 0; k < 2; ++k)
                std::memcpy(targetRow(y + k) + r->target, scratch.data() + k * rowPixels + lead,
                            static_cast<std::size_t>(r->length) * 4);
        }
    }
    return true;
}
