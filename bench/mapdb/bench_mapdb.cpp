// The map viewer on a dense map and on a heavy one: loading each whole (32 x 32
// cells with water, land use and dashed lines; 80 roads of 11 points per cell on
// the dense map, four times as many on the heavy one), drawing one 800 x 600
// frame at each zoom level, names included, a wide view of at least 100 cells on
// the heavy map, and the whole viewer window's answer to one vehicle record (map
// frame, track, overlay and the hand-over to the window) on the dense map. Goals:
// every answer under 20 ms and every heavy-map frame under 5 ms on one core. The
// maps are written once into $BENCH_DIR/mapdb-dense and mapdb-heavy and reused.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Graphic/Text.h"
#include "Viewer/ColorTable.h"
#include "Viewer/DrawState.h"
#include "Viewer/DrawView.h"
#include "Viewer/FileProcess.h"
#include "Viewer/GISViewerFrame.h"
#include "Viewer/MapProcess.h"
#include "Viewer/RoadNames.h"
#include "Viewer/VehicleTrack.h"
#include "Viewer/View.h"
#include "mapfolder/BitmapFont.h"
#include "mapfolder/ColorIni.h"
#include "mapfolder/MapFolder.h"
#include "mapfolder/MapWriter.h"
#include "mapfolder/StreetGrid.h"
#include "mapfolder/Unifont.h"

namespace {

constexpr int kCells = 32;  // cells per side
constexpr int kMinCellX = 1200, kMinCellY = 230;

// The two maps: streets per cell and direction.
enum MapKind { kDense, kHeavy };
struct MapShape {
    const char* folder;
    int streets;
    const char* marker;
};
constexpr MapShape kMaps[] = {
    {"mapdb-dense", 40, "32x32 cells, 80 roads of 11 points per cell, v1"},
    {"mapdb-heavy", 160, "32x32 cells, 320 roads of 11 points per cell, v1"},
};

std::string Folder(MapKind kind) {
    const char* base = std::getenv("BENCH_DIR");
    const std::string root = base && *base ? base : "bench-data";
    ::mkdir(root.c_str(), 0755);
    const std::string folder = root + "/" + kMaps[kind].folder;
    ::mkdir(folder.c_str(), 0755);
    return folder;
}

void PrepareFolder(const std::string& folder, MapKind kind) {
    const std::string marker = folder + "/complete";
    std::string written;
    std::getline(std::ifstream(marker), written);
    if (written == kMaps[kind].marker) return;
    std::remove(marker.c_str());
    std::string error;
    mapfolder::StreetGridOptions options;
    options.cells = kCells;
    options.streets = kMaps[kind].streets;
    options.minCellX = kMinCellX;
    options.minCellY = kMinCellY;
    mapfolder::MapDescription map;
    bool ok = mapfolder::MakeStreetGrid(options, &map, &error) && mapfolder::WriteMapFolder(folder, map, &error) &&
              mapfolder::WriteFile(folder, "COLOR.INI", mapfolder::MakeColorIni(mapfolder::DefaultColors()), &error);
    mapfolder::Unifont unifont;
    if (ok && unifont.Load(mapfolder::kUnifontHex, &error)) {
        for (int height : {12, 14, 15}) {
            const std::string font = "MingTi" + std::to_string(height);
            mapfolder::FontSpec big5;
            ok = ok && mapfolder::MakeBig5Font(unifont, height, &big5, &error) &&
                 mapfolder::WriteFile(folder, font + ".0",
                                      mapfolder::EncodeFont(mapfolder::MakeSingleByteFont(unifont, height)), &error) &&
                 mapfolder::WriteFile(folder, font + ".1", mapfolder::EncodeFont(big5), &error);
        }
    }
    if (!ok) {
        std::fprintf(stderr, "bench_mapdb: %s\n", error.c_str());
        std::exit(1);
    }
    std::ofstream(marker) << kMaps[kind].marker << "\n";
}

double PeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

const std::string& PreparedFolder(MapKind kind) {
    static std::string folders[2];
    if (folders[kind].empty()) {
        folders[kind] = Folder(kind);
        PrepareFolder(folders[kind], kind);
    }
    return folders[kind];
}

void OpenFolder(MapKind kind) {
    const std::string& folder = PreparedFolder(kind);
    if (!InitFileSystem(folder.c_str()) || !LoadFileList()) {
        std::fprintf(stderr, "bench_mapdb: cannot open %s\n", folder.c_str());
        std::exit(1);
    }
}

void BM_LoadMap(benchmark::State& state) {
    const auto kind = MapKind(state.range(0));
    OpenFolder(kind);
    for (auto _ : state) {
        if (!OpenMapFiles()) {
            state.SkipWithError("OpenMapFiles failed");
            break;
        }
        state.PauseTiming();
        FreeMapData();
        state.ResumeTiming();
    }
    state.counters["roads"] = double(kCells * kCells * 2 * kMaps[kind].streets);
    state.counters["peak_MiB"] = PeakMiB();
    CloseFileSystem();
}
BENCHMARK(BM_LoadMap)->ArgName("heavy")->Arg(kDense)->Arg(kHeavy)->Unit(benchmark::kMillisecond);

// Frames of one map on a canvas of one size at one zoom level, looking at the
// middle of the map off the cell corners.
void DrawFrames(benchmark::State& state, MapKind kind, int width, int height, int zoom) {
    OpenFolder(kind);
    if (!OpenMapFiles()) {
        state.SkipWithError("OpenMapFiles failed");
        return;
    }
    LoadColorTable();
    TCanvas canvas{};
    g_CreateCanvas(&canvas, width, height);
    SetDrawCanvas(&canvas);
    InitLabelGrid();
    TText texts[TEXT_OBJECTS] = {};
    const char* names[TEXT_OBJECTS] = {"MingTi12", "MingTi14", "MingTi15"};
    for (int i = 0; i < TEXT_OBJECTS; ++i)
        if (g_CreateText(&texts[i], names[i], 1)) SetTextObject(i, &texts[i]);
    SetFollowVehicle(0);
    SetViewport(0, 0, width - 1, height - 1);
    SetZoomLevel(zoom);
    SetViewCentre((kMinCellX + kCells / 2) * 10000 + 3300, (kMinCellY + kCells / 2) * 10000 + 4100);
    // The first frame also reads the cells' data and touches the canvas's pages: it
    // is not one of the frames measured.
    RedrawView();
    for (auto _ : state) RedrawView();
    int refs = 0;
    for (int i = 0; i < GetVisibleCellCount(); ++i) {
        const TRoadRef* r;
        refs += GetCellRoadRefs(i, &r);
    }
    state.counters["visible_cells"] = GetVisibleCellCount();
    state.counters["road_refs"] = refs;
    state.counters["peak_MiB"] = PeakMiB();
    for (int i = 0; i < TEXT_OBJECTS; ++i) {
        SetTextObject(i, nullptr);
        g_DestroyText(&texts[i]);
    }
    FreeLabelGrid();
    SetDrawCanvas(nullptr);
    g_DestroyCanvas(&canvas);
    FreeMapData();
    CloseFileSystem();
}

void BM_DrawFrame(benchmark::State& state) {
    DrawFrames(state, MapKind(state.range(0)), 800, 600, int(state.range(1)));
}
BENCHMARK(BM_DrawFrame)
    ->ArgNames({"heavy", "zoom"})
    ->ArgsProduct({{kDense, kHeavy}, benchmark::CreateDenseRange(0, ZOOM_LEVELS - 1, 1)})
    ->Unit(benchmark::kMillisecond);

// The heavy map at the farthest zoom on a canvas large enough for at least 100
// cells (12 x 9 cells and more of 21.6 world units a pixel).
void BM_DrawWideView(benchmark::State& state) { DrawFrames(state, kHeavy, 5600, 4200, ZOOM_LEVELS - 1); }
BENCHMARK(BM_DrawWideView)->Unit(benchmark::kMillisecond);

QApplication& App() {
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_mapdb";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

// One record handed to the open viewer window, as the main window does once a
// second: the viewer appends it, draws the frame with track and overlay, and
// the window paints the result. The vehicle drives along a street of the map's
// middle with a track of the last hour behind it.
void BM_ViewerRecord(benchmark::State& state) {
    App();
    CGISViewerFrame frame;
    frame.OpenViewFrame(nullptr, PreparedFolder(kDense).c_str());
    QWidget* window = frame.GetViewFrameHandle();
    if (!window || !IsMapLoaded()) {
        state.SkipWithError("the viewer did not start");
        return;
    }
    SetZoomLevel(int(state.range(0)));
    const double lon0 = (kMinCellX + kCells / 2) * 0.1, lat0 = (kMinCellY + kCells / 2) * 0.1 + 0.01125;
    VehicleRecord record{};
    record.append = 1;
    record.speed = 50;
    record.heading = 90;
    record.date = 20261217;
    int step = 0;
    auto next = [&] {
        record.longitude = float(lon0 + 0.00014 * (step % 3600));
        record.latitude = float(lat0);
        ++step;
    };
    for (int i = 0; i < 3600; ++i) {  // an hour of track, drawn with every frame
        next();
        AppendTrackRecord(record);
    }
    for (auto _ : state) {
        next();
        frame.DeliverVehicleRecord(window, record);
        window->repaint();
    }
    state.counters["track"] = GetTrackCount();
    state.counters["peak_MiB"] = PeakMiB();
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_ViewerRecord)->DenseRange(0, ZOOM_LEVELS - 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
