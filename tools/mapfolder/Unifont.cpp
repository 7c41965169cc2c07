/*
 * Reads glyph bitmaps from a hex text file into a table by code point, then cuts them to a
 * requested height to make two kinds of font. Both font builders first collect glyph pointers in
 * character order, with null for a missing glyph. They then pick one row window for the whole set,
 * so that all characters keep the same baseline, and cut each glyph to it. The pointers lead into
 * the Unifont object, which must outlive the building.
 */
#include "Unifont.h"

#include <iconv.h>

#include <algorithm>
#include <fstream>
#include <limits>

namespace mapfolder {

namespace {

constexpr int kRows = 16;

// Gives -1 for anything but a hex digit, which makes Load drop the whole glyph.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Pixels are stored row by row: x = 3, y = 2 in a glyph 8 wide is element 19. There is no range
// check, so callers keep x below the width and y below 16.
bool Ink(const FontGlyph& g, int x, int y) { return g.bits[size_t(y) * size_t(g.width) + size_t(x)]; }

// The first of `height` rows to keep: the window that loses the fewest set pixels.
int BestFirstRow(const std::vector<const FontGlyph*>& glyphs, int height) {
    // A window of 16 rows or more holds the whole glyph; Cut leaves the extra rows blank.
    if (height >= kRows) return 0;
    std::vector<long> inkPerRow(kRows, 0);
    for (const FontGlyph* g : glyphs)
        if (g)
            for (int y = 0; y < kRows; ++y)
                for (int x = 0; x < g->width; ++x) inkPerRow[size_t(y)] += Ink(*g, x, y);
    int best = 0;
    long bestKept = -1;
    // At height 14 the candidate first rows are 0, 1 and 2.
    for (int first = 0; first + height <= kRows; ++first) {
        long kept = 0;
        for (int y = first; y < first + height; ++y) kept += inkPerRow[size_t(y)];
        // Strictly greater keeps the topmost window on a tie, so a set without ink gives row 0.
        if (kept > bestKept) {
            bestKept = kept;
            best = first;
        }
    }
    return best;
}

// Columns [left, left + width) of rows [first, first + height); rows past the source are blank.
FontGlyph Cut(const FontGlyph* g, int left, int width, int first, int height) {
    FontGlyph out;
    out.width = width;
    out.bits.assign(size_t(width) * size_t(height), false);
    // A missing glyph still yields a full-size blank, so later glyphs keep their index.
    if (!g) return out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int sx = left + x, sy = first + y;
            // Columns past the source stay blank too, so an 8-pixel glyph cut to 16 fills only the
            // left half.
            if (sx < g->width && sy < kRows) out.bits[size_t(y) * size_t(width) + size_t(x)] = Ink(*g, sx, sy);
        }
    return out;
}

}  // namespace

bool Unifont::Load(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string hex = line.substr(colon + 1);
        // Sixteen rows of two digits make a glyph 8 wide, and of four digits one 16 wide. Lines of
        // another length are skipped, including those that still end in a carriage return.
        const int width = hex.size() == 32 ? 8 : hex.size() == 64 ? 16 : 0;
        if (!width) continue;
        FontGlyph glyph;
        glyph.width = width;
        glyph.bits.reserve(size_t(width) * kRows);
        bool ok = true;
        for (char c : hex) {
            const int v = HexDigit(c);
            if (v < 0) ok = false;
            // The highest bit is the leftmost pixel: digit A gives set, clear, set, clear.
            for (int bit = 3; bit >= 0; --bit) glyph.bits.push_back(v >= 0 && (v >> bit & 1));
        }
        // A code point listed twice keeps the later glyph.
        if (ok) glyphs_[uint32_t(std::stoul(line.substr(0, colon), nullptr, 16))] = std::move(glyph);
    }
    if (glyphs_.empty()) {
        if (error) *error = "no glyphs in " + path;
        return false;
    }
    return true;
}

const FontGlyph* Unifont::Find(uint32_t codePoint) const {
    auto it = glyphs_.find(codePoint);
    return it == glyphs_.end() ? nullptr : &it->second;
}

FontSpec MakeSingleByteFont(const Unifont& unifont, int height) {
    std::vector<const FontGlyph*> sources;
    // The font is indexed by character minus 32, so 'A' (65) becomes glyph 33.
    for (uint32_t c = 32; c <= 126; ++c) sources.push_back(unifont.Find(c));
    const int first = BestFirstRow(sources, height);
    FontSpec font;
    font.height = height;
    font.tables = true;
    for (const FontGlyph* g : sources) {
        // If right is still -1 after the scan, the window holds no ink.
        int left = std::numeric_limits<int>::max(), right = -1;
        if (g)
            for (int y = first; y < std::min(kRows, first + height); ++y)
                for (int x = 0; x < g->width; ++x)
                    if (Ink(*g, x, y)) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
        // Ink in columns 1 to 6 gives 6 - 1 + 2 = 7 columns, the last one blank as spacing. A
        // glyph without ink becomes 4 blank columns.
        FontGlyph glyph = right < 0 ? Cut(nullptr, 0, 4, 0, height) : Cut(g, left, right - left + 2, first, height);
        font.cellWidth = std::max(font.cellWidth, glyph.width);
        font.glyphs.push_back(std::move(glyph));
    }
    return font;
}

bool MakeBig5Font(const Unifont& unifont, int height, FontSpec* font, std::string* error) {
    iconv_t cd = iconv_open("UTF-32LE", "BIG5");
    if (cd == iconv_t(-1)) {
        if (error) *error = "no Big5 conversion";
        return false;
    }
    std::vector<const FontGlyph*> sources;
    for (int lead = 0xA1; lead <= 0xF9; ++lead) {
        for (int column = 0; column < 157; ++column) {
            // The trail bytes have a gap: columns 0 to 62 map to 0x40-0x7E, and 63 to 156 map to
            // 0xA1-0xFE.
            const int trail = column < 63 ? 0x40 + column : 0x62 + column;
            char in[2] = {char(lead), char(trail)};
            uint8_t out[8];
            char* inp = in;
            char* outp = reinterpret_cast<char*>(out);
            size_t inLeft = 2, outLeft = sizeof out;
            // Puts the converter back into its initial state, so that a failed pair cannot affect
            // the next one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            const FontGlyph* g = nullptr;
            // Exactly four output bytes mean one code point. A pair that converts to several has
            // no single glyph and stays blank.
            if (iconv(cd, &inp, &inLeft, &outp, &outLeft) != size_t(-1) && sizeof out - outLeft == 4) {
                const uint32_t cp =
                    uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 | uint32_t(out[3]) << 24;
                g = unifont.Find(cp);
            }
            // Pushed even when null, because a glyph's place is (lead - 0xA1) * 157 + column.
            sources.push_back(g);
        }
    }
    iconv_close(cd);
    const int first = BestFirstRow(sources, height);
    font->cellWidth = 16;
    font->height = height;
    font->tables = false;
    font->glyphs.clear();
    for (const FontGlyph* g : sources) font->glyphs.push_back(Cut(g, 0, 16, first, height));
    return true;
}

}  // namespace mapfolder
