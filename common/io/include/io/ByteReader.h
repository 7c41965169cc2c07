#pragma once
// Bounded little-endian reader for bytes that come from outside the program (card files,
// map folders, packages, downloads). Every read checks the remaining length first and returns
// false instead of reading past the end; a failed read leaves the position where it was.
// The one reader of the whole repository: the engine, the packages and Mapvane use it.
// No Qt, no state beyond the reader object; any thread.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    ByteReader(const void* data, std::size_t size) : m_bytes(static_cast<const std::uint8_t*>(data), size) {}

    std::size_t Position() const { return m_pos; }
    std::size_t Size() const { return m_bytes.size(); }
    std::size_t Remaining() const { return m_bytes.size() - m_pos; }

    bool Seek(std::size_t pos) {
        if (pos > m_bytes.size()) return false;
        m_pos = pos;
        return true;
    }
    bool Skip(std::size_t count) {
        if (count > Remaining()) return false;
        m_pos += count;
        return true;
    }

    bool ReadU8(std::uint8_t& value) { return ReadLE(value); }
    bool ReadU16(std::uint16_t& value) { return ReadLE(value); }
    bool ReadU32(std::uint32_t& value) { return ReadLE(value); }
    bool ReadU64(std::uint64_t& value) { return ReadLE(value); }
    bool ReadI16(std::int16_t& value) { return ReadSigned(value); }
    bool ReadI32(std::int32_t& value) { return ReadSigned(value); }
    bool ReadI64(std::int64_t& value) { return ReadSigned(value); }

    // Copies out.size() bytes, or nothing when fewer remain.
    bool ReadBytes(std::span<std::uint8_t> out) {
        if (out.size() > Remaining()) return false;
        if (!out.empty()) std::memcpy(out.data(), m_bytes.data() + m_pos, out.size());
        m_pos += out.size();
        return true;
    }
    // A view of the next count bytes without copying, or false when fewer remain.
    bool ReadView(std::size_t count, std::span<const std::uint8_t>& view) {
        if (count > Remaining()) return false;
        view = m_bytes.subspan(m_pos, count);
        m_pos += count;
        return true;
    }

private:
    template <typename T>
    bool ReadLE(T& value) {
        if (sizeof(T) > Remaining()) return false;
        T v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            v = static_cast<T>(v | static_cast<T>(static_cast<T>(m_bytes[m_pos + i]) << (8 * i)));
        m_pos += sizeof(T);
        value = v;
        return true;
    }
    template <typename S>
    bool ReadSigned(S& value) {
        using U = std::make_unsigned_t<S>;
        U u = 0;
        if (!ReadLE(u)) return false;
        value = static_cast<S>(u);
        return true;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
};

// A field at byte `at` of a buffer of `size` bytes; false (nothing read) when the field does not
// lie wholly inside the buffer or there is no buffer.
inline bool ReadLE16(const std::uint8_t* data, std::size_t size, std::size_t at, std::uint32_t* out) {
    if (!data) return false;
    ByteReader reader(data, size);
    std::uint16_t value = 0;
    if (!reader.Seek(at) || !reader.ReadU16(value)) return false;
    *out = value;
    return true;
}
inline bool ReadLE32(const std::uint8_t* data, std::size_t size, std::size_t at, std::uint32_t* out) {
    if (!data) return false;
    ByteReader reader(data, size);
    return reader.Seek(at) && reader.ReadU32(*out);
}

// Little-endian stores into a caller's buffer of known size; used by writers of card formats.
inline void StoreLE32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void StoreLE16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}
