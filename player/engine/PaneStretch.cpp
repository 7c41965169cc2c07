/*
 * Builds lookup tables for one pair of sizes and draws pictures through them. Prepare fills the
 * column and row maps and, where four pixels at a time will do, the load positions and byte
 * shuffles derived from the column map. Run only reads these tables, so Prepare has to come first
 * and again whenever a size changes. Both ways of drawing a row follow the same column map and
 * give the same pixels.
 */
#include "PaneStretch.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace {

bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

void RowByPixels(const std::uint32_t* in, std::uint32_t* out, const int* columns, int from, int to) {
    for (int x = from; x < to; ++x) out[x] = in[columns[x]];
}

// The target attribute lets this one function use SSSE3 whatever the rest is built for, so it may
// be called only after HasSsse3 has said yes. The loads are unaligned because a base can be any
// source column.
__attribute__((target("ssse3"))) void RowByGroups(const std::uint32_t* in, std::uint32_t* out, const int* bases,
                                                   const std::uint8_t* shuffles, int groups) {
    for (int g = 0; g < groups; ++g) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + bases[g]));
        const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffles + 16 * g));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * g), _mm_shuffle_epi8(pixels, order));
    }
}

}  // namespace

// The product is taken in 64 bits so that large sizes don't overflow. Stretching 4 positions over
// 6 gives 0, 0, 1, 2, 2, 3; an `out` of zero or less gives an empty map.
void PaneStretch::Map(std::vector<int>& map, int out, int first, int in) {
    map.resize(static_cast<std::size_t>(std::max(out, 0)));
    for (int i = 0; i < out; ++i)
        map[static_cast<std::size_t>(i)] =
            first + static_cast<int>(static_cast<std::int64_t>(i) * in / std::max(out, 1));
}

void PaneStretch::Prepare(int sw, int sh, int tw, int th) {
    if (sw == m_sw && sh == m_sh && tw == m_tw && th == m_th) return;
    m_sw = sw;
    m_sh = sh;
    m_tw = tw;
    m_th = th;
    Map(m_columns, tw, 0, sw);
    Map(m_rows, th, 0, sh);
    MakeGroups();
}

void PaneStretch::MakeGroups() {
    m_groupBase.clear();
    m_groupShuffle.clear();
    // Four target pixels need at most four neighbouring source pixels when the target is at
    // least as wide as the source (neighbouring target columns differ by 0 or 1 source column).
    // A load never reaches past the source row's last pixel: near the right edge it starts
    // earlier.
    m_vector = HasSsse3() && m_sw >= 4 && m_tw >= m_sw;
    if (!m_vector) return;
    const int groups = m_tw / 4;
    m_groupBase.resize(static_cast<std::size_t>(groups));
    m_groupShuffle.resize(static_cast<std::size_t>(groups) * 16);
    for (int g = 0; g < groups; ++g) {
        const int* columns = m_columns.data() + 4 * g;
        // With 4 source and 8 target columns, the second group wants columns 2, 2, 3, 3. Its base
        // is pulled back from 2 to 0, and the shuffle picks pixels 2, 2, 3, 3 of the load.
        const int base = std::min(columns[0], m_sw - 4);
        m_groupBase[static_cast<std::size_t>(g)] = base;
        for (int i = 0; i < 4; ++i) {
            const int at = columns[i] - base;  // 0..3
            for (int b = 0; b < 4; ++b)
                m_groupShuffle[static_cast<std::size_t>(16 * g + 4 * i + b)] = static_cast<std::uint8_t>(4 * at + b);
        }
    }
}

void PaneStretch::Run(const std::uint8_t* src, std::ptrdiff_t srcStride, std::uint8_t* dst,
                      std::ptrdiff_t dstStride) const {
    // Forcing single pixels leaves the tables alone, so it can be switched between runs without
    // another Prepare.
    const bool groups = m_vector && !m_forcePixels;
    const int grouped = groups ? m_tw / 4 * 4 : 0;
    for (int y = 0; y < m_th; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(dst + y * dstStride);
        if (y > 0 && m_rows[static_cast<std::size_t>(y)] == m_rows[static_cast<std::size_t>(y - 1)]) {
            std::memcpy(out, dst + (y - 1) * dstStride, static_cast<std::size_t>(m_tw) * 4);
            continue;
        }
        const auto* in = reinterpret_cast<const std::uint32_t*>(src + m_rows[static_cast<std::size_t>(y)] * srcStride);
        if (groups) RowByGroups(in, out, m_groupBase.data(), m_groupShuffle.data(), m_tw / 4);
        // Finishes the columns that fill no group, or draws the whole row when groups are off: at
        // width 722, 180 groups cover 720 columns and two are left.
        RowByPixels(in, out, m_columns.data(), grouped, m_tw);
    }
}
