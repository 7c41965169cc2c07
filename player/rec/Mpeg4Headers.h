#pragma once
// Reading the few MPEG-4 Part 2 header fields the player needs before it hands bytes from a card
// to the decoder: the picture size of a video object layer header, and the search for start
// codes. Everything is read through a bounded bit reader, so damaged data fails cleanly.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// MSB-first bit reader over a byte span that never reads past its end: a read that would
// returns false and leaves the position unchanged.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::size_t BitPosition() const { return m_bit; }
    std::size_t BitsLeft() const { return m_bytes.size() * 8 - m_bit; }

    // Up to 32 bits.
    bool Read(int count, std::uint32_t& value);
    bool Skip(std::size_t count);
    bool ReadFlag(bool& value) {
        std::uint32_t v = 0;
        if (!Read(1, v)) return false;
        value = v != 0;
        return true;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_bit = 0;
};

// Start code values (the byte after 00 00 01).
inline constexpr std::uint8_t MPEG4_VOL_FIRST = 0x20;  // video object layer: 0x20 .. 0x2F
inline constexpr std::uint8_t MPEG4_VOL_LAST = 0x2F;
inline constexpr std::uint8_t MPEG4_GOV = 0xB3;
inline constexpr std::uint8_t MPEG4_USER_DATA = 0xB2;
inline constexpr std::uint8_t MPEG4_VOP = 0xB6;

// The fields of a video object layer header up to the picture size.
struct VolFields {
    int verid = 1;
    int shape = 0;  // 0 rectangular
    std::uint32_t timeIncrementResolution = 0;
    int timeIncrementBits = 1;  // bits of vop_time_increment
    int width = 0;
    int height = 0;
    std::size_t bitsBeforeWidth = 0;  // bit position of the marker before the width, from the start code
};

// Parses the header that starts at the 00 00 01 2x start code at the beginning of `bytes`.
// Empty when the bytes end early, a marker bit is wrong, the shape is not rectangular or the
// time resolution is 0.
std::optional<VolFields> ParseVolFields(std::span<const std::uint8_t> bytes);

// Offset of the next 00 00 01 prefix at or after `from`, or bytes.size() when there is none.
std::size_t FindStartCode(std::span<const std::uint8_t> bytes, std::size_t from);
