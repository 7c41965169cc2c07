/*
 * Lists the viewer's default colours as names with separate channels and writes such lists as
 * COLOR.INI text.
 */
#include "ColorIni.h"

#include "Viewer/ColorTable.h"

namespace mapfolder {

std::vector<ColorLine> DefaultColors() {
    std::vector<ColorLine> lines;
    for (int i = 0; i < COLOR_ENTRIES; ++i) {
        const TColor c = GetDefaultColor(i);
        // Red sits in the lowest byte of a TColor: 0x00FF8000 gives r 0, g 128, b 255.
        lines.push_back({GetColorEntryName(i), int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16 & 0xFF)});
    }
    return lines;
}

Bytes MakeColorIni(const std::vector<ColorLine>& lines) {
    std::string text;
    for (const ColorLine& line : lines)
        text += line.name + "=" + std::to_string(line.r) + "," + std::to_string(line.g) + "," + std::to_string(line.b) +
                "\r\r\n";
    return Bytes(text.begin(), text.end());
}

}  // namespace mapfolder
