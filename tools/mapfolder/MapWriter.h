// Whole map folders for the map viewer: the Map, RoadName, RoadNode, RSpeedIdx and
// Logo files (and the FileList.cfg that names them) written from a small
// description, plain or packed. Anything the viewer's reader could not hold is
// refused with a reason.
//
// Description text, one item per line, '#' starts a comment; coordinates are world
// units (1e-5 degree), never negative; an object belongs to the cell of its first
// point and its points must stay within 32767 units of that cell's corner:
//   grid <minX> <minY> <maxX> <maxY>        cell coordinates (world / 10000)
//   pack <block-size>                       write every file as a packed container
//   pad <bytes>                             extra bytes after every object record
//   logo <width> <height>
//   water x,y x,y ...
//   landuse x,y x,y ...
//   dashed x,y x,y ...
//   road class=<0-7> a=<0-15> b=<0-7> label=<0-7> name="<UTF-8>" x,y x,y ...
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PackedContainer.h"

namespace mapfolder {

struct WorldPoint {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const WorldPoint&) const = default;
};

struct MapRoad {
    int roadClass = 7;
    int factorA = 1;
    int factorB = 1;
    int labelType = 0;
    std::string name;  // Big5 bytes, empty for none
    std::vector<WorldPoint> points;
};

struct MapDescription {
    int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;  // cells
    std::vector<std::vector<WorldPoint>> water, landUse, dashed;
    std::vector<MapRoad> roads;
    int logoWidth = 0, logoHeight = 0;  // no Logo file when 0
    bool packed = false;
    uint32_t blockSize = kDefaultBlockSize;
    int recordPad = 0;
};

// Limits of the reader, refused by the writer.
constexpr int kMaxGridCells = 1064;
constexpr int kMaxRoadPoints = 1023;
constexpr int kMaxNameBytes = 127;
constexpr int kMaxRoadsPerCell = 16383;
constexpr uint32_t kMaxNameOffset = 0x3FFFF;
constexpr int kMaxPackedLayerBlock = 0x100000;

// Map-file layout constants shared with the damaged variants.
constexpr int kLayerQty = 18;
constexpr size_t kHeaderSize = 84;
constexpr size_t kTableSize = 1064 * 4;
constexpr size_t kCellOffsetsAt = kHeaderSize;
constexpr size_t kNodeCountsAt = kHeaderSize + kTableSize;
constexpr size_t kCellRecordSize = 24 + 2 * kLayerQty * 12;
constexpr size_t kRecordSizesAt = 48;
enum { kLayerWater = 0, kLayerRoad = 1, kLayerDashed = 7, kLayerShape = 13, kLayerRoadAttr = 16 };

// Converts UTF-8 text to Big5 (iconv); false when a character has no Big5 form.
bool Big5FromUtf8(const std::string& utf8, std::string* big5);

bool ParseMapDescription(const std::string& text, MapDescription* map, std::string* error);

// Hooks that let a test or the damaged-variant writer change a layer block of a
// cell: `raw` before it is compressed (level-0 counts follow its size), then the
// index entry and the packed bytes.
struct MapTamper {
    std::function<void(int cell, int layer, int level, Bytes& raw)> raw;
    std::function<void(int cell, int layer, int level, int32_t& offset, int32_t& count, int32_t& packedLength,
                       Bytes& packed)>
        block;
};

struct MapFiles {
    Bytes map, roadName, roadNode, rSpeedIdx, logo;  // unpacked contents
    std::vector<int> cellsWithData;                  // cell indices that have a record, in order
};

// The five files' contents; false with `error` when the reader could not hold the map.
bool BuildMapFiles(const MapDescription& map, MapFiles* files, std::string* error, const MapTamper& tamper = {});

// File names the folder's FileList.cfg gives them.
extern const char* const kMapFileNames[5];

// Writes the files (packed when asked), FileList.cfg, and nothing else.
bool WriteMapFiles(const std::string& folder, const MapFiles& files, bool packed, uint32_t blockSize,
                   std::string* error);
bool WriteMapFolder(const std::string& folder, const MapDescription& map, std::string* error);

}  // namespace mapfolder
