// A city of square blocks for benchmarks: every cell of a square grid of cells
// holds as many east-west as north-south streets of 11 points each across the
// whole cell, a lake, a park and a dashed line. The number of streets per cell
// sets the density; streets of several classes, some labelled, with short Big5
// names.
#pragma once

#include "MapWriter.h"

namespace mapfolder {

struct StreetGridOptions {
    int cells = 32;       // cells per side
    int streets = 40;     // east-west streets per cell (and as many north-south)
    int minCellX = 1200;  // the grid's south-west cell
    int minCellY = 230;
};

// False with `error` for a grid or a density the reader could not hold.
bool MakeStreetGrid(const StreetGridOptions& options, MapDescription* map, std::string* error);

}  // namespace mapfolder
