// Bitmap font files: an 8-byte header, optional per-glyph width and offset tables,
// then 1-bit glyphs (most significant bit first, rows packed with nothing between).
#pragma once

#include <string>
#include <vector>

#include "PackedContainer.h"

namespace mapfolder {

struct FontGlyph {
    int width = 0;
    std::vector<bool> bits;  // width x height, row after row
};

struct FontSpec {
    int cellWidth = 0;
    int height = 0;
    bool tables = false;  // per-glyph widths and offsets
    std::vector<FontGlyph> glyphs;
};

// A glyph drawn as text rows: '#' is a set pixel, anything else clear. All rows
// are as wide as the first.
FontGlyph GlyphFromRows(const std::vector<std::string>& rows);

// The font file; glyphs without tables are cut or padded to the cell width.
Bytes EncodeFont(const FontSpec& font);

}  // namespace mapfolder
