// A tiny sample map and damaged variants of it, one defect each, for the map
// database's robustness tests.
#pragma once

#include <string>
#include <vector>

#include "MapWriter.h"

namespace mapfolder {

// Description text of a 2 x 2-cell map around (120.05 E, 23.05 N): water and
// land use, a dashed line, roads of several classes with Big5 names, a logo.
std::string TinyMapText();

struct MalformedMap {
    std::string defect;  // short name of the one thing wrong with it
    bool loads;          // the reader may still take it (the defect is harmless)
    MapFiles files;      // the files' bytes as they are written
};

std::vector<MalformedMap> MalformedMaps();

}  // namespace mapfolder
