#pragma once
// The recorder's unit of storage: an 8224-byte block made of a 32-byte header and an
// 8192-byte payload. Every reader and writer of REC files works in these blocks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::size_t REC_BLOCK_SIZE = 8224;
inline constexpr std::size_t REC_HEADER_SIZE = 32;
inline constexpr std::size_t REC_PAYLOAD_SIZE = 8192;
inline constexpr std::uint32_t REC_BLOCK_MAGIC = 0xA5010000u;

// Block types (RecBlockHeader::type). 3 and 5 and above carry no meaning.
inline constexpr std::uint32_t REC_BLOCK_VIDEO = 0;
inline constexpr std::uint32_t REC_BLOCK_AUDIO = 1;
inline constexpr std::uint32_t REC_BLOCK_BLANK = 2;
inline constexpr std::uint32_t REC_BLOCK_TEXT = 4;

// Mode/rate codes (RecBlockHeader::mode) that are not rates.
inline constexpr std::uint32_t REC_MODE_LEGACY = 0;
inline constexpr std::uint32_t REC_MODE_EVENT = 1;

// Audio payload: signed 16-bit little-endian mono PCM at 8000 samples a second.
inline constexpr int REC_AUDIO_SAMPLE_RATE = 8000;
inline constexpr std::size_t REC_AUDIO_SAMPLES_PER_BLOCK = REC_PAYLOAD_SIZE / 2;

// The two video modes the player uses; both are single fields whose lines the display doubles.
inline constexpr int VIDEO_MODE_NTSC_FIELD = 10;
inline constexpr int VIDEO_MODE_PAL_FIELD = 14;
inline constexpr int VIDEO_MODE_COUNT = 16;
inline constexpr std::size_t VOL_HEADER_SIZE = 20;

struct RecBlockHeader {
    std::uint32_t magic = 0;
    std::uint32_t check = 0;
    std::int32_t time = 0;  // UTC seconds since 1970
    std::uint32_t type = 0;
    std::uint32_t mode = 0;
    std::array<std::uint32_t, 3> reserved{};
    bool operator==(const RecBlockHeader&) const = default;
};

// One block as raw bytes; the header fields are decoded on demand so that a block read
// from a card is never interpreted before it has been checked.
struct RecBlock {
    std::array<std::uint8_t, REC_BLOCK_SIZE> bytes{};

    RecBlockHeader Header() const;
    void SetHeader(const RecBlockHeader& header);
    std::uint32_t Magic() const { return Word(0); }
    std::uint32_t Check() const { return Word(1); }
    std::int32_t Time() const { return static_cast<std::int32_t>(Word(2)); }
    std::uint32_t Type() const { return Word(3); }
    std::uint32_t Mode() const { return Word(4); }
    std::span<std::uint8_t, REC_PAYLOAD_SIZE> Payload() {
        return std::span<std::uint8_t, REC_PAYLOAD_SIZE>(bytes.data() + REC_HEADER_SIZE, REC_PAYLOAD_SIZE);
    }
    std::span<const std::uint8_t, REC_PAYLOAD_SIZE> Payload() const {
        return std::span<const std::uint8_t, REC_PAYLOAD_SIZE>(bytes.data() + REC_HEADER_SIZE, REC_PAYLOAD_SIZE);
    }
    // Stores the XOR check of the current contents, making the block valid when the magic is set.
    void Seal();

    constexpr std::uint32_t Word(std::size_t index) const {
        const std::size_t at = index * 4;
        return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
               static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    }
    bool operator==(const RecBlock&) const = default;
};

// XOR of the 32-bit words 2..2055: the value the check field must hold.
std::uint32_t ComputeRecBlockCheck(const RecBlock& block);
// True when the magic is REC_BLOCK_MAGIC and the check field matches the XOR rule.
bool IsValidRecBlock(const RecBlock& block);
// A pre-allocated block the recorder has not written yet; recognised by magic and type alone.
bool IsBlankRecBlock(const RecBlock& block);

// Frames per second of a mode/rate code in the given video mode.
float RateCodeToFps(std::uint32_t code, std::int32_t videoMode);
bool IsNtscRateCode(std::uint32_t code);
bool IsPalRateCode(std::uint32_t code);

// What a block's mode says about the picture standard.
enum class RecStandard {
    Undecided,  // the code decides nothing; consult the next block
    Ntsc,
    Pal,
    AskUser,  // old firmware that records no rate
};
RecStandard RecStandardFromMode(std::uint32_t mode);

using VolHeader = std::array<std::uint8_t, VOL_HEADER_SIZE>;
extern const std::array<VolHeader, VIDEO_MODE_COUNT> VOL_HEADER_TABLE;

constexpr RecBlock MakeBlankRecBlock() {
    RecBlock block;
    for (auto& b : block.bytes) b = 0xFF;
    const std::uint32_t words[5] = {REC_BLOCK_MAGIC, 0, 0, REC_BLOCK_BLANK, 0};
    for (std::size_t w = 0; w < 5; ++w)
        for (std::size_t i = 0; i < 4; ++i) block.bytes[w * 4 + i] = static_cast<std::uint8_t>(words[w] >> (8 * i));
    for (std::size_t w = 5; w < 8; ++w) {
        block.bytes[w * 4] = 0xFF;
        block.bytes[w * 4 + 1] = block.bytes[w * 4 + 2] = block.bytes[w * 4 + 3] = 0;
    }
    return block;
}
inline constexpr RecBlock BLANK_REC_BLOCK = MakeBlankRecBlock();
