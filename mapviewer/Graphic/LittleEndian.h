// Little-endian fields in byte buffers. Reads are bounded: a field that does not
// lie wholly inside the buffer is refused, never read past its end.
#pragma once

#include <cstddef>
#include <cstdint>

inline bool ReadLE16(const uint8_t* data, size_t size, size_t at, uint32_t* out) {
  if (!data || at > size || size - at < 2) return false;
  *out = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8;
  return true;
}

inline bool ReadLE32(const uint8_t* data, size_t size, size_t at, uint32_t* out) {
  if (!data || at > size || size - at < 4) return false;
  *out = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
         uint32_t(data[at + 3]) << 24;
  return true;
}

inline void WriteLE16(uint8_t* out, uint32_t value) {
  out[0] = uint8_t(value);
  out[1] = uint8_t(value >> 8);
}

inline void WriteLE32(uint8_t* out, uint32_t value) {
  WriteLE16(out, value);
  WriteLE16(out + 2, value >> 16);
}
