// The map's colours, read from COLOR.INI in the map folder (written with the
// built-in defaults when it is missing, so that the user can edit it).
#pragma once

#include <cstdint>

#include "Canvas.h"

enum {
    COLOR_ENTRIES = 16,
    COLOR_OUTLINED = 10,  // entries 0-9 carry an outline colour
    COLOR_MAP_BK = 11,
    COLOR_WATER = 12,
    COLOR_SHAPE = 13,
    COLOR_RD_NAME = 14,
    COLOR_RD_FRAME = 15,
};

void LoadColorTable();
// Writes all entries; 1 when COLOR.INI was written whole, else 0.
int SaveColorTable();
TColor GetColorEntry(int index);
TColor GetOutlineColor(int index);
TColor GetMapBkColor();
TColor GetWaterColor();
TColor GetShapeColor();
TColor GetRdNameColor();
TColor GetRdFrameColor();
// Built-in colour of an entry (what a missing COLOR.INI gets); 0 outside the table.
TColor GetDefaultColor(int index);
// Name of an entry ("AlleyRd" ...), or null outside the table.
const char* GetColorEntryName(int index);
