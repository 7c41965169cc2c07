// Bitmap fonts from the map folder and the text drawn with them: single-byte
// characters 32-126 from "<name>.0" and Big5 characters from "<name>.1". Also the
// 24-bit BMP writer of the screenshots.
#pragma once

#include <cstdint>
#include <cstdio>

#include "Canvas.h"

enum {
    TEXT_OPAQUE = 1,
    TEXT_BOLD = 2,
    TEXT_OUTLINE = 8,
    TEXT_ALIGN_LEFT = 1,
    TEXT_ALIGN_RIGHT = 2,
    TEXT_ALIGN_TOP = 4,
    TEXT_ALIGN_BOTTOM = 8,
    FONT_HEADER_SIZE = 8,
    FONT_FLAG_TABLES = 1,
    BIG5_ROW = 157,  // glyphs per lead byte
};

struct TFont {
    int32_t cellWidth;
    int32_t height;
    TImage* pImage;  // room for (height + 2) x (cellWidth + 3) x 2 pixels
    FILE* stream;    // none once the font is loaded
    uint8_t* pData;  // the file after its header
    uint32_t dataSize;
    int32_t count;
    int32_t bytesPerGlyph;
    int32_t wholeBytes;       // bits per glyph >> 3
    int32_t restBits;         // bits per glyph & 7
    const uint8_t* pWidths;   // per-glyph widths, or null
    const uint8_t* pOffsets;  // per-glyph 32-bit offsets (unaligned), or null
    TColor foreground;
    TColor background;
    TColor outline;
    uint32_t flags;
};

struct TText {
    TFont ASCII;
    TFont DBCS;
};

int g_CreateText(TText* text, const char* name, int cache);
int g_CreateFont(TFont* font, const char* fileName, int cache);
void g_DestroyText(TText* text);
void g_DestroyFont(TFont* font);
void g_SetTextStyle(TText* text, uint32_t flags, TColor foreground, TColor background, TColor outline);
int g_GetTextWidth(const TText* text, const char* string);
int g_GetTextHeight(const TText* text);
void g_DrawText(TCanvas* canvas, TText* text, int x, int y, const char* string);
void g_DrawTextInRect(TCanvas* canvas, TText* text, int left, int top, int right, int bottom, int align,
                      const char* string);

int g_GetGlyphWidth(const TFont* font, int k);
int g_DrawGlyph(TCanvas* canvas, TFont* font, int x, int y, int k);
int g_DrawDbcsGlyph(TCanvas* canvas, TText* text, int x, int y, uint8_t lead, uint8_t trail);
// Glyph index of a Big5 pair in the double-byte font; -1 for a pair outside it.
int g_Big5GlyphIndex(uint8_t lead, uint8_t trail);

// Writes a top-down picture with rows width x 3 bytes apart as a 24-bit BMP under a
// map-folder name. The file size, or 0 when the file could not be written whole.
int64_t g_SaveBMP(const char* name, int width, int height, const uint8_t* pixels);
