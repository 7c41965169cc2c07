// One frame of the map: background, the map layers of every visible cell (areas
// under lines, roads drawn class by class with outline and fill), the vehicle's
// track and start pin, the road names and the overlay, then the copy into the
// window's back buffer. Fixed global buffers and one buffer of road points that
// grows to the largest frame's needs and is kept.
#pragma once

#include <cstdint>

#include "Canvas.h"
#include "RoadRefs.h"
#include "View.h"

enum {
    SCREEN_POINTS_MAX = 2000,
    ROAD_CLASSES = 8,
    TRACK_WIDTH = 4,
    DASH_PIXELS = 20,
    DASHED_LINE_WIDTH = 2,
};

// Width in pixels by zoom level and road class; 0: the class is not drawn.
extern const uint8_t ROAD_WIDTH_TABLE[ZOOM_LEVELS][ROAD_CLASSES];

// What each zoom level draws.
enum { SWITCH_WATER, SWITCH_ROADS, SWITCH_DASHED, SWITCH_SHAPES, SWITCH_NAMES, SWITCH_COUNT };
extern const uint8_t LAYER_ENABLE_TABLE[ZOOM_LEVELS][SWITCH_COUNT];

constexpr TColor TRACK_COLOR = 209 | 117 << 8 | 0 << 16;
constexpr TColor START_PIN_COLOR = 255 | 109 << 8 | 102 << 16;
constexpr TColor FIXED_WHITE = 0xFFFFFF;
constexpr TColor FIXED_BLACK = 0x000000;

// The passes over the visible cell list, in frame order.
enum { PASS_AREAS, PASS_LINES, PASS_NAMES };

void RedrawView();
void ClearMapBackground(TCanvas* canvas);
void DrawMapLayers(TCanvas* canvas, const TViewParam& view);
void DrawCellPass(TCanvas* canvas, int pass, const TViewParam& view);
void DrawWaterAreas(TCanvas* canvas, int cell, const TViewParam& view);
void DrawShapeAreas(TCanvas* canvas, int cell, const TViewParam& view);
void DrawDashedLines(TCanvas* canvas, int cell, const TViewParam& view);
void DrawDashedPolyline(TCanvas* canvas, const TPoint* points, int count, int width);
void DrawDashedSegment(TCanvas* canvas, TPoint p0, TPoint p1, int width);
void DrawCellRoads(TCanvas* canvas, const TVisibleCell& entry, const TViewParam& view, int i);
void CollectRoadRef(int cell, int road, int i);
int CompareRoadRefs(const void* a, const void* b);
int IsRoadClassVisible(int roadClass);
int GetRoadWidth(TRoadRef ref);
void DrawRoadOutline(TCanvas* canvas, TRoadRef ref, const TViewParam& view);
void DrawRoadFill(TCanvas* canvas, TRoadRef ref, const TViewParam& view);
int IsOutsideViewBounds(int minX, int maxY, int maxX, int minY);
void DrawTrack(TCanvas* canvas, const TViewParam& view);
void DrawStartPin(TCanvas* canvas, const TViewParam& view);
void PresentView();

// The view of the frame drawn last.
TViewParam GetLastViewParam();

// The overlay is drawn after the map (null: none); the notification follows every
// copy into the screen canvas (the window invalidates itself there).
typedef void (*TOverlayPass)(TCanvas* canvas, const TViewParam& view);
typedef void (*TPresentNotify)(void* context);
void SetOverlayPass(TOverlayPass pass);
void SetPresentNotify(TPresentNotify notify, void* context);
