/*
 * Loads 1-bit bitmap fonts, draws and measures strings that mix single-byte and Big5 characters,
 * and writes BMP files. A font is read whole into memory once; each draw then has LocateGlyph find
 * and bound the glyph's bits, g_DrawGlyph expand them into the font's one scratch image, and the
 * canvas blit that image with a transparent key colour. Drawing therefore changes the TFont, so
 * two glyphs of one font cannot be prepared at once. g_DrawText and g_GetTextWidth walk a string
 * by the same rules and must be changed together, because g_DrawTextInRect places text by the
 * measured width.
 */
#include "Text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "FileProcess.h"
#include "io/ByteReader.h"
#include "io/FileIo.h"

namespace {

// Pixels the scratch image can hold. Both sizes come from single header bytes, so the largest
// result is 257 * 258 * 2 = 132612 and nothing overflows.
uint64_t GlyphRoom(const TFont* font) { return uint64_t(font->height + 2) * uint64_t(font->cellWidth + 3) * 2; }

// Where glyph k's bits start and how wide it is; false for a glyph whose bits do not
// lie wholly inside the font data or do not fit the glyph image.
bool LocateGlyph(const TFont* font, int k, uint32_t* offset, int* width) {
    // A font that failed to load is all zero, so its count of 0 refuses every index here.
    if (k < 0 || k >= font->count || !font->pData) return false;
    uint64_t start;
    int w;
    if (font->pWidths) {
        w = font->pWidths[k];
        uint32_t offset32 = 0;
        // The offset table is unaligned, hence the bytewise read. Offsets count from the start of
        // pData, tables included, not from the end of the tables.
        const size_t tableAt = size_t(font->pOffsets - font->pData);
        if (!ReadLE32(font->pData, font->dataSize, tableAt + 4 * size_t(k), &offset32)) return false;
        start = offset32;
    } else {
        w = font->cellWidth;
        // Fixed-size glyphs lie back to back, each starting on a whole byte: a 12 x 12 cell takes
        // 18 bytes, so glyph 10 starts at 180.
        start = uint64_t(k) * uint64_t(font->bytesPerGlyph);
    }
    const uint64_t bits = uint64_t(w) * uint64_t(font->height);
    // A width from the table may exceed cellWidth, so it is held against the scratch image. With
    // height 15 and cellWidth 16 there is room for 17 * 19 * 2 = 646 pixels, which admits widths
    // up to 43.
    if (bits > GlyphRoom(font)) return false;
    // The sum is 64-bit, so an offset near the 32-bit limit cannot wrap past this test.
    if (start + (bits + 7) / 8 > font->dataSize) return false;
    *offset = uint32_t(start);
    *width = w;
    return true;
}

void ResetColours(TFont* font) {
    font->foreground = 0xFFFFFF;
    font->background = 0;
    font->outline = 128 | 128 << 8 | 128 << 16;
    font->flags = 0;
}

}  // namespace

// Trail bytes come in two runs that are closed up into one row of 157: 0x40-0x7E give columns 0-62
// and 0xA1-0xFE give 63-156. The pair A4 40 thus becomes 3 * 157 + 0 = 471. The result has no
// upper check here; LocateGlyph holds it against the font's count.
int g_Big5GlyphIndex(uint8_t lead, uint8_t trail) {
    if (lead < 0xA1) return -1;
    int column;
    if (trail >= 0x40 && trail <= 0x7E)
        column = trail - 0x40;
    else if (trail >= 0xA1 && trail <= 0xFE)
        column = trail - 0x62;
    else
        return -1;
    return (lead - 0xA1) * BIG5_ROW + column;
}

// Works on a half-built font too, which is how g_CreateFont cleans up after a failure. pWidths and
// pOffsets point into pData and must not be freed on their own. The final clearing lets a second
// call find nothing to free.
void g_DestroyFont(TFont* font) {
    if (!font) return;
    std::free(font->pImage);
    std::free(font->pData);
    if (font->stream) fp_Close(&font->stream);
    std::memset(font, 0, sizeof *font);
}

// Returns the glyph count, at least 1, or 0 with the font cleared. The struct is zeroed without
// freeing what it held, so a loaded font has to be destroyed before it is passed in again.
int g_CreateFont(TFont* font, const char* fileName, int /*cache*/) {
    std::memset(font, 0, sizeof *font);
    font->stream = fp_Open(fileName, "rb");
    if (!font->stream) return 0;
    uint8_t header[FONT_HEADER_SIZE];
    // Header bytes used here: 0-1 glyph count, 2 flags, 3 bits per pixel (must be 1), 4 cell
    // width, 5 height.
    if (fp_Read(header, FONT_HEADER_SIZE, font->stream) != FONT_HEADER_SIZE || header[3] != 1) {
        DebugPrint("g_CreateFont: '%s' is not a 1-bit font!\n", fileName);
        g_DestroyFont(font);
        return 0;
    }
    const int count = header[0] | header[1] << 8;
    const bool tables = header[2] & FONT_FLAG_TABLES;
    font->cellWidth = header[4];
    font->height = header[5];
    font->count = count;
    const uint64_t room = GlyphRoom(font);
    // Allocated once for the largest glyph that LocateGlyph lets through; g_DrawGlyph only
    // rewrites the width and height in front of the pixels.
    font->pImage = static_cast<TImage*>(std::malloc(size_t(g_ImageBytes(uint32_t(room), 1))));
    if (!font->pImage) {
        g_DestroyFont(font);
        return 0;
    }
    font->pImage->width = uint16_t(font->cellWidth);
    font->pImage->height = uint16_t(font->height);
    const int bits = font->cellWidth * font->height;
    font->bytesPerGlyph = (bits + 7) / 8;
    font->wholeBytes = bits >> 3;
    font->restBits = bits & 7;

    const int64_t size = fp_GetSize(font->stream);
    const int64_t dataSize = size - FONT_HEADER_SIZE;
    if (dataSize <= 0 || dataSize > INT32_MAX) {
        DebugPrint("g_CreateFont: '%s' has no glyph data!\n", fileName);
        g_DestroyFont(font);
        return 0;
    }
    font->pData = static_cast<uint8_t*>(std::malloc(size_t(dataSize)));
    if (!font->pData || fp_Read(font->pData, int(dataSize), font->stream) != dataSize) {
        g_DestroyFont(font);
        return 0;
    }
    // Set only after the full read, since LocateGlyph takes it as the number of valid bytes.
    font->dataSize = uint32_t(dataSize);
    fp_Close(&font->stream);

    // The tables must lie inside the data. A glyph whose bits do not is skipped
    // where it is drawn (LocateGlyph); the font's other glyphs stay usable.
    bool sound = count > 0;
    if (sound && tables) {
        // Each glyph needs one width byte and four offset bytes: 95 glyphs need 475 bytes of
        // tables, with the offsets starting at byte 95.
        if (uint64_t(count) * 5 > font->dataSize) {
            sound = false;
        } else {
            font->pWidths = font->pData;
            font->pOffsets = font->pData + count;
        }
    }
    int usable = 0;
    for (int k = 0; sound && k < count; ++k) {
        uint32_t offset;
        int width;
        if (LocateGlyph(font, k, &offset, &width)) ++usable;
    }
    if (usable < count && sound) DebugPrint("g_CreateFont: '%s' has %d damaged glyphs!\n", fileName, count - usable);
    // A font with a single usable glyph is still accepted; only one with none is refused.
    if (!sound || usable == 0) {
        DebugPrint("g_CreateFont: '%s' glyph tables do not match its data!\n", fileName);
        g_DestroyFont(font);
        return 0;
    }
    ResetColours(font);
    return count;
}

// The two fonts are loaded independently, and only the ASCII one decides the result. After a 0 the
// DBCS font may still be loaded, so the caller has to call g_DestroyText in that case as well.
int g_CreateText(TText* text, const char* name, int cache) {
    std::memset(text, 0, sizeof *text);
    char fileName[256];
    if (!name || std::snprintf(fileName, sizeof fileName, "%s.0", name) >= int(sizeof fileName)) return 0;
    int result = 1;
    if (!g_CreateFont(&text->ASCII, fileName, cache)) {
        AssertFail(__FILE__, __LINE__, "g_CreateFont(&text->ASCII, filename, cache)");
        result = 0;
    }
    // Turns "<name>.0" into "<name>.1" in place.
    fileName[std::strlen(fileName) - 1] = '1';
    if (!g_CreateFont(&text->DBCS, fileName, cache)) DebugPrint("g_CreateText: DBCS font not available!?\n");
    return result;
}

void g_DestroyText(TText* text) {
    if (!text) return;
    g_DestroyFont(&text->ASCII);
    g_DestroyFont(&text->DBCS);
}

// Both fonts get the same style; g_GetTextWidth depends on this, as it reads the bold flag from
// the ASCII font alone.
void g_SetTextStyle(TText* text, uint32_t flags, TColor foreground, TColor background, TColor outline) {
    for (TFont* font : {&text->ASCII, &text->DBCS}) {
        font->flags = flags;
        font->foreground = foreground;
        font->background = background;
        font->outline = outline;
    }
}

int g_GetGlyphWidth(const TFont* font, int k) {
    if (!font->pWidths) return font->cellWidth;
    if (k < 0 || k >= font->count) return 0;
    return font->pWidths[k];
}

// Returns how far the pen moves: the glyph width, one more when bold, or 0 when the glyph cannot
// be drawn, so that text closes up over it.
int g_DrawGlyph(TCanvas* canvas, TFont* font, int x, int y, int k) {
    uint32_t offset;
    int w;
    if (!font->pImage || !LocateGlyph(font, k, &offset, &w)) return 0;
    TImage* image = font->pImage;
    image->width = uint16_t(w);
    image->height = uint16_t(font->height);
    const TColor fg = font->foreground & 0xFFFFFF;
    const TColor key = fg ^ 0x00C0C0;  // bits 6-7 of red and green: never the foreground
    const uint8_t* bits = font->pData + offset;
    uint8_t* out = image->pixels();
    const uint32_t total = uint32_t(w) * uint32_t(font->height);
    for (uint32_t i = 0; i < total; ++i, out += 3) {
        // Bits run from the highest down and rows follow without padding, so pixel 10 is byte 1,
        // mask 0x20, whatever the width.
        const bool set = bits[i >> 3] & (0x80 >> (i & 7));
        const TColor c = set ? fg : key;
        out[0] = uint8_t(c >> 16);
        out[1] = uint8_t(c >> 8);
        out[2] = uint8_t(c);
    }
    g_BlitImageKeyed(canvas, x, y, image, key);
    const bool bold = font->flags & TEXT_BOLD;
    // Bold is the same image drawn again one pixel to the right, which is where the extra pixel of
    // advance comes from.
    if (bold) g_BlitImageKeyed(canvas, x + 1, y, image, key);
    return bold ? w + 1 : w;
}

int g_DrawDbcsGlyph(TCanvas* canvas, TText* text, int x, int y, uint8_t lead, uint8_t trail) {
    const int k = g_Big5GlyphIndex(lead, trail);
    if (k < 0) return 0;
    return g_DrawGlyph(canvas, &text->DBCS, x, y, k);
}

// Bytes below 32 are dropped without advance and 32-126 index the ASCII font from 0, so 'A' is
// glyph 33. Any higher byte takes the next one with it even if the pair is no Big5 character,
// which keeps later pairs aligned.
void g_DrawText(TCanvas* canvas, TText* text, int x, int y, const char* string) {
    if (!string) return;
    const auto* s = reinterpret_cast<const uint8_t*>(string);
    while (*s) {
        const uint8_t c = *s++;
        if (c < 32) continue;
        if (c <= 126) {
            x += g_DrawGlyph(canvas, &text->ASCII, x, y, c - 32);
            continue;
        }
        if (!*s) break;  // a lone lead byte ends the string
        x += g_DrawDbcsGlyph(canvas, text, x, y, c, *s++);
    }
}

int g_GetTextWidth(const TText* text, const char* string) {
    if (!string) return 0;
    const int bold = (text->ASCII.flags & TEXT_BOLD) ? 1 : 0;
    const auto* s = reinterpret_cast<const uint8_t*>(string);
    int width = 0;
    while (*s) {
        const uint8_t c = *s++;
        if (c < 32) continue;
        if (c <= 126) {
            width += g_GetGlyphWidth(&text->ASCII, c - 32) + bold;
            continue;
        }
        if (!*s) break;  // measured like it is drawn: a lone lead byte ends the string
        // A pair counts as one full DBCS cell, without a look at its glyph.
        width += text->DBCS.cellWidth + bold;
        ++s;
    }
    return width;
}

int g_GetTextHeight(const TText* text) {
    return text->ASCII.height > text->DBCS.height ? text->ASCII.height : text->DBCS.height;
}

// The rectangle is inclusive and text is centred on an axis without an align bit; left wins over
// right and top over bottom. With left 10, right 109 and width 40, x is 10 + 60 / 2 = 40, or 70
// when right-aligned. No clip is set, so longer text runs over the edges. The align bits share
// values with the style flags and are not interchangeable with them.
void g_DrawTextInRect(TCanvas* canvas, TText* text, int left, int top, int right, int bottom, int align,
                      const char* string) {
    if (!string) return;
    const int width = g_GetTextWidth(text, string);
    const int height = g_GetTextHeight(text);
    int x = left + (right - left - width + 1) / 2;
    int y = top + (bottom - top + 1 - height) / 2;
    if (align & TEXT_ALIGN_LEFT)
        x = left;
    else if (align & TEXT_ALIGN_RIGHT)
        x = right - width + 1;
    if (align & TEXT_ALIGN_TOP)
        y = top;
    else if (align & TEXT_ALIGN_BOTTOM)
        y = bottom - height + 1;
    g_DrawText(canvas, text, x, y, string);
}

// A 0 after the file was opened can leave a partly written file under the name.
int64_t g_SaveBMP(const char* name, int width, int height, const uint8_t* pixels) {
    if (!pixels || width <= 0 || height <= 0 || !name || !*name) return 0;
    // BMP rows are padded to four bytes: width 5 gives 151 >> 5 = 4 words, 16 bytes for 15 bytes
    // of pixels.
    const uint64_t rowSize = ((uint64_t(width) * 24 + 31) >> 5) << 2;
    const uint64_t imageSize = rowSize * uint64_t(height);
    // The size fields of the header are 32 bits wide. The 64-bit product cannot wrap for any two
    // positive ints.
    if (imageSize + 54 > UINT32_MAX) return 0;
    const char* mapPath = MakeMapPath(name);
    if (!mapPath) return 0;
    // Written through a descriptor and the repository's one write helper, so that every short or
    // failed write and a late error reported by the close is seen.
    const int fd = ::open(mapPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        DebugPrint("g_SaveBMP: open '%s' failed (%s)!\n", name, std::strerror(errno));
        return 0;
    }
    // Zeroed once; the copies below touch only width * 3 bytes, so the padding stays zero in each
    // row.
    auto* row = static_cast<uint8_t*>(std::calloc(1, size_t(rowSize)));
    if (!row) {
        ::close(fd);
        return 0;
    }
    // A 14-byte file header and a 40-byte info header. Fields not stored below stay 0, among them
    // the compression field, where 0 means uncompressed.
    uint8_t header[54] = {'B', 'M'};
    StoreLE32(header + 2, uint32_t(imageSize + 54));
    StoreLE32(header + 10, 54);
    StoreLE32(header + 14, 40);
    StoreLE32(header + 18, uint32_t(width));
    StoreLE32(header + 22, uint32_t(height));
    StoreLE16(header + 26, 1);
    StoreLE16(header + 28, 24);
    StoreLE32(header + 34, uint32_t(imageSize));
    bool written = WriteAll(fd, header, sizeof header);
    // A positive height in the header means that the bottom row comes first, so the top-down
    // picture is written from its last row up.
    for (int y = height - 1; written && y >= 0; --y) {
        std::memcpy(row, pixels + uint64_t(y) * uint64_t(width) * 3, size_t(width) * 3);
        written = WriteAll(fd, row, size_t(rowSize));
    }
    // The bytes reach the disk before the caller renames the file into place; a device that cannot
    // be synced (EINVAL) has nothing to wait for.
    if (written && ::fsync(fd) != 0 && errno != EINVAL) written = false;
    // Saved before free and close, which may change errno.
    int error = errno;
    std::free(row);
    if (!written) {
        ::close(fd);
    } else if (!CloseFile(fd)) {
        written = false;
        error = errno;
    }
    if (!written) {
        DebugPrint("g_SaveBMP: writing '%s' failed (%s)!\n", name, std::strerror(error));
        return 0;
    }
    return int64_t(imageSize + 54);
}
