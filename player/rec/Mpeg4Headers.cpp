/*
 * Walks a video object layer header bit by bit as far as the picture size, and scans bytes for
 * start codes. ParseVolFields moves one BitReader forward, so its reads and skips must keep the
 * order of the header's fields; the first that fails ends the parse.
 */
#include "Mpeg4Headers.h"

#include <cstring>

bool BitReader::Read(int count, std::uint32_t& value) {
    if (count < 0 || count > 32 || static_cast<std::size_t>(count) > BitsLeft()) return false;
    std::uint32_t v = 0;
    std::size_t bit = m_bit;
    // Bit 0 is the top bit of byte 0; bit 10, for example, is byte 1 shifted right by 5.
    for (int i = 0; i < count; ++i, ++bit) v = (v << 1) | ((m_bytes[bit >> 3] >> (7 - (bit & 7))) & 1u);
    m_bit = bit;
    value = v;
    return true;
}

bool BitReader::Skip(std::size_t count) {
    if (count > BitsLeft()) return false;
    m_bit += count;
    return true;
}

namespace {

bool Marker(BitReader& bits) {
    bool one = false;
    return bits.ReadFlag(one) && one;
}

// The fewest bits, from 1 to 16, that hold 0 .. resolution - 1: 30 needs 5, since 16 < 30 <= 32.
int BitsFor(std::uint32_t resolution) {
    int bits = 1;
    while ((1u << bits) < resolution && bits < 16) ++bits;
    return bits;
}

}  // namespace

std::optional<VolFields> ParseVolFields(std::span<const std::uint8_t> bytes) {
    BitReader bits(bytes);
    std::uint32_t v = 0;
    // Dropping the low four bits lets each code from 0x20 to 0x2F pass.
    if (!bits.Read(32, v) || (v >> 4) != 0x12) return std::nullopt;
    VolFields f;
    bool flag = false;
    if (!bits.Skip(1 + 8) || !bits.ReadFlag(flag)) return std::nullopt;  // random access, object type
    if (flag) {
        if (!bits.Read(4, v) || !bits.Skip(3)) return std::nullopt;
        f.verid = static_cast<int>(v);
    }
    if (!bits.Read(4, v)) return std::nullopt;  // aspect ratio
    if (v == 15 && !bits.Skip(16)) return std::nullopt;
    if (!bits.ReadFlag(flag)) return std::nullopt;  // control parameters
    if (flag) {
        bool vbv = false;
        if (!bits.Skip(3) || !bits.ReadFlag(vbv)) return std::nullopt;
        if (vbv && !bits.Skip(79)) return std::nullopt;
    }
    if (!bits.Read(2, v)) return std::nullopt;
    f.shape = static_cast<int>(v);
    if (f.shape != 0) return std::nullopt;
    if (!Marker(bits) || !bits.Read(16, v) || v == 0 || !Marker(bits)) return std::nullopt;
    f.timeIncrementResolution = v;
    f.timeIncrementBits = BitsFor(v);
    if (!bits.ReadFlag(flag)) return std::nullopt;  // fixed rate
    // This field's length depends on the resolution; a wrong count would shift the width and
    // height.
    if (flag && !bits.Skip(static_cast<std::size_t>(f.timeIncrementBits))) return std::nullopt;
    f.bitsBeforeWidth = bits.BitPosition();
    if (!Marker(bits) || !bits.Read(13, v)) return std::nullopt;
    f.width = static_cast<int>(v);
    if (!Marker(bits) || !bits.Read(13, v)) return std::nullopt;
    f.height = static_cast<int>(v);
    if (!Marker(bits)) return std::nullopt;
    return f;
}

std::size_t FindStartCode(std::span<const std::uint8_t> bytes, std::size_t from) {
    const std::size_t n = bytes.size();
    std::size_t i = from;
    while (i + 2 < n) {
        const void* hit = std::memchr(bytes.data() + i + 2, 1, n - i - 2);
        if (!hit) return n;
        const std::size_t one = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes.data());
        if (bytes[one - 1] == 0 && bytes[one - 2] == 0) return one - 2;
        // The next search starts at i + 2, just past this 1. In 05 00 01 00 00 01 the hit at 2
        // fails, and the one at 5 gives offset 3.
        i = one - 1;
    }
    return n;
}
