#include "RecBlock.h"

#include <cstring>

#include "io/ByteReader.h"

RecBlockHeader RecBlock::Header() const {
    RecBlockHeader h;
    ByteReader r(bytes.data(), REC_HEADER_SIZE);
    // The header always fits the fixed-size block, so these reads cannot fail.
    r.ReadU32(h.magic);
    r.ReadU32(h.check);
    r.ReadI32(h.time);
    r.ReadU32(h.type);
    r.ReadU32(h.mode);
    for (auto& word : h.reserved) r.ReadU32(word);
    return h;
}

void RecBlock::SetHeader(const RecBlockHeader& h) {
    std::uint8_t* p = bytes.data();
    StoreLE32(p, h.magic);
    StoreLE32(p + 4, h.check);
    StoreLE32(p + 8, static_cast<std::uint32_t>(h.time));
    StoreLE32(p + 12, h.type);
    StoreLE32(p + 16, h.mode);
    for (std::size_t i = 0; i < h.reserved.size(); ++i) StoreLE32(p + 20 + 4 * i, h.reserved[i]);
}

void RecBlock::Seal() { StoreLE32(bytes.data() + 4, ComputeRecBlockCheck(*this)); }

namespace {

// The XOR of the words after the check, in eight-byte lanes. Every block the player reads passes
// through here, so the lanes are combined eight at a time, which the compiler widens to the
// vectors the caller is built for.
__attribute__((always_inline)) inline std::uint64_t XorOfLanes(const RecBlock& block) {
    constexpr std::size_t kFirst = 8;  // word 2
    constexpr std::size_t kLanes = (REC_BLOCK_SIZE - kFirst) / 8;
    static_assert(kFirst + kLanes * 8 == REC_BLOCK_SIZE, "the words after the check fill whole lanes");
    const std::uint8_t* p = block.bytes.data() + kFirst;
    // Eight running sums, so that one XOR need not wait for the one before it.
    constexpr std::size_t kWays = 8;
    std::uint64_t ways[kWays] = {};
    std::size_t i = 0;
    for (; i + kWays <= kLanes; i += kWays) {
        for (std::size_t k = 0; k < kWays; ++k) {
            std::uint64_t lane;
            std::memcpy(&lane, p + (i + k) * 8, sizeof lane);
            ways[k] ^= lane;
        }
    }
    std::uint64_t x = 0;
    for (; i < kLanes; ++i) {
        std::uint64_t lane;
        std::memcpy(&lane, p + i * 8, sizeof lane);
        x ^= lane;
    }
    for (const std::uint64_t w : ways) x ^= w;
    return x;
}

std::uint64_t XorOfLanesPlain(const RecBlock& block) { return XorOfLanes(block); }

#if defined(__x86_64__) || defined(__i386__)
// The same for processors with 32-byte vectors (chosen at run time: the build targets all).
__attribute__((target("avx2"))) std::uint64_t XorOfLanesAvx2(const RecBlock& block) { return XorOfLanes(block); }
#endif

}  // namespace

std::uint32_t ComputeRecBlockCheck(const RecBlock& block) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const std::uint64_t x = avx2 ? XorOfLanesAvx2(block) : XorOfLanesPlain(block);
#else
    const std::uint64_t x = XorOfLanesPlain(block);
#endif
    // XOR works bytewise: the two halves of the 64-bit sum, folded, are the sum of the
    // little-endian 32-bit words on any host, once each half is read back in little-endian order.
    std::uint8_t folded[8];
    std::memcpy(folded, &x, sizeof folded);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 4; ++i) sum |= static_cast<std::uint32_t>(folded[i] ^ folded[i + 4]) << (8 * i);
    return sum;
}

bool IsValidRecBlock(const RecBlock& block) {
    return block.Magic() == REC_BLOCK_MAGIC && block.Check() == ComputeRecBlockCheck(block);
}

bool IsBlankRecBlock(const RecBlock& block) {
    return block.Magic() == REC_BLOCK_MAGIC && block.Type() == REC_BLOCK_BLANK;
}

bool IsNtscRateCode(std::uint32_t code) { return code % 16 == 0 && code >= 16 && code <= 128; }

bool IsPalRateCode(std::uint32_t code) { return code % 16 == 1 && code >= 33 && code <= 129; }

float RateCodeToFps(std::uint32_t code, std::int32_t videoMode) {
    switch (code) {
    case 16: return 1.8f;
    case 32: return 2.8f;
    case 48: return 5.6f;
    case 64: return 7.0f;
    case 80: return 13.8f;
    case 96: return 28.0f;
    case 112: return 25.0f;
    case 128: return 30.0f;
    case 33: return 1.0f;
    case 49: return 2.0f;
    case 65: return 4.0f;
    case 81: return 5.0f;
    case 97: return 10.0f;
    case 113: return 20.0f;
    case 129: return 25.0f;
    default: return videoMode == VIDEO_MODE_NTSC_FIELD ? 30.0f : 25.0f;
    }
}

RecStandard RecStandardFromMode(std::uint32_t mode) {
    if (mode == REC_MODE_LEGACY) return RecStandard::AskUser;
    if (IsNtscRateCode(mode)) return RecStandard::Ntsc;
    if (IsPalRateCode(mode)) return RecStandard::Pal;
    return RecStandard::Undecided;
}

namespace {
constexpr VolHeader Vol(std::uint8_t b12, std::uint8_t b13, std::uint8_t b14, std::uint8_t b15, std::uint8_t b16,
                        bool newpred) {
    return VolHeader{0x00,
                     0x00,
                     0x01,
                     0x00,
                     0x00,
                     0x00,
                     0x01,
                     0x20,
                     0x00,
                     0xc8,
                     0x88,
                     0x80,
                     b12,
                     b13,
                     b14,
                     b15,
                     b16,
                     0x44,
                     static_cast<std::uint8_t>(newpred ? 0x69 : 0x60),
                     static_cast<std::uint8_t>(newpred ? 0x1f : 0x00)};
}
}  // namespace

// Bytes 12..16 carry the time resolution and the picture size; 18..19 the error-resilience variant.
const std::array<VolHeader, VIDEO_MODE_COUNT> VOL_HEADER_TABLE = {
    Vol(0x3c, 0x50, 0xb0, 0x41, 0xe1, false),  // 0: 352 x 240
    Vol(0x3c, 0x51, 0x68, 0x43, 0xc1, false),  // 1: 720 x 480
    Vol(0x3c, 0x51, 0x68, 0x41, 0xe1, false),  // 2: 720 x 240
    Vol(0x3c, 0x50, 0x58, 0x41, 0x21, false),  // 3: 176 x 144
    Vol(0x32, 0x50, 0xb0, 0x42, 0x41, false),  // 4: 352 x 288
    Vol(0x32, 0x51, 0x68, 0x44, 0x81, false),  // 5: 720 x 576
    Vol(0x32, 0x51, 0x68, 0x42, 0x41, false),  // 6: 720 x 288
    Vol(0x32, 0x50, 0x58, 0x41, 0x21, false),  // 7: 176 x 144
    Vol(0x3c, 0x50, 0xb0, 0x41, 0xe1, true),   // 8
    Vol(0x3c, 0x51, 0x68, 0x43, 0xc1, true),   // 9
    Vol(0x3c, 0x51, 0x68, 0x41, 0xe1, true),   // 10: NTSC field
    Vol(0x3c, 0x50, 0x58, 0x41, 0x21, true),   // 11
    Vol(0x32, 0x50, 0xb0, 0x42, 0x41, true),   // 12
    Vol(0x32, 0x51, 0x68, 0x44, 0x81, true),   // 13
    Vol(0x32, 0x51, 0x68, 0x42, 0x41, true),   // 14: PAL field
    Vol(0x32, 0x50, 0x58, 0x41, 0x21, true),   // 15
};
