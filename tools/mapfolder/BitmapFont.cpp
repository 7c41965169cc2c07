/*
 * Turns glyphs drawn as text into packed 1-bit images and joins them into a font file.
 * GlyphFromRows makes the pixels, EncodeFont lays out header and tables, and AppendBits adds each
 * image at the end of the growing buffer.
 */
#include "BitmapFont.h"

namespace mapfolder {

FontGlyph GlyphFromRows(const std::vector<std::string>& rows) {
    FontGlyph glyph;
    glyph.width = rows.empty() ? 0 : int(rows[0].size());
    // A row shorter than the first is filled up with clear pixels and a longer one is cut, so bits
    // holds exactly width values per row.
    for (const std::string& row : rows)
        for (int x = 0; x < glyph.width; ++x) glyph.bits.push_back(x < int(row.size()) && row[size_t(x)] == '#');
    return glyph;
}

namespace {

// Appends w x h bits, most significant first, starting on a fresh byte.
void AppendBits(Bytes& out, const FontGlyph& glyph, int width, int height) {
    const size_t start = out.size();
    const size_t bits = size_t(width) * size_t(height);
    // Rounds up to whole bytes: a 4 x 3 glyph has 12 bits and takes 2 bytes, the last 4 bits
    // staying clear.
    out.resize(start + (bits + 7) / 8, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t source = size_t(y) * size_t(glyph.width) + size_t(x);
            // Without the width test a narrow glyph would take pixels from its next row; the size
            // test leaves rows the glyph lacks clear.
            const bool set = x < glyph.width && source < glyph.bits.size() && glyph.bits[source];
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            if (set) out[start + i / 8] |= uint8_t(0x80 >> (i % 8));
        }
    }
}

}  // namespace

Bytes EncodeFont(const FontSpec& font) {
    const size_t count = font.glyphs.size();
    Bytes out(8, 0);
    PutU16(out, 0, uint32_t(count));
    out[2] = font.tables ? 1 : 0;
    out[3] = 1;
    out[4] = uint8_t(font.cellWidth);
    out[5] = uint8_t(font.height);
    if (!font.tables) {
        for (const FontGlyph& glyph : font.glyphs) {
            // Without tables every glyph takes the same whole number of bytes.
            const size_t before = out.size();
            AppendBits(out, glyph, font.cellWidth, font.height);
            out.resize(before + (size_t(font.cellWidth) * size_t(font.height) + 7) / 8, 0);
        }
        return out;
    }
    out.resize(8 + count * 5, 0);
    for (size_t k = 0; k < count; ++k) {
        out[8 + k] = uint8_t(font.glyphs[k].width);
        // Offsets count from the end of the header and must be taken before the glyph is appended.
        // With two glyphs the tables take 10 bytes, so the first offset is 10.
        PutU32(out, 8 + count + 4 * k, uint32_t(out.size() - 8));
        AppendBits(out, font.glyphs[k], font.glyphs[k].width, font.height);
    }
    return out;
}

}  // namespace mapfolder
