/*
 * Turns one field picture into a frame of twice the height. Each luma row is copied with the
 * brightness offset, and the row below it is interpolated from four field rows along the direction
 * of least difference; chroma rows are copied and averaged. The row helpers work in wide SIMD
 * steps where they can and finish with plain loops, so the AVX2, SSE2 and scalar paths must keep
 * the same tie-breaks and rounding, or seams would show between columns. Source and destination
 * must not overlap, since field rows are read again after output has been written.
 */
#include "DoubleFieldLines.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VISTREL_DOUBLE_AVX2 1
#endif

namespace {

#if defined(VISTREL_DOUBLE_AVX2)
// The target attribute lets these helpers use AVX2 even when the rest of the file is built for an
// older processor. They may therefore run only after HasAvx2() has said yes.
#define VISTREL_AVX2 __attribute__((target("avx2"), always_inline)) inline
VISTREL_AVX2 __m256i Load32(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
VISTREL_AVX2 __m256i AbsDiff32(__m256i a, __m256i b) {
    // Saturating subtraction gives 0 in the direction that would go negative, so the OR keeps the
    // true difference: for 10 and 14 it is 0 | 4 = 4.
    return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}
VISTREL_AVX2 __m256i Select32(__m256i mask, __m256i whenSet, __m256i whenClear) {
    // The blend looks only at the top bit of each mask byte; the masks used here come from byte
    // compares and are 0xFF or 0 throughout.
    return _mm256_blendv_epi8(whenClear, whenSet, mask);
}
// (9 * (a + b) - p - q + 8) / 16 rounded towards zero, plus the offset, on 16 widened columns.
VISTREL_AVX2 __m256i Filter32(__m256i a, __m256i b, __m256i p, __m256i q, __m256i offset) {
    const __m256i sum = _mm256_add_epi16(a, b);
    const __m256i nineSum = _mm256_add_epi16(_mm256_slli_epi16(sum, 3), sum);
    const __m256i v = _mm256_add_epi16(_mm256_sub_epi16(_mm256_sub_epi16(nineSum, p), q), _mm256_set1_epi16(8));
    // An arithmetic shift rounds down, while the scalar code's division rounds towards zero.
    // Adding 15 to negative values makes them agree: -20 becomes -5, and -5 >> 4 is -1, as is -20
    // / 16; without it the result would be -2.
    const __m256i bias = _mm256_and_si256(_mm256_srai_epi16(v, 15), _mm256_set1_epi16(15));
    return _mm256_add_epi16(_mm256_srai_epi16(_mm256_add_epi16(v, bias), 4), offset);
}

// The inner columns of InterpolateRow 32 at a time, for processors with AVX2: the same steps as
// the sixteen-column path below (AVX2's unpack and pack work within each 128-bit half, so the
// columns come out in order). Returns the first column it did not do.
__attribute__((target("avx2"))) int InterpolateColumnsAvx2(const std::uint8_t* P, const std::uint8_t* C,
                                                           const std::uint8_t* N, const std::uint8_t* N2,
                                                           std::uint8_t* out, int x, int width, int offset) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i offsetV = _mm256_set1_epi16(static_cast<std::int16_t>(offset));
    // The diagonal loads reach two columns past the block, so the last column read is x + 33,
    // which this bound keeps inside the row. For width 720 and x starting at 2, the loop returns
    // 706, and the later loops do the rest.
    for (; x + 32 <= width - 2; x += 32) {
        const __m256i c = Load32(C + x), n = Load32(N + x);
        const __m256i cl = Load32(C + x - 1), cr = Load32(C + x + 1), nl = Load32(N + x - 1), nr = Load32(N + x + 1);
        const __m256i t = AbsDiff32(c, n), u = AbsDiff32(cl, nr), w = AbsDiff32(cr, nl);
        const __m256i smallestDiagonal = _mm256_min_epu8(u, w);
        // There is no unsigned byte "less or equal" compare, so it is built from a minimum: u
        // equals min(u, w) exactly when u <= w.
        const __m256i downRight = _mm256_cmpeq_epi8(smallestDiagonal, u);
        const __m256i vertical = _mm256_cmpeq_epi8(_mm256_min_epu8(t, smallestDiagonal), t);
        const __m256i a = Select32(vertical, c, Select32(downRight, cl, cr));
        const __m256i b = Select32(vertical, n, Select32(downRight, nr, nl));
        const __m256i p = Select32(vertical, Load32(P + x), Select32(downRight, Load32(P + x - 2), Load32(P + x + 2)));
        const __m256i q =
            Select32(vertical, Load32(N2 + x), Select32(downRight, Load32(N2 + x + 2), Load32(N2 + x - 2)));
        // Interleaving with zero widens the bytes to 16 bits, which the factor 9 needs.
        const __m256i low = Filter32(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero),
                                     _mm256_unpacklo_epi8(p, zero), _mm256_unpacklo_epi8(q, zero), offsetV);
        const __m256i high = Filter32(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero),
                                      _mm256_unpackhi_epi8(p, zero), _mm256_unpackhi_epi8(q, zero), offsetV);
        // Packing with unsigned saturation is the clamp to 0..255.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(low, high));
    }
    return x;
}
#undef VISTREL_AVX2

bool HasAvx2() {
    // The processor is asked once; the function-local static keeps the answer for later rows.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

inline std::uint8_t Clamp255(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One interpolated luma row between C and N. Columns near the edges are clamped; the inner
// columns take a branch-free path, sixteen at a time where the processor allows.
void InterpolateRow(const std::uint8_t* P, const std::uint8_t* C, const std::uint8_t* N, const std::uint8_t* N2,
                    std::uint8_t* out, int width, int offset) {
    const int last = width - 1;
    // Columns outside the row are replaced by the nearest one inside, so even a row one pixel wide
    // can be filtered.
    auto at = [last](int x) { return x < 0 ? 0 : (x > last ? last : x); };
    auto edgePixel = [&](int x) {
        const int xm1 = at(x - 1), xp1 = at(x + 1), xm2 = at(x - 2), xp2 = at(x + 2);
        const int c = C[x], n = N[x];
        const int t = std::abs(c - n);
        const int u = std::abs(C[xm1] - N[xp1]);
        const int w = std::abs(C[xp1] - N[xm1]);
        int v;
        // The weights 9, 9, -1, -1 add up to 16, and the 8 rounds. A flat area stays as it is:
        // with all samples 100, (1800 - 200 + 8) / 16 = 100. Near an edge the result can
        // overshoot: C and N at 200 with P and N2 at 0 give 3608 / 16 = 225.
        if (t <= u && t <= w)
            v = 9 * (c + n) - P[x] - N2[x] + 8;
        else if (u <= w)
            v = 9 * (C[xm1] + N[xp1]) - P[xm2] - N2[xp2] + 8;
        else
            v = 9 * (C[xp1] + N[xm1]) - P[xp2] - N2[xm2] + 8;
        // The offset is added after the division and before the clamp, so an overshoot can still
        // be brought back into range by a negative offset. The SIMD paths keep this order.
        out[x] = Clamp255(v / 16 + offset);
    };
    // The inner paths read two columns to either side, so the first two columns go through the
    // clamping version. A row narrower than two pixels is finished here.
    const int edge = std::min(2, width);
    for (int x = 0; x < edge; ++x) edgePixel(x);
    int x = edge;
#if defined(__SSE2__)
    // Sixteen columns at a time: the direction is chosen on the bytes, its four samples are
    // picked per column, and only the chosen filter is computed (in 16 bits: 9 * 510 + 8 at
    // most, -510 + 8 at least). The results equal the column loop below bit for bit.
    const __m128i zero = _mm_setzero_si128();
    const __m128i eight = _mm_set1_epi16(8);
    const __m128i fifteen = _mm_set1_epi16(15);
    const __m128i offsetV = _mm_set1_epi16(static_cast<std::int16_t>(offset));
    auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    auto absDiff = [](__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); };
    auto select = [](__m128i mask, __m128i whenSet, __m128i whenClear) {
        return _mm_or_si128(_mm_and_si128(mask, whenSet), _mm_andnot_si128(mask, whenClear));
    };
    // (9 * (a + b) - p - q + 8) / 16 rounded towards zero, plus the offset, on eight widened columns.
    auto filter = [&](__m128i a, __m128i b, __m128i p, __m128i q) {
        const __m128i sum = _mm_add_epi16(a, b);
        const __m128i nineSum = _mm_add_epi16(_mm_slli_epi16(sum, 3), sum);
        const __m128i v = _mm_add_epi16(_mm_sub_epi16(_mm_sub_epi16(nineSum, p), q), eight);
        const __m128i bias = _mm_and_si128(_mm_srai_epi16(v, 15), fifteen);
        return _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(v, bias), 4), offsetV);
    };
    // Without the offset the filter yields -31 to 287. A larger offset skips both SIMD loops and
    // leaves the row to the column loop.
    const bool offsetFits = offset >= -255 && offset <= 255;  // keeps the sum within 16 bits
#if defined(VISTREL_DOUBLE_AVX2)
    // Takes the widest steps first; the sixteen-column loop carries on from the column returned.
    if (offsetFits && HasAvx2()) x = InterpolateColumnsAvx2(P, C, N, N2, out, x, width, offset);
#endif
    for (; offsetFits && x + 16 <= width - 2; x += 16) {
        const __m128i c = load(C + x), n = load(N + x);
        const __m128i cl = load(C + x - 1), cr = load(C + x + 1), nl = load(N + x - 1), nr = load(N + x + 1);
        const __m128i t = absDiff(c, n), u = absDiff(cl, nr), w = absDiff(cr, nl);
        // Smallest difference wins; on equal values vertical before down-right before down-left.
        const __m128i smallestDiagonal = _mm_min_epu8(u, w);
        const __m128i downRight = _mm_cmpeq_epi8(smallestDiagonal, u);                  // u <= w
        const __m128i vertical = _mm_cmpeq_epi8(_mm_min_epu8(t, smallestDiagonal), t);  // t <= min(u, w)
        const __m128i a = select(vertical, c, select(downRight, cl, cr));
        const __m128i b = select(vertical, n, select(downRight, nr, nl));
        // The outer samples follow the chosen direction: two columns to the left above and two to
        // the right below for down-right, mirrored for down-left.
        const __m128i p = select(vertical, load(P + x), select(downRight, load(P + x - 2), load(P + x + 2)));
        const __m128i q = select(vertical, load(N2 + x), select(downRight, load(N2 + x + 2), load(N2 + x - 2)));
        const __m128i low = filter(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(p, zero),
                                   _mm_unpacklo_epi8(q, zero));
        const __m128i high = filter(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(p, zero),
                                    _mm_unpackhi_epi8(q, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
    }
#endif
    // The columns left over (all of them without SSE2).
    for (; x < width - 2; ++x) {
        const std::int16_t c = C[x], n = N[x];
        const std::int16_t cl = C[x - 1], cr = C[x + 1], nl = N[x - 1], nr = N[x + 1];
        const std::int16_t t = static_cast<std::int16_t>(c > n ? c - n : n - c);
        const std::int16_t u = static_cast<std::int16_t>(cl > nr ? cl - nr : nr - cl);
        const std::int16_t w = static_cast<std::int16_t>(cr > nl ? cr - nl : nl - cr);
        // All three filters are computed and one is picked afterwards, which keeps the loop free
        // of branches. Their values lie between -502 and 4598, so 16 bits hold them.
        const std::int16_t vertical = static_cast<std::int16_t>(9 * (c + n) - P[x] - N2[x] + 8);
        const std::int16_t downRight = static_cast<std::int16_t>(9 * (cl + nr) - P[x - 2] - N2[x + 2] + 8);
        const std::int16_t downLeft = static_cast<std::int16_t>(9 * (cr + nl) - P[x + 2] - N2[x - 2] + 8);
        // Smallest difference wins; on equal values vertical before down-right before down-left.
        const std::int16_t diagonal = u <= w ? downRight : downLeft;
        const std::int16_t smallestDiagonal = u <= w ? u : w;
        const std::int16_t chosen = t <= smallestDiagonal ? vertical : diagonal;
        const std::int16_t v = static_cast<std::int16_t>(chosen / 16 + offset);
        out[x] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    // The last two columns need clamping again. Starting no earlier than edge keeps narrow rows
    // from being done twice: at width 3, columns 0 and 1 are already done and only column 2
    // remains.
    for (int x = std::max(edge, width - 2); x < width; ++x) edgePixel(x);
}

// A field row with `offset` added to every sample, clamped to 0..255.
void OffsetRow(const std::uint8_t* in, std::uint8_t* out, int width, int offset) {
    int x = 0;
#if defined(__SSE2__)
    // The amount has to fit in one unsigned byte; a larger offset is left to the scalar loop.
    if (offset >= -255 && offset <= 255) {
        // Saturating byte arithmetic is the clamp.
        const __m128i amount =
            _mm_set1_epi8(static_cast<char>(static_cast<std::uint8_t>(offset < 0 ? -offset : offset)));
        for (; x + 16 <= width; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                             offset < 0 ? _mm_subs_epu8(v, amount) : _mm_adds_epu8(v, amount));
        }
    }
#endif
    for (; x < width; ++x) out[x] = Clamp255(in[x] + offset);
}

// The mean of two chroma rows, rounded down.
void AverageRows(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, int width) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi8(1);
    for (; x + 16 <= width; x += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        // The byte average rounds up; an odd sum gives one too many.
        const __m128i odd = _mm_and_si128(_mm_xor_si128(va, vb), one);
        // For 3 and 4 the byte average gives 4; the sum is odd, so 1 is taken off and the result
        // is 3, as in the scalar loop.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_sub_epi8(_mm_avg_epu8(va, vb), odd));
    }
#endif
    for (; x < width; ++x) out[x] = static_cast<std::uint8_t>((a[x] + b[x]) >> 1);
}

}  // namespace

// The source rows are packed without gaps, while the destination may have a stride wider than the
// picture; only the first width bytes of a luma row are written. The destination needs room for 2
// * height luma rows plus half as much again for chroma.
void DoubleFieldLines(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, int lumaOffset) {
    if (!src || !dst || width <= 0 || height <= 0) return;
    const std::size_t w = static_cast<std::size_t>(width);
    auto row = [&](int i) { return src + static_cast<std::size_t>(i) * w; };
    for (int i = 0; i < height; ++i) {
        // Rows beyond the field repeat its first or last row. On the last row C and N are
        // therefore the same, the vertical difference is 0, and the vertical filter is chosen
        // throughout: with C at 100 and P at 20 it gives (1800 - 20 - 100 + 8) / 16 = 105.
        const std::uint8_t* P = row(std::max(i - 1, 0));
        const std::uint8_t* C = row(i);
        const std::uint8_t* N = row(std::min(i + 1, height - 1));
        const std::uint8_t* N2 = row(std::min(i + 2, height - 1));
        std::uint8_t* even = dst + static_cast<std::size_t>(2 * i) * stride;
        OffsetRow(C, even, width, lumaOffset);
        InterpolateRow(P, C, N, N2, even + stride, width, lumaOffset);
    }
    const int cw = width / 2, ch = height / 2, cstride = stride / 2;
    const std::uint8_t* srcPlane = src + w * static_cast<std::size_t>(height);
    std::uint8_t* dstPlane = dst + static_cast<std::size_t>(2 * height) * stride;
    const std::size_t srcPlaneSize = static_cast<std::size_t>(cw) * ch;
    // A chroma plane has height rows of stride / 2 bytes, a quarter of the luma plane: 288 field
    // rows at stride 720 give 576 * 720 / 4 = 103680.
    const std::size_t dstPlaneSize = static_cast<std::size_t>(2 * height) * stride / 4;
    // Both chroma planes are treated alike, so they keep the order they have in the source.
    for (int plane = 0; plane < 2; ++plane) {
        for (int i = 0; i < ch; ++i) {
            const std::uint8_t* a = srcPlane + static_cast<std::size_t>(i) * cw;
            // The last chroma row has no successor and is averaged with itself, which simply
            // repeats it.
            const std::uint8_t* b = srcPlane + static_cast<std::size_t>(std::min(i + 1, ch - 1)) * cw;
            std::uint8_t* even = dstPlane + static_cast<std::size_t>(2 * i) * cstride;
            std::uint8_t* odd = even + cstride;
            // Chroma is copied as it is: the offset changes brightness only, and adding it here
            // would shift the colours.
            std::memcpy(even, a, static_cast<std::size_t>(cw));
            AverageRows(a, b, odd, cw);
        }
        srcPlane += srcPlaneSize;
        dstPlane += dstPlaneSize;
    }
}
