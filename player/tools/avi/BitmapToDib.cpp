/*
 * Converts top-down BGR or BGRA frames into bottom-up bitmap rows, either into a caller's buffer
 * or as a complete header-plus-pixels block. BitmapToDib serializes the header field by field,
 * then hands 24-bit output to ImageToDibBits24 and fills 32-bit rows itself. Both refuse to read
 * an image that fails IsUsable.
 */
#include "BitmapToDib.h"

#include <algorithm>
#include <cstring>

namespace {

void Put16(std::uint8_t*& p, std::uint16_t v) {
    *p++ = static_cast<std::uint8_t>(v);
    *p++ = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t*& p, std::uint32_t v) {
    // Shifting emits the low byte first whatever the host's byte order.
    for (int i = 0; i < 4; ++i) *p++ = static_cast<std::uint8_t>(v >> (8 * i));
}

bool IsUsable(const FrameImage& image) {
    // Rows may carry padding, but a stride shorter than the pixels of one row, including a
    // negative one, is rejected.
    return image.pixels && image.width > 0 && image.height > 0 &&
           (image.bytesPerPixel == 3 || image.bytesPerPixel == 4) && image.stride >= image.width * image.bytesPerPixel;
}

}  // namespace

BitmapInfoHeader MakeDibHeader(std::int32_t width, std::int32_t height, int bitsPerPixel) {
    BitmapInfoHeader h;
    h.width = width;
    h.height = height;
    h.bitCount = static_cast<std::uint16_t>(bitsPerPixel);
    // At 24 bits a width of 5 takes 15 bytes, padded to 16; with height 3 the size is 48.
    h.sizeImage = DibRowBytes(width, bitsPerPixel) * static_cast<std::uint32_t>(height);
    return h;
}

void ImageToDibBits24(const FrameImage& image, std::int32_t width, std::int32_t height, std::uint8_t* bits) {
    const std::uint32_t rowBytes = DibRowBytes(width, 24);
    // Clearing first blacks out row padding and any area the picture does not cover. It also
    // precedes the usability check, so an unusable image yields a black frame. The buffer must
    // hold rowBytes * height bytes.
    std::memset(bits, 0, static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(height));
    if (!IsUsable(image)) return;
    const int rows = std::min(height, image.height);
    const int cols = std::min(width, image.width);
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* src = image.pixels + static_cast<std::size_t>(y) * image.stride;
        // With height 4, picture row 0 lands in stored row 3. Counting from the target height
        // keeps a shorter picture at the top, with black below.
        std::uint8_t* dst = bits + static_cast<std::size_t>(height - 1 - y) * rowBytes;
        if (image.bytesPerPixel == 3) {
            std::memcpy(dst, src, static_cast<std::size_t>(cols) * 3);
        } else {
            for (int x = 0; x < cols; ++x, src += 4, dst += 3) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
            }
        }
    }
}

std::vector<std::uint8_t> BitmapToDib(int bitsPerPixel, const FrameImage& image) {
    if ((bitsPerPixel != 24 && bitsPerPixel != 32) || !IsUsable(image)) return {};
    const BitmapInfoHeader h = MakeDibHeader(image.width, image.height, bitsPerPixel);
    std::vector<std::uint8_t> dib(BITMAP_INFO_HEADER_SIZE + h.sizeImage, 0);
    std::uint8_t* p = dib.data();
    Put32(p, h.size);
    Put32(p, static_cast<std::uint32_t>(h.width));
    Put32(p, static_cast<std::uint32_t>(h.height));
    Put16(p, h.planes);
    Put16(p, h.bitCount);
    Put32(p, h.compression);
    Put32(p, h.sizeImage);
    // The two zeros are the horizontal and vertical pixels-per-metre fields.
    Put32(p, 0);
    Put32(p, 0);
    Put32(p, h.clrUsed);
    Put32(p, h.clrImportant);
    std::uint8_t* bits = dib.data() + BITMAP_INFO_HEADER_SIZE;
    if (bitsPerPixel == 24) {
        ImageToDibBits24(image, image.width, image.height, bits);
    } else {
        const std::uint32_t rowBytes = DibRowBytes(image.width, 32);
        for (int y = 0; y < image.height; ++y) {
            const std::uint8_t* src = image.pixels + static_cast<std::size_t>(y) * image.stride;
            std::uint8_t* dst = bits + static_cast<std::size_t>(image.height - 1 - y) * rowBytes;
            for (int x = 0; x < image.width; ++x, src += image.bytesPerPixel, dst += 4) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
                // Alpha is carried over from BGRA input; BGR input has none, so the fourth byte
                // becomes 0.
                dst[3] = image.bytesPerPixel == 4 ? src[3] : 0;
            }
        }
    }
    return dib;
}
