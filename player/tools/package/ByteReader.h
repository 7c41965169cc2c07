/*
 * Decodes integers and raw bytes from a borrowed span, front to back, so the bytes must outlive
 * the reader. The integer reads go through ReadBytes, which with Skip holds the bounds check; a
 * refused ReadBytes or Skip leaves the offset where it was.
 */
#pragma once
// Bounded little-endian reader over untrusted bytes: every read checks what is left and
// returns false instead of reading past the end. The offset tells where a read failed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::size_t Offset() const { return m_offset; }
    std::size_t Left() const { return m_bytes.size() - m_offset; }

    bool ReadU32(std::uint32_t& value)
    {
        std::uint8_t b[4];
        if (!ReadBytes(b, sizeof b))
            return false;
        // The first byte is the lowest: 78 56 34 12 gives 0x12345678.
        value = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                std::uint32_t(b[3]) << 24;
        return true;
    }

    bool ReadI32(std::int32_t& value)
    {
        std::uint32_t raw;
        if (!ReadU32(raw))
            return false;
        value = static_cast<std::int32_t>(raw);
        return true;
    }

    bool ReadU64(std::uint64_t& value)
    {
        std::uint32_t lo, hi;
        // With 6 bytes left the low half is consumed before the high half fails, so the offset
        // ends 4 further on while value stays unset.
        if (!ReadU32(lo) || !ReadU32(hi))
            return false;
        value = std::uint64_t(hi) << 32 | lo;
        return true;
    }

    bool ReadBytes(void* out, std::size_t count)
    {
        // Comparing with what is left, not adding count to the offset, keeps a huge count from
        // wrapping around.
        if (count > Left())
            return false;
        if (count)
            std::memcpy(out, m_bytes.data() + m_offset, count);
        m_offset += count;
        return true;
    }

    bool Skip(std::size_t count)
    {
        if (count > Left())
            return false;
        m_offset += count;
        return true;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_offset = 0;
};
