// COLOR.INI: one line name=R,G,B per colour, ended by CR CR LF.
#pragma once

#include <string>
#include <vector>

#include "PackedContainer.h"

namespace mapfolder {

struct ColorLine {
    std::string name;
    int r, g, b;
};

// The viewer's sixteen entries with their built-in colours.
std::vector<ColorLine> DefaultColors();
Bytes MakeColorIni(const std::vector<ColorLine>& lines);

}  // namespace mapfolder
