#pragma once
// Frame images and their device-independent 24-bit form: a 40-byte bitmap header followed by
// rows padded to 4 bytes, stored bottom-up (the last picture row first).
#include <cstdint>
#include <vector>

// A picture as the display renders it: rows top-down, bytes B, G, R (and A when 4 per pixel).
struct FrameImage {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;         // bytes from one row to the next
    int bytesPerPixel = 4;  // 3 (BGR) or 4 (BGRA)
};

constexpr std::uint32_t BITMAP_INFO_HEADER_SIZE = 40;
constexpr std::uint32_t BI_RGB = 0;

struct BitmapInfoHeader {
    std::uint32_t size = BITMAP_INFO_HEADER_SIZE;
    std::int32_t width = 0;
    std::int32_t height = 0;  // positive: rows bottom-up
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = BI_RGB;
    std::uint32_t sizeImage = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t clrUsed = 0;
    std::uint32_t clrImportant = 0;
};

// Bytes of one stored row: width x bits rounded up to whole 32-bit words.
inline std::uint32_t DibRowBytes(std::int32_t width, int bitsPerPixel) {
    return static_cast<std::uint32_t>((static_cast<std::int64_t>(width) * bitsPerPixel + 31) / 32 * 4);
}

// The header of an uncompressed bottom-up bitmap of that size.
BitmapInfoHeader MakeDibHeader(std::int32_t width, std::int32_t height, int bitsPerPixel);

// Converts `image` into a device-independent bitmap of 24 or 32 bits per pixel: the 40-byte
// header (little-endian) followed by the bottom-up rows. Other depths, or an empty or
// inconsistent image, give an empty result.
std::vector<std::uint8_t> BitmapToDib(int bitsPerPixel, const FrameImage& image);

// Writes the rows of `image` bottom-up into `bits` (rows of DibRowBytes(width, 24) bytes).
// The picture is cut or padded with black to width x height.
void ImageToDibBits24(const FrameImage& image, std::int32_t width, std::int32_t height, std::uint8_t* bits);
