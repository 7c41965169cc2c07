/*
 * Keeps the map's colours in one static table that holds the built-in defaults next to the values
 * in use. LoadColorTable sets the values in use from COLOR.INI, or from the defaults when the file
 * cannot be opened, and then writes that file. The getters read only the values in use, which are
 * 0 until a load has run, so loading has to come before drawing. GetDefaultColor alone goes back
 * to the built-in values.
 */
#include "ColorTable.h"

#include <cstring>

#include "FileProcess.h"

namespace {

// r, g, b are the defaults and are not changed; colour and outline are the values in use, written
// by SetEntry.
struct TColorEntry {
    const char* name;
    uint8_t r, g, b;
    TColor colour;
    TColor outline;
};

// The position is the key: the COLOR_ constants index this table, and the road drawing uses the
// road class as index. The names are the keys in COLOR.INI, so renaming one orphans the line in
// existing files.
TColorEntry s_table[COLOR_ENTRIES] = {
    {"AlleyRd", 255, 255, 255, 0, 0},   {"FreeWay", 255, 196, 70, 0, 0},   {"FastRd", 255, 253, 140, 0, 0},
    {"ProvRd", 255, 253, 140, 0, 0},    {"HsienRd", 255, 255, 255, 0, 0},  {"ImpRd", 255, 255, 255, 0, 0},
    {"CountryRd", 255, 255, 255, 0, 0}, {"NormalRd", 255, 255, 255, 0, 0}, {"RouteRd", 255, 255, 255, 0, 0},
    {"OptPathBk", 225, 123, 41, 0, 0},  {"OptPathFr", 250, 186, 26, 0, 0}, {"2DMapBk", 242, 239, 234, 0, 0},
    {"Water", 156, 182, 206, 0, 0},     {"Shape", 181, 215, 156, 0, 0},    {"RdName", 0, 0, 0, 0, 0},
    {"RdFrame", 128, 128, 128, 0, 0},
};

// Red goes into the low byte: 255, 196, 70 becomes 0x46C4FF.
TColor Rgb(int r, int g, int b) { return TColor(r) | TColor(g) << 8 | TColor(b) << 16; }

// About two thirds of each channel.
TColor Outline(int r, int g, int b) { return Rgb(r - r / 3, g - g / 3, b - b / 3); }

void SetEntry(int index, int r, int g, int b) {
    s_table[index].colour = Rgb(r, g, b);
    if (index < COLOR_OUTLINED) s_table[index].outline = Outline(r, g, b);
}

// Takes the bytes before '=' as the name and up to three numbers after it until the line feed.
// Names must match exactly, unknown ones are ignored, and the last of several equal names wins. An
// entry that the file does not name keeps its value.
void ParseColorFile(FILE* file) {
    const int64_t size = fp_GetSize(file);
    char name[128];
    size_t nameLength = 0;
    // Numbers stop growing at this bound; anything above 255 ends as 255 anyway.
    constexpr int64_t kSaturated = 1000000000;
    while (fp_Tell(file) < size) {
        uint8_t byte;
        if (fp_Read(&byte, 1, file) != 1) return;
        if (byte != '=') {
            // An overlong name is cut at 127 characters, leaving room for the terminator.
            if (nameLength < sizeof name - 1) name[nameLength++] = char(byte);
            continue;
        }
        int64_t number[3] = {0, 0, 0};
        int current = 0;
        while (fp_Tell(file) < size) {
            if (fp_Read(&byte, 1, file) != 1 || byte == '\n') break;
            // Skipping every CR makes LF, CR LF and the file's own CR CR LF read alike.
            if (byte == '\r') continue;
            if (byte == ',') {
                // Stops at 2 so that extra commas cannot index past number[].
                if (current < 2) ++current;
                continue;
            }
            const int digit = byte >= '0' && byte <= '9' ? byte - '0' : 0;
            number[current] = number[current] * 10 + digit;
            if (number[current] > kSaturated) number[current] = kSaturated;
        }
        name[nameLength] = 0;
        int v[3];
        for (int i = 0; i < 3; ++i) v[i] = number[i] > 255 ? 255 : int(number[i]);
        for (int i = 0; i < COLOR_ENTRIES; ++i)
            if (std::strcmp(name, s_table[i].name) == 0) SetEntry(i, v[0], v[1], v[2]);
        nameLength = 0;
    }
}

}  // namespace

// The defaults are in use even if writing the new file fails, as that result is not needed here.
void LoadColorTable() {
    FILE* file = fp_Open("COLOR.INI", "rb");
    if (file) {
        ParseColorFile(file);
        fp_Close(&file);
        return;
    }
    for (int i = 0; i < COLOR_ENTRIES; ++i) SetEntry(i, s_table[i].r, s_table[i].g, s_table[i].b);
    SaveColorTable();
}

// Writes the colours in use, not the defaults, in table order. After a failed line the rest are
// not printed, but the file is still closed.
int SaveColorTable() {
    FILE* file = fp_Open("COLOR.INI", "wt");
    if (!file) return 0;
    bool written = true;
    for (const TColorEntry& e : s_table) {
        // The file has always ended its lines with CR CR LF; it keeps them.
        written = written && fp_Printf(file, "%s=%d,%d,%d\r\r\n", e.name, int(e.colour & 0xFF),
                                       int(e.colour >> 8 & 0xFF), int(e.colour >> 16 & 0xFF)) > 0;
    }
    // Buffered output may fail only at the close, so its result counts too.
    if (fp_Close(&file) != 0) written = false;
    return written ? 1 : 0;
}

// An index outside the table gives 0, which is also plain black, so callers cannot tell the two
// apart.
TColor GetColorEntry(int index) { return index >= 0 && index < COLOR_ENTRIES ? s_table[index].colour : 0; }

TColor GetOutlineColor(int index) { return index >= 0 && index < COLOR_OUTLINED ? s_table[index].outline : 0; }

TColor GetMapBkColor() { return s_table[COLOR_MAP_BK].colour; }
TColor GetWaterColor() { return s_table[COLOR_WATER].colour; }
TColor GetShapeColor() { return s_table[COLOR_SHAPE].colour; }
TColor GetRdNameColor() { return s_table[COLOR_RD_NAME].colour; }
TColor GetRdFrameColor() { return s_table[COLOR_RD_FRAME].colour; }

const char* GetColorEntryName(int index) { return index >= 0 && index < COLOR_ENTRIES ? s_table[index].name : nullptr; }

TColor GetDefaultColor(int index) {
    if (index < 0 || index >= COLOR_ENTRIES) return 0;
    return Rgb(s_table[index].r, s_table[index].g, s_table[index].b);
}
