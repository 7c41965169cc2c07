// Writes the seed corpora of the fuzz targets from the fixture tools: small rings described as
// compact block records, stream pieces of the test video, packages, map folders as pieces.
//   vistrel_fuzz_seeds <corpus folder>
// Each target's seeds go to <corpus folder>/<target>/seed-<name>. Existing files are replaced;
// inputs kept for faults that were found (named after the fault) are left alone.
#include "FuzzSupport.h"
#include "rec/RecBlock.h"
#include "mapfolder/BitmapFont.h"
#include "mapfolder/ColorIni.h"
#include "mapfolder/FileList.h"
#include "mapfolder/MapCorpus.h"
#include "mapfolder/MapWriter.h"
#include "packagewriter/CardPackageWriter.h"
#include "recfixture/Mpeg4TestStream.h"
#include "recfixture/NmeaTestLines.h"
#include "recfixture/RecFixture.h"
#include "testsupport/TempDir.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Seed builds its paths from this folder, so main must set it before the first seed function runs.
fs::path g_out;
// Counts fixtures and files that failed. A failure does not stop the run: the other seeds are
// still written, and main turns a count above zero into exit code 1.
int g_failures = 0;

// Truncation makes a second run replace a seed instead of adding to it. If the open fails, the
// write does nothing and the stream stays in its failed state, so the one test at the end covers
// both cases.
void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    fs::create_directories(g_out / target);
    std::ofstream out(g_out / target / ("seed-" + name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) ++g_failures;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Appends the value low byte first: 0x01020304 becomes 04 03 02 01. The ring target's reader joins
// the four bytes in the same order.
void Le32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A fixture ring as the ring target's compact records (at most 24 blocks a file).
Bytes CompactRing(const recfixture::RecFixtureSpec& spec, const std::string& eventInd) {
    const recfixture::RecFixtureResult ring = recfixture::WriteRecRing(spec);
    if (!ring.ok) {
        std::fprintf(stderr, "fixture ring: %s\n", ring.error.c_str());
        ++g_failures;
        return {};
    }
    Bytes out;
    // The reader takes the file byte modulo 4, so a fifth file would be mixed into the first; the
    // ring is cut at four files instead. 24 blocks stay below the reader's limit of 64 a file.
    for (std::size_t file = 0; file < ring.blocks.size() && file < 4; ++file)
        for (std::size_t block = 0; block < ring.blocks[file].size() && block < 24; ++block) {
            const recfixture::BlockTruth& truth = ring.blocks[file][block];
            out.push_back(static_cast<std::uint8_t>(file));
            // A negative stream index stands for a blank block and is tested first, so the valid
            // flag matters only for the other blocks: 0 when it is set, 2 (damaged check) when it
            // is not.
            out.push_back(truth.streamIndex < 0 ? 1 : truth.valid ? 0 : 2);
            out.push_back(static_cast<std::uint8_t>(truth.type));
            out.push_back(static_cast<std::uint8_t>(truth.mode));
            Le32(out, static_cast<std::uint32_t>(truth.time));
            // Gives each record its own payload seed: block 3 of file 2 gets 3 * 7919 + 2 = 23759.
            // Two records cannot share one, as the file number stays far below 7919.
            Le32(out, static_cast<std::uint32_t>(block * 7919 + file));
        }
    if (!eventInd.empty()) {
        // File bytes are 0 to 3 here, so 0xFF cannot be taken for another record. Without an
        // EVENTIND text the marker is left out, and the reader stops once fewer than 12 bytes
        // remain.
        out.push_back(0xFF);
        out.insert(out.end(), eventInd.begin(), eventInd.end());
    }
    return out;
}

void RingSeeds() {
    testsupport::TempDir folder("vistrel-fuzz-seeds");
    // Common starting point of the rings, each in its own subfolder so that their files do not
    // mix. Three files of 20 blocks hold 60, and 45 recorded ones leave 15 unused.
    auto spec = [&](const std::string& sub) {
        recfixture::RecFixtureSpec s;
        s.folder = (fs::path(folder.Path()) / sub).string();
        fs::create_directories(s.folder);
        s.fileCount = 3;
        s.blocksPerFile = 20;
        s.recordedBlocks = 45;
        return s;
    };
    Seed("rec_ring", "plain", CompactRing(spec("plain"), ""));
    recfixture::RecFixtureSpec wrapped = spec("wrapped");
    // 15 blocks more than the 60 the ring holds, so the recording runs past the end of the ring.
    wrapped.recordedBlocks = 75;
    Seed("rec_ring", "wrapped", CompactRing(wrapped, ""));
    recfixture::RecFixtureSpec events = spec("events");
    events.events = {recfixture::EventRun{1, 2}, recfixture::EventRun{5, 1}};
    Seed("rec_ring", "events-eventind", CompactRing(events, "0 6\n1 2\n-1 0\n2 x\n"));
    recfixture::RecFixtureSpec setBack = spec("setback");
    setBack.clockJumps = {recfixture::ClockJump{3, -3600}};
    Seed("rec_ring", "clock-set-back", CompactRing(setBack, ""));

    // A run of damaged blocks marked as event blocks, with an EVENTIND line for each: once the
    // segment scan read such a run again for every line.
    {
        // Built by hand because 64 blocks a file exceed the 24 that CompactRing takes; 64 is also
        // the most the reader keeps per file.
        Bytes records;
        for (int file = 0; file < 4; ++file)
            for (int block = 0; block < 64; ++block) {
                records.push_back(static_cast<std::uint8_t>(file));
                records.push_back(block == 0 ? 0 : 2);
                records.push_back(static_cast<std::uint8_t>(REC_BLOCK_VIDEO));
                records.push_back(static_cast<std::uint8_t>(REC_MODE_EVENT));
                // Times rise by one from block to block and on across the files: file 1 starts at
                // 1700000064, right after 1700000063, the last of file 0.
                Le32(records, static_cast<std::uint32_t>(1700000000 + file * 64 + block));
                Le32(records, static_cast<std::uint32_t>(block));
            }
        records.push_back(0xFF);
        for (int file = 0; file < 4; ++file)
            for (int block = 1; block < 64; ++block) {
                // Block 0 is the valid one and gets no line, which leaves 4 * 63 = 252 lines.
                const std::string line = std::to_string(file) + " " + std::to_string(block) + "\n";
                records.insert(records.end(), line.begin(), line.end());
            }
        Seed("rec_ring", "damaged-event-run", records);
    }

    // Raw blocks of a small real ring for the block target.
    recfixture::RecFixtureSpec raw = spec("raw");
    raw.fileCount = 1;
    raw.blocksPerFile = 4;
    raw.recordedBlocks = 3;
    const recfixture::RecFixtureResult ring = recfixture::WriteRecRing(raw);
    if (ring.ok) {
        std::ifstream in(ring.paths[0], std::ios::binary);
        Seed("rec_block", "video-audio-blank",
             Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    } else {
        ++g_failures;
    }
}

void DecoderSeeds() {
    recfixture::Mpeg4StreamOptions options;
    std::string error;
    const Bytes stream = recfixture::EncodeTestMpeg4(options, &error);
    if (stream.empty()) {
        std::fprintf(stderr, "test stream: %s\n", error.c_str());
        ++g_failures;
        return;
    }
    Bytes out;
    int count = 0;
    for (const recfixture::StreamUnit& unit : recfixture::SplitIntoUnits(stream)) {
        // The count goes up before the test, so eight units are written and the ninth ends the
        // loop.
        if (++count > 8) break;
        // Two bytes can state at most 65535, so a longer unit is cut there. A length of 300 is
        // written as 0x2C 0x01, the order in which the decoder target reads it.
        const std::size_t length = std::min<std::size_t>(unit.length, 0xFFFF);
        out.push_back(static_cast<std::uint8_t>(length));
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(unit.offset),
                   stream.begin() + static_cast<std::ptrdiff_t>(unit.offset + length));
    }
    Seed("decoder", "test-stream", out);
}

// The package target reads its input twice, as inflated content and as a package file, so the same
// members are written in both forms and each reading gets a seed it can follow.
void PackageSeeds() {
    packagewriter::CardPackageWriter writer;
    writer.Add("INITIAL.SH", Text("#!/bin/sh\necho start\n"));
    writer.Add("Map/FileList.cfg", Text("list"));
    writer.Add("RecRate", Text("30"));
    Seed("package", "inflated", writer.Content());
    const fs::path file = fs::temp_directory_path() / "vistrel-fuzz-seed.QVX";
    if (writer.Write(file)) {
        std::ifstream in(file, std::ios::binary);
        Seed("package", "packed", Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
        fs::remove(file);
    } else {
        ++g_failures;
    }
}

void TextSeeds() {
    Seed("eventind", "lines", Text("0 10\n0 20\n1 5\n3\n-1 7\n-4 0\n-5 1\n2 99999999999\n\n0 1 2\n"));
    Seed("profile", "config",
         Text("[GlobalKestrin]\r\nSnapShot=/home/driver/Pictures/\r\nLanguage=2\r\n"
              "[Vistrel]\r\nVERSION=\"1.10\"\r\nFILE0=Vistrel.QVX\r\n"));
    Seed("profile", "ends-with-cr", Text("[GlobalKestrin]\nSnapShot=/tmp/\r"));
    // Ids 101, 118 and 144 are among those the language target asks for. 99999 does not fit 16
    // bits, and 18446744073709551717 is 2^64 + 101, which 64-bit arithmetic without an overflow
    // check would take for 101.
    Seed("language", "rows",
         Text("VISTREL-LANG 1\n# comment\n101 About\\sVistrel\n118 CF\\tFormat\\n\n"
              "144\tFormat error!\n99999 too big\n18446744073709551717 wraps\n"));
    // The seed's name comes from the rate's first character, so a new rate that starts like one of
    // these would overwrite that seed.
    for (const char* rate : {"25", "30\n", " -7x", "1234567890123456789012"})
        Seed("cardfiles",
             std::string("rate-") + (rate[0] == ' '   ? "sign"
                                     : rate[0] == '1' ? "long"
                                     : rate[0] == '2' ? "25"
                                                      : "30"),
             Text(rate));
}

void GpsAndUpdateSeeds() {
    Bytes lines;
    std::vector<std::string> sentences = {
        recfixture::MakeRmcSentence(1700000000), recfixture::MakeRmcSentence(1700000001),
        "$GPRMC,081836,V,3751.65,s,14507.36,e,000.0,360.0,130998,011.3,E*62", "$GPRMC,,A,,,,,,,,,"};
    for (const std::string& sentence : sentences) {
        // The target takes the length byte modulo 81, so a length above 80 would be read as
        // another one and the lines after it would be cut at the wrong places.
        const std::size_t length = std::min<std::size_t>(sentence.size(), 80);
        lines.push_back(static_cast<std::uint8_t>(length));
        lines.insert(lines.end(), sentence.begin(), sentence.begin() + static_cast<std::ptrdiff_t>(length));
    }
    Seed("gps_sentence", "rmc-lines", lines);
    // SIG0 can be decoded as Base64 and SIG1 cannot, so the decoder meets both kinds.
    Seed("update_description", "two-packages",
         Text("[Vistrel]\r\nVERSION=1.10\r\nFILE0=Vistrel-1.10.QVX\r\nSIG0=AAAA\r\nFILE1=Lang.QVX\r\nSIG1=!!\r\n"));
    Seed("update_description", "record", Text("Vistrel|1.2|http://127.0.0.1:8080/Update.ini|"));
}

void MapSeeds() {
    mapfolder::MapDescription map;
    std::string error;
    mapfolder::MapFiles files;
    if (!mapfolder::ParseMapDescription(mapfolder::TinyMapText(), &map, &error) ||
        !mapfolder::BuildMapFiles(map, &files, &error)) {
        std::fprintf(stderr, "map: %s\n", error.c_str());
        ++g_failures;
        return;
    }
    std::vector<std::pair<std::string, std::string>> list;
    for (const char* name : mapfolder::kMapFileNames) list.push_back({name, name});
    // FileList.cfg has to stay first, since the second seed replaces the bytes of pieces[0] and
    // reuses the other pieces.
    std::vector<fuzz::Piece> pieces = {
        {"FileList.cfg", mapfolder::MakeFileList({{"Map", "Map.dat"},
                                                  {"RoadName", "RoadName.dat"},
                                                  {"RoadNode", "RoadNode.dat"},
                                                  {"RSpeedIdx", "RSpeedIdx.dat"},
                                                  {"Logo", "Logo.img"}})},
        {"Map.dat", files.map},
        {"RoadName.dat", files.roadName},
        {"RoadNode.dat", files.roadNode},
        {"RSpeedIdx.dat", files.rSpeedIdx},
        {"Logo.img", files.logo},
        {"COLOR.INI", mapfolder::MakeColorIni(mapfolder::DefaultColors())},
    };
    mapfolder::FontSpec font;
    font.cellWidth = 8;
    font.height = 4;
    font.glyphs = {mapfolder::GlyphFromRows({"#......#", ".#....#.", "..#..#..", "...##..."})};
    pieces.push_back({"Font.0", mapfolder::EncodeFont(font)});
    // Names must match the fuzz target's list, in its order.
    const std::vector<std::string> names = {"FileList.cfg", "Map.dat",       "RoadName.dat",
                                            "RoadNode.dat", "RSpeedIdx.dat", "Logo.img",
                                            "COLOR.INI",    "Font.0",        "Font.1"};
    Seed("mapfolder", "tiny-map", fuzz::JoinPieces(pieces, names));
    // Names in FileList.cfg that would leave the map folder.
    pieces[0].bytes =
        mapfolder::MakeFileList({{"Map", "../Map.dat"}, {"RoadName", "/etc/passwd"}, {"Logo", "Logo.img"}});
    Seed("mapfolder", "filelist-climbing-out", fuzz::JoinPieces(pieces, names));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vistrel_fuzz_seeds <corpus folder>\n");
        return 2;
    }
    // The seed functions share nothing but g_out and g_failures, so their order is free once the
    // folder is set.
    g_out = argv[1];
    RingSeeds();
    DecoderSeeds();
    PackageSeeds();
    TextSeeds();
    MapSeeds();
    GpsAndUpdateSeeds();
    if (g_failures > 0) {
        std::fprintf(stderr, "%d seeds could not be made\n", g_failures);
        return 1;
    }
    return 0;
}
