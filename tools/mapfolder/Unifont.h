// GNU Unifont glyphs (the .hex format: "XXXX:" then 32 or 64 hex digits for an
// 8 x 16 or 16 x 16 glyph) turned into the viewer's two bitmap fonts.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "BitmapFont.h"

namespace mapfolder {

constexpr const char* kUnifontHex = "/usr/share/unifont/unifont.hex";

class Unifont {
public:
    bool Load(const std::string& path, std::string* error);
    // The 16-row glyph of a code point, or null.
    const FontGlyph* Find(uint32_t codePoint) const;

private:
    std::unordered_map<uint32_t, FontGlyph> glyphs_;
};

// Characters 32-126, each trimmed to its inked columns plus one blank column (a
// space is half the cell), rows cut to `height` where they lose the least ink.
FontSpec MakeSingleByteFont(const Unifont& unifont, int height);

// Big5 lead bytes 0xA1-0xF9, 157 glyphs per lead byte, 16 pixels wide; pairs that do
// not convert stay blank. False with `error` when Big5 conversion is unavailable.
bool MakeBig5Font(const Unifont& unifont, int height, FontSpec* font, std::string* error);

}  // namespace mapfolder
