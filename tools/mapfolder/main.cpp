// mapfolder: writes the files of a map folder for the map viewer.
//   mapfolder pack <input> <output> [block-size]
//   mapfolder filelist <folder> key=value...
//   mapfolder color <folder>
//   mapfolder fonts <folder> <name> <height> [unifont.hex]
//   mapfolder corpus <folder>
//   mapfolder map <description.txt> <folder>
//   mapfolder streets <folder> [streets-per-cell] [cells]
//   mapfolder sample
//   mapfolder badmaps <folder>
// A folder written into is made, with its parents, when it is missing.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BitmapFont.h"
#include "ColorIni.h"
#include "FileList.h"
#include "MalformedCorpus.h"
#include "MapCorpus.h"
#include "MapFolder.h"
#include "StreetGrid.h"
#include "Unifont.h"

using namespace mapfolder;

namespace {

// Status 2 marks a wrong command line, while Fail returns 1 for a command that was recognised but
// could not be carried out.
int Usage() {
    std::fprintf(stderr,
                 "usage: mapfolder pack <input> <output> [block-size]\n"
                 "       mapfolder filelist <folder> key=value...\n"
                 "       mapfolder color <folder>\n"
                 "       mapfolder fonts <folder> <name> <height> [unifont.hex]\n"
                 "       mapfolder corpus <folder>\n"
                 "       mapfolder map <description.txt> <folder>   (a whole map folder)\n"
                 "       mapfolder streets <folder> [streets-per-cell] [cells]\n"
                 "                                                 (a street grid: 40 a cell, 32 x 32 cells)\n"
                 "       mapfolder sample                          (prints a sample description)\n"
                 "       mapfolder badmaps <folder>                (damaged maps, one sub-folder each)\n");
    return 2;
}

int Fail(const std::string& error) {
    std::fprintf(stderr, "mapfolder: %s\n", error.c_str());
    return 1;
}

// The folder a command writes into, made with its parents when missing (a program folder's "Map"
// on a fresh build).
bool MakeFolder(const std::string& folder, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The result is taken from ec, not from the return value of create_directories, which is also
    // false when the folder already exists.
    if (ec) *error = folder + ": " + ec.message();
    return !ec;
}

// The word becomes part of a corpus file's name. Without a default branch, a compiler that checks
// switches can point out a kind added later.
const char* KindName(CorpusKind kind) {
    switch (kind) {
    case CorpusKind::Container: return "container";
    case CorpusKind::Font: return "font";
    case CorpusKind::FileList: return "filelist";
    case CorpusKind::ColorIni: return "color";
    }
    return "file";
}

}  // namespace

// Each command is matched by name together with its argument count and returns from within its own
// block. The calls share one error string, which Fail prints. Where a command makes a folder, it
// first checks or parses its arguments, so that bad input does not leave an empty folder behind.
int main(int argc, char** argv) {
    // Tested before the count check below, since this is the one command without further
    // arguments.
    if (argc == 2 && std::string(argv[1]) == "sample") {
        std::fputs(TinyMapText().c_str(), stdout);
        return 0;
    }
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    std::string error;
    if (command == "pack" && (argc == 4 || argc == 5)) {
        Bytes content;
        if (!ReadFile(argv[2], &content, &error)) return Fail(error);
        // Base 0 accepts both 32768 and 0x8000. Text that is no number becomes 0, which is below
        // the smallest block size PackContainer takes.
        const uint32_t blockSize = argc == 5 ? uint32_t(std::strtoul(argv[4], nullptr, 0)) : kDefaultBlockSize;
        const Bytes packed = PackContainer(content, blockSize, &error);
        // An empty container is the sign of failure, with the reason in error.
        if (packed.empty()) return Fail(error);
        // The output path is passed whole as the name, so the folder stays empty.
        return WriteFile("", argv[3], packed, &error) ? 0 : Fail(error);
    }
    // Takes any number of pairs, including none, so only the general minimum of arguments applies.
    if (command == "filelist") {
        std::vector<std::pair<std::string, std::string>> entries;
        for (int i = 3; i < argc; ++i) {
            const std::string arg = argv[i];
            // Splits at the first equals sign, so a=b=c gives the key a and the value b=c. An
            // empty key or value is accepted here.
            const size_t eq = arg.find('=');
            if (eq == std::string::npos) return Usage();
            entries.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
        }
        if (!MakeFolder(argv[2], &error)) return Fail(error);
        return WriteFile(argv[2], "FileList.cfg", MakeFileList(entries), &error) ? 0 : Fail(error);
    }
    if (command == "color" && argc == 3) {
        if (!MakeFolder(argv[2], &error)) return Fail(error);
        return WriteFile(argv[2], "COLOR.INI", MakeColorIni(DefaultColors()), &error) ? 0 : Fail(error);
    }
    if (command == "fonts" && (argc == 5 || argc == 6)) {
        // Text that is no number becomes 0 and is refused by the range check.
        const int height = std::atoi(argv[4]);
        if (height < 1 || height > 255) return Fail("height must be 1..255");
        Unifont unifont;
        // Loading the glyphs and converting Big5 can both fail, so they come before the folder is
        // made.
        if (!unifont.Load(argc == 6 ? argv[5] : kUnifontHex, &error)) return Fail(error);
        FontSpec big5;
        if (!MakeBig5Font(unifont, height, &big5, &error)) return Fail(error);
        const std::string name = argv[3];
        if (!MakeFolder(argv[2], &error)) return Fail(error);
        // The two fonts form a pair under one name, .0 for single-byte characters and .1 for Big5.
        // If the first write fails, the second is not tried.
        if (!WriteFile(argv[2], name + ".0", EncodeFont(MakeSingleByteFont(unifont, height)), &error) ||
            !WriteFile(argv[2], name + ".1", EncodeFont(big5), &error))
            return Fail(error);
        return 0;
    }
    if (command == "corpus" && argc == 3) {
        if (!MakeFolder(argv[2], &error)) return Fail(error);
        // The running number keeps names apart even when kind and defect repeat, and shows the
        // corpus order.
        int n = 0;
        for (const CorpusFile& file : MalformedCorpus()) {
            const std::string name = std::to_string(n++) + "-" + KindName(file.kind) + "-" + file.defect;
            if (!WriteFile(argv[2], name, file.bytes, &error)) return Fail(error);
        }
        return 0;
    }
    if (command == "map" && argc == 4) {
        Bytes text;
        if (!ReadFile(argv[2], &text, &error)) return Fail(error);
        MapDescription map;
        // The description is parsed in full before the output folder is touched.
        if (!ParseMapDescription(std::string(text.begin(), text.end()), &map, &error)) return Fail(error);
        if (!MakeFolder(argv[3], &error)) return Fail(error);
        return WriteMapFolder(argv[3], map, &error) ? 0 : Fail(error);
    }
    if (command == "streets" && argc >= 3 && argc <= 5) {
        StreetGridOptions options;
        // Arguments left out keep the defaults of StreetGridOptions, 40 streets and 32 cells. Text
        // that is no number becomes 0, which MakeStreetGrid refuses.
        if (argc >= 4) options.streets = std::atoi(argv[3]);
        if (argc == 5) options.cells = std::atoi(argv[4]);
        MapDescription map;
        if (!MakeStreetGrid(options, &map, &error)) return Fail(error);
        if (!MakeFolder(argv[2], &error)) return Fail(error);
        return WriteMapFolder(argv[2], map, &error) ? 0 : Fail(error);
    }
    if (command == "badmaps" && argc == 3) {
        for (const MalformedMap& bad : MalformedMaps()) {
            // Every damaged map gets a sub-folder named after its defect. MakeFolder also creates
            // the parent, so that needs no step of its own.
            const std::string folder = std::string(argv[2]) + "/" + bad.defect;
            if (!MakeFolder(folder, &error)) return Fail(error);
            if (!WriteMapFiles(folder, bad.files, false, kDefaultBlockSize, &error)) return Fail(error);
        }
        return 0;
    }
    // Reached by unknown commands and by known ones with the wrong number of arguments.
    return Usage();
}
