// A map folder made of named pieces of the input (FileList.cfg, the five map files plain or
// packed, COLOR.INI, a font), loaded as the viewer's start-up does: file list, colour table,
// fonts, every map file, then freed again.
#include "FuzzSupport.h"
#include "Graphic/Text.h"
#include "Viewer/ColorTable.h"
#include "Viewer/FileProcess.h"
#include "Viewer/MapProcess.h"

#include <string>
#include <vector>

const std::vector<std::string>& MapPieceNames() {
    static const std::vector<std::string> names = {"FileList.cfg", "Map.dat",       "RoadName.dat",
                                                   "RoadNode.dat", "RSpeedIdx.dat", "Logo.img",
                                                   "COLOR.INI",    "Font.0",        "Font.1"};
    return names;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ResetScratch();
    const std::string folder = fuzz::ScratchFolder().string();
    for (const fuzz::Piece& piece : fuzz::SplitPieces(data, size, MapPieceNames()))
        fuzz::WriteFile(fuzz::ScratchFolder() / piece.name, piece.bytes.data(), piece.bytes.size());
    if (InitFileSystem(folder.c_str()) != 1) return 0;
    LoadColorTable();
    // As the viewer does: whatever the result, what was made is destroyed (a text whose
    // single-byte font failed may still hold its double-byte font).
    TText text;
    g_CreateText(&text, "Font", 1);
    g_DestroyText(&text);
    if (LoadFileList() == 1 && OpenMapFiles() == 1)
        for (int index = 0; index < 5; ++index) LoadMapFile(index);
    FreeMapData();
    CloseFileSystem();
    return 0;
}
