// The map viewer on a dense map: loading it whole (32 x 32 cells, 80 roads of 11
// points per cell, water, land use and dashed lines), drawing one 800 x 600 frame
// at each zoom level, names included, and the whole viewer window's answer to one
// vehicle record (map frame, track, overlay and the hand-over to the window); the
// goal is every frame and every answer under 20 ms on one core. The map is written
// once into $BENCH_DIR/mapdb-dense and reused.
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
#include "mapfolder/Unifont.h"

namespace {

constexpr int kCells = 32;         // cells per side
constexpr int kRoadSpacing = 250;  // world units between parallel streets
constexpr int kMinCellX = 1200, kMinCellY = 230;
const char* const kShape = "32x32 cells, 80 roads of 11 points per cell, v1";

std::string Folder() {
    const char* base = std::getenv("BENCH_DIR");
    const std::string root = base && *base ? base : "bench-data";
    ::mkdir(root.c_str(), 0755);
    const std::string folder = root + "/mapdb-dense";
    ::mkdir(folder.c_str(), 0755);
    return folder;
}

mapfolder::MapDescription DenseMap() {
    mapfolder::MapDescription m;
    m.minX = kMinCellX, m.minY = kMinCellY;
    m.maxX = kMinCellX + kCells - 1, m.maxY = kMinCellY + kCells - 1;
    m.packed = true;
    m.logoWidth = 64, m.logoHeight = 24;
    // Big5 names: two characters from the common range and a digit-free tail.
    auto name = [](int n) {
        std::string s;
        s += char(0xA4 + n % 20);
        s += char(0x40 + n / 20 % 60);
        s += "\xB8\xF4";  // "road"
        return s;
    };
    for (int cy = 0; cy < kCells; ++cy)
        for (int cx = 0; cx < kCells; ++cx) {
            const int ox = (kMinCellX + cx) * 10000, oy = (kMinCellY + cy) * 10000;
            m.water.push_back(
                {{ox + 400, oy + 400}, {ox + 2400, oy + 400}, {ox + 2800, oy + 1800}, {ox + 1200, oy + 2400}});
            m.landUse.push_back(
                {{ox + 6000, oy + 6000}, {ox + 8800, oy + 6000}, {ox + 8800, oy + 8800}, {ox + 6000, oy + 8800}});
            m.dashed.push_back({{ox + 100, oy + 5100}, {ox + 5000, oy + 5600}, {ox + 9900, oy + 5100}});
            for (int k = 1; k < 10000 / kRoadSpacing + 1; ++k) {
                const int at = k * kRoadSpacing - kRoadSpacing / 2;
                for (int vertical = 0; vertical < 2; ++vertical) {
                    mapfolder::MapRoad road;
                    road.roadClass = (k % 8 == 0) ? 1 : (k % 4 == 0) ? 3 : (k % 2 == 0) ? 5 : k % 3 == 0 ? 0 : 7;
                    road.factorA = 1 + k % 3;
                    road.factorB = 1 + k % 2;
                    road.labelType = k % 5 == 0 ? 2 : 0;
                    road.name = name(cx * 7 + cy * 13 + k * 3 + vertical);
                    for (int p = 0; p <= 10; ++p) {
                        const int along = p * 999 + 2;
                        road.points.push_back(vertical ? mapfolder::WorldPoint{ox + at, oy + along}
                                                       : mapfolder::WorldPoint{ox + along, oy + at});
                    }
                    m.roads.push_back(std::move(road));
                }
            }
        }
    return m;
}

void PrepareFolder(const std::string& folder) {
    const std::string marker = folder + "/complete";
    std::string written;
    std::getline(std::ifstream(marker), written);
    if (written == kShape) return;
    std::remove(marker.c_str());
    std::string error;
    bool ok = mapfolder::WriteMapFolder(folder, DenseMap(), &error) &&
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
    std::ofstream(marker) << kShape << "\n";
}

double PeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

const std::string& PreparedFolder() {
    static const std::string folder = [] {
        const std::string f = Folder();
        PrepareFolder(f);
        return f;
    }();
    return folder;
}

void OpenFolder() {
    const std::string& folder = PreparedFolder();
    if (!InitFileSystem(folder.c_str()) || !LoadFileList()) {
        std::fprintf(stderr, "bench_mapdb: cannot open %s\n", folder.c_str());
        std::exit(1);
    }
}

void BM_LoadDenseMap(benchmark::State& state) {
    OpenFolder();
    for (auto _ : state) {
        if (!OpenMapFiles()) {
            state.SkipWithError("OpenMapFiles failed");
            break;
        }
        state.PauseTiming();
        FreeMapData();
        state.ResumeTiming();
    }
    state.counters["roads"] = double(kCells * kCells * 2 * (10000 / kRoadSpacing));
    state.counters["peak_MiB"] = PeakMiB();
    CloseFileSystem();
}
BENCHMARK(BM_LoadDenseMap)->Unit(benchmark::kMillisecond);

void BM_DrawFrame(benchmark::State& state) {
    OpenFolder();
    if (!OpenMapFiles()) {
        state.SkipWithError("OpenMapFiles failed");
        return;
    }
    LoadColorTable();
    TCanvas canvas{};
    g_CreateCanvas(&canvas, 800, 600);
    SetDrawCanvas(&canvas);
    InitLabelGrid();
    TText texts[TEXT_OBJECTS] = {};
    const char* names[TEXT_OBJECTS] = {"MingTi12", "MingTi14", "MingTi15"};
    for (int i = 0; i < TEXT_OBJECTS; ++i)
        if (g_CreateText(&texts[i], names[i], 1)) SetTextObject(i, &texts[i]);
    SetFollowVehicle(0);
    SetViewport(0, 0, 799, 599);
    SetZoomLevel(int(state.range(0)));
    // The middle of the map, off the cell corners.
    SetViewCentre((kMinCellX + kCells / 2) * 10000 + 3300, (kMinCellY + kCells / 2) * 10000 + 4100);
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
BENCHMARK(BM_DrawFrame)->DenseRange(0, ZOOM_LEVELS - 1)->Unit(benchmark::kMillisecond);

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
    frame.OpenViewFrame(nullptr, PreparedFolder().c_str());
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
