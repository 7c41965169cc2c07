/*
 * Draws one frame of the map into the drawing canvas and presents it. RedrawView fixes the view,
 * finds the visible cells and runs the passes from bottom to top: background, areas, lines, track,
 * start pin, names, overlay. Cell passes go through a table of steps, each switched by zoom level
 * and most also by whether the cell has data. Coordinates are converted into static buffers shared
 * by the draw functions, so none of this may be re-entered. Roads are collected per visible cell,
 * sorted by class and drawn as outlines first and fills second.
 */
#include "DrawView.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ColorTable.h"
#include "DrawState.h"
#include "MapProcess.h"
#include "RoadNames.h"
#include "VehicleTrack.h"

// Rows are zoom levels, columns road classes, values the fill width in pixels. A 0 also hides the
// class at that level: class 0 is drawn at levels 0-5 and gone from 6 on.
const uint8_t ROAD_WIDTH_TABLE[ZOOM_LEVELS][ROAD_CLASSES] = {
    {4, 10, 9, 8, 8, 7, 6, 6}, {2, 8, 7, 7, 7, 6, 5, 5}, {2, 7, 6, 6, 6, 5, 4, 4}, {1, 6, 5, 5, 5, 4, 3, 3},
    {1, 5, 4, 4, 4, 3, 2, 2},  {1, 4, 3, 3, 3, 2, 1, 1}, {0, 4, 3, 3, 3, 2, 1, 1}, {0, 3, 2, 2, 2, 1, 1, 0},
    {0, 3, 2, 2, 1, 0, 0, 0},  {0, 3, 2, 2, 1, 0, 0, 0},
};

// Water, roads, dashed lines, land-use shapes, names.
const uint8_t LAYER_ENABLE_TABLE[ZOOM_LEVELS][SWITCH_COUNT] = {
    {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1}, {1, 1, 1, 0, 1}, {1, 1, 1, 0, 1}, {1, 1, 1, 0, 1}, {1, 1, 1, 0, 1},
};

namespace {

// Scratch space that each area or dashed line overwrites; the point count must be checked against
// SCREEN_POINTS_MAX before filling it.
TPoint s_screen[SCREEN_POINTS_MAX];
TPoint s_world[SCREEN_POINTS_MAX];
TViewParam s_lastView = {};
TOverlayPass s_overlay = nullptr;
TPresentNotify s_notify = nullptr;
void* s_notifyContext = nullptr;

// A zoom level outside the table switches every layer off instead of reading past it.
bool Enabled(int which, const TViewParam& view) {
    return view.zoomLevel >= 0 && view.zoomLevel < ZOOM_LEVELS && LAYER_ENABLE_TABLE[view.zoomLevel][which];
}

// One step of a cell pass: drawn for every visible cell when its switch is on at
// the zoom level and (unless it keeps its own books) the cell has map data.
struct TCellStep {
    int pass;
    int enable;
    int layer;
    bool needsData;
    void (*draw)(TCanvas* canvas, const TVisibleCell& entry, const TViewParam& view, int i);
};

void StepWater(TCanvas* c, const TVisibleCell& e, const TViewParam& v, int) { DrawWaterAreas(c, e.cell, v); }
void StepShapes(TCanvas* c, const TVisibleCell& e, const TViewParam& v, int) { DrawShapeAreas(c, e.cell, v); }
void StepDashed(TCanvas* c, const TVisibleCell& e, const TViewParam& v, int) { DrawDashedLines(c, e.cell, v); }

// Begin and End bracket the cell even when it has no road layer, which is why this step's row has
// needsData false and the test for data sits in between.
void StepRoads(TCanvas* c, const TVisibleCell& e, const TViewParam& v, int i) {
    BeginCellRoadRefs(i);
    if (HasLayerData(e.cell, LAYER_ROAD)) DrawCellRoads(c, e, v, i);
    EndCellRoadRefs(i);
}

// Levels 0-5 get names along the roads, higher levels the mid labels. Both take the visible-cell
// index i, the same one under which StepRoads gathered the roads.
void StepNames(TCanvas* c, const TVisibleCell&, const TViewParam& v, int i) {
    if (v.zoomLevel <= 5)
        DrawRoadNames(c, v, i);
    else
        DrawRoadMidLabels(c, v, i);
}

// Row order is drawing order within one cell and pass: shapes cover water, roads cover dashed
// lines. Across cells it does not hold, as DrawCellPass finishes one cell before the next.
const TCellStep kCellSteps[] = {
    {PASS_AREAS, SWITCH_WATER, LAYER_WATER, true, StepWater},
    {PASS_AREAS, SWITCH_SHAPES, LAYER_SHAPE, true, StepShapes},
    {PASS_LINES, SWITCH_DASHED, LAYER_DASHED, true, StepDashed},
    {PASS_LINES, SWITCH_ROADS, LAYER_ROAD, false, StepRoads},
    {PASS_NAMES, SWITCH_NAMES, LAYER_ROAD, true, StepNames},
};

// Areas: water (layer 0) or land-use shapes (layer 13).
struct TAreaKind {
    int layer;
    int (*count)(int cell, int object);
    void (*bounds)(int cell, int object, TPoint* nw, TPoint* se);
    void (*point)(int cell, int object, int k, TPoint* p);
    TColor (*colour)();
};

// The view test comes before any conversion, so an area out of sight costs only its bounds lookup.
void DrawAreas(TCanvas* canvas, int cell, const TViewParam& view, const TAreaKind& kind) {
    const TColor colour = kind.colour();
    const int n = GetLayerCount(cell, kind.layer);
    for (int j = 0; j < n; ++j) {
        const int count = kind.count(cell, j);
        TPoint nw, se;
        kind.bounds(cell, j, &nw, &se);
        if (IsOutsideViewBounds(nw.x, nw.y, se.x, se.y)) continue;
        if (count <= 0 || count >= SCREEN_POINTS_MAX) return;
        for (int k = 0; k < count; ++k) {
            kind.point(cell, j, k, &s_world[k]);
            WorldToScreen(&s_world[k], &s_screen[k], 0, view);
        }
        g_FillPolygon(canvas, s_screen, count, colour, 0);
    }
}

// The screen points of the roads of the cell being drawn, converted once for the
// outline pass and drawn again by the fill pass. The buffer only grows, and keeps
// at most kKeptPointsMax points for the fill pass; roads beyond them are converted
// again. A road whose points cannot be had at all is not drawn.
constexpr int kKeptPointsMax = 1 << 18;
struct TRoadPoints {
    TPoint* points = nullptr;
    int capacity = 0;
    int used = 0;
    // Offsets rather than pointers, because a later append may move the buffer.
    int start[MAX_ROAD_REFS];
    int count[MAX_ROAD_REFS];
};
TRoadPoints s_roadPoints;

// Appends the road's screen points; the count, 0 when the road is not drawn, -1
// when they would take the buffer past `limit` points (nothing appended).
int AppendRoadScreenPoints(TRoadRef ref, const TViewParam& view, int limit) {
    const int cell = RoadRefCell(ref), road = RoadRefRoad(ref);
    const int n = GetRoadPointCount(cell, road);
    // 0 makes DrawScreenLine return at once, so a refused road needs no special case in the
    // callers.
    if (n > SCREEN_POINTS_MAX || n < 1) return 0;
    TRoadPoints& b = s_roadPoints;
    // Tested before anything grows or is written, so -1 leaves the kept points as they were.
    if (b.used + n > limit) return -1;
    if (b.used + n > b.capacity) {
        // Doubles, or takes the exact need if that is more: capacity 100 with 90 used and 20 to
        // add becomes 200, while an empty buffer goes straight to 20.
        const int capacity = b.used + n > 2 * b.capacity ? b.used + n : 2 * b.capacity;
        // The old pointer stays in place until realloc has succeeded; on failure the roads already
        // kept can still be drawn.
        auto* grown = static_cast<TPoint*>(std::realloc(b.points, sizeof(TPoint) * size_t(capacity)));
        if (!grown) return 0;
        b.points = grown;
        b.capacity = capacity;
    }
    // World points are loaded straight into the free end and converted in place; the copy w keeps
    // the input apart from the slot being overwritten.
    TPoint* world = b.points + b.used;
    GetRoadPoints(cell, road, n, world);
    for (int k = 0; k < n; ++k) {
        TPoint w = world[k];
        WorldToScreen(&w, &world[k], 0, view);
    }
    b.used += n;
    return n;
}

void DrawScreenLine(TCanvas* canvas, const TPoint* points, int n, TColor colour, int width) {
    if (n < 1) return;
    TPoint previous = points[0];
    for (int k = 1; k < n; ++k) {
        const TPoint current = points[k];
        // The clip works on copies and serves only as a visibility test. The line is drawn from
        // the unclipped ends, so its slope and its caps do not depend on the clip box.
        int x0 = previous.x, y0 = previous.y, x1 = current.x, y1 = current.y;
        if (g_ClipLine(canvas, &x0, &y0, &x1, &y1) && (previous.x != current.x || previous.y != current.y))
            g_DrawThickLine(canvas, previous.x, previous.y, current.x, current.y, colour, width);
        previous = current;
    }
}

// Uses the end of the shared buffer as a stack: points go above the kept ones, are drawn, and
// `used` is set back. The buffer pointer is read after the append because that call may have moved
// it.
void DrawRoadLine(TCanvas* canvas, TRoadRef ref, const TViewParam& view, TColor colour, int width) {
    const int start = s_roadPoints.used;
    const int n = AppendRoadScreenPoints(ref, view, INT32_MAX);
    DrawScreenLine(canvas, s_roadPoints.points + start, n, colour, width);
    s_roadPoints.used = start;
}

TColor OutlineColour(TRoadRef ref) { return GetOutlineColor(RoadRefClass(ref)); }
// The outline is the wider line under the fill: two pixels more on each side for class 1, one for
// the others. Class 1 with a fill width of 10 gets 14.
int OutlineWidth(TRoadRef ref) { return GetRoadWidth(ref) + (RoadRefClass(ref) == 1 ? 4 : 2); }
TColor FillColour(TRoadRef ref) { return GetColorEntry(RoadRefClass(ref)); }

void FillTriangle(TCanvas* canvas, TPoint a, TPoint b, TPoint c, TColor colour) {
    const TPoint triangle[3] = {a, b, c};
    g_FillPolygon(canvas, triangle, 3, colour, 0);
}

}  // namespace

// The view is copied once so that each pass works with the same one, even if the live state
// changes. Bounds and visible cells must be computed from it before any layer is drawn, since the
// passes read both. s_lastView is set before PresentView so that the notify callback already sees
// this frame's view. Without a drawing canvas nothing happens, not even the notification.
void RedrawView() {
    TCanvas* canvas = GetDrawCanvas();
    if (!canvas) return;
    UpdateViewCentre();
    const TViewParam view = GetFrameViewParam();
    ComputeViewBounds(view);
    CollectVisibleCells(view);
    ClearMapBackground(canvas);
    DrawMapLayers(canvas, view);
    if (s_overlay) s_overlay(canvas, view);
    s_lastView = view;
    PresentView();
}

void ClearMapBackground(TCanvas* canvas) {
    int left, top, right, bottom;
    GetViewport(&left, &top, &right, &bottom);
    g_FillRect(canvas, left, top, right, bottom, GetMapBkColor());
}

// The resets belong at the start of each frame, before StepRoads gathers roads again. The track
// and pin lie over the roads, and names come last so that nothing of the map covers them.
void DrawMapLayers(TCanvas* canvas, const TViewParam& view) {
    ClearLabelGrid();
    ClearNameMarks();
    ResetRoadRefs();
    DrawCellPass(canvas, PASS_AREAS, view);
    DrawCellPass(canvas, PASS_LINES, view);
    DrawTrack(canvas, view);
    DrawStartPin(canvas, view);
    DrawCellPass(canvas, PASS_NAMES, view);
}

// The index i is the place in the visible list, not the cell number. Road references are filed
// under it in the lines pass, so the list must not change before the names pass. Skipped cells
// still use up their index.
void DrawCellPass(TCanvas* canvas, int pass, const TViewParam& view) {
    const int cells = GetVisibleCellCount();
    const int capacity = GetCellCapacity();
    for (int i = 0; i < cells; ++i) {
        const TVisibleCell& entry = *GetVisibleCell(i);
        if (entry.cell < 0 || entry.cell >= capacity) continue;
        for (const TCellStep& step : kCellSteps) {
            if (step.pass != pass || !Enabled(step.enable, view)) continue;
            if (step.needsData && !HasLayerData(entry.cell, step.layer)) continue;
            step.draw(canvas, entry, view, i);
        }
    }
}

void DrawWaterAreas(TCanvas* canvas, int cell, const TViewParam& view) {
    DrawAreas(canvas, cell, view, {LAYER_WATER, GetAreaPointCount, GetAreaBounds, GetAreaPoint, GetWaterColor});
}

void DrawShapeAreas(TCanvas* canvas, int cell, const TViewParam& view) {
    DrawAreas(canvas, cell, view, {LAYER_SHAPE, GetShapePointCount, GetShapeBounds, GetShapePoint, GetShapeColor});
}

void DrawDashedLines(TCanvas* canvas, int cell, const TViewParam& view) {
    const int n = GetLayerCount(cell, LAYER_DASHED);
    for (int j = 0; j < n; ++j) {
        const int count = GetLinePointCount(cell, j);
        TPoint nw, se;
        GetLineBounds(cell, j, &nw, &se);
        if (IsOutsideViewBounds(nw.x, nw.y, se.x, se.y)) continue;
        // A line that is empty or does not fit the scratch arrays is passed over alone; the next
        // one is still drawn.
        if (count <= 0 || count >= SCREEN_POINTS_MAX) continue;
        for (int k = 0; k < count; ++k) {
            s_world[k] = GetLinePoint(cell, j, k);
            WorldToScreen(&s_world[k], &s_screen[k], 0, view);
        }
        DrawDashedPolyline(canvas, s_screen, count, DASHED_LINE_WIDTH);
    }
}

// Each segment starts its dash pattern anew. A joint is drawn twice, and the black start of the
// next segment ends up on top.
void DrawDashedPolyline(TCanvas* canvas, const TPoint* points, int count, int width) {
    for (int k = 0; k + 1 < count; ++k) DrawDashedSegment(canvas, points[k], points[k + 1], width);
}

// Walks the longer axis one pixel per step and adds the shorter extent to a sum; each time the sum
// reaches the step count, the other axis moves too. From (0,0) to (7,3) there are 8 steps with 4
// added each time, so y moves after every second step and the walk ends exactly on (7,3). Equal
// end points give a single dot.
void DrawDashedSegment(TCanvas* canvas, TPoint p0, TPoint p1, int width) {
    // 64-bit, since the difference of two 32-bit coordinates may not fit in 32 bits.
    const int64_t dx = int64_t(p1.x) - p0.x, dy = int64_t(p1.y) - p0.y;
    const int64_t f = (dx < 0 ? -dx : dx) + 1, g = (dy < 0 ? -dy : dy) + 1;
    const int64_t steps = f > g ? f : g, minor = f < g ? f : g;
    const bool yMajor = f < g;
    const int sx = dx > 0 ? 1 : dx < 0 ? -1 : 0, sy = dy > 0 ? 1 : dy < 0 ? -1 : 0;
    // Points of one cell lie within 32767 units of its corner, so no segment of a
    // sound map is this long even at level 0; a longer one is not walked dot by dot.
    if (steps > (int64_t(1) << 18)) return;
    int64_t x = p0.x, y = p0.y, sum = 0;
    for (int64_t i = 0; i < steps; ++i) {
        sum += minor;
        // The first DASH_PIXELS steps are black, the next as many white. The count follows steps,
        // so dashes on a diagonal are longer on screen.
        const TColor colour = (i / DASH_PIXELS) % 2 == 0 ? FIXED_BLACK : FIXED_WHITE;
        if (width == 1) {
            g_PutPixel(canvas, int(x), int(y), colour);
        } else {
            const int left = int(x) - width / 2, top = int(y) - width / 2;
            g_DrawRect(canvas, left, top, left + width, top + width, colour);
        }
        if (yMajor)
            y += sy;
        else
            x += sx;
        if (sum >= steps) {
            sum -= steps;
            if (yMajor)
                x += sx;
            else
                y += sy;
        }
    }
}

void DrawCellRoads(TCanvas* canvas, const TVisibleCell& entry, const TViewParam& view, int i) {
    BeginCellRoadRefs(i);
    const int cell = entry.cell;
    auto full = [&] { return RoadRefsFull(i) != 0; };
    // A wholly visible cell offers all its roads; a partial one only those of its listed
    // sub-cells, a list that ends at SUBCELL_LIST_END or after MAP_SUBCELLS entries. Collecting
    // stops once the list for i is full.
    if (!entry.partial) {
        const int roads = GetLayerCount(cell, LAYER_ROAD);
        for (int j = 0; j < roads && !full(); ++j) CollectRoadRef(cell, j, i);
    } else {
        for (int s = 0; s < MAP_SUBCELLS && entry.subCells[s] != SUBCELL_LIST_END && !full(); ++s) {
            const int n = GetSubCellCount(cell, entry.subCells[s]);
            for (int k = 0; k < n && !full(); ++k) {
                const int road = GetSubCellRoad(cell, entry.subCells[s], k);
                if (road >= 0) CollectRoadRef(cell, road, i);
            }
        }
    }
    int count = 0;
    TRoadRef* refs = CellRoadRefs(i, &count);
    // Later roads paint over earlier ones, so this order decides which class lies on top.
    std::qsort(refs, size_t(count), sizeof(TRoadRef), CompareRoadRefs);
    // Every outline, then every fill over them, from the same screen points.
    TRoadPoints& b = s_roadPoints;
    b.used = 0;
    // All outlines of the cell go down before any fill, so that fills join at crossings without an
    // outline running through them.
    for (int k = 0; k < count && k < MAX_ROAD_REFS; ++k) {
        b.start[k] = b.used;
        // -1 marks a road beyond the kept-point limit. Both loops then convert it afresh, on top
        // of the kept points, and drop it again.
        b.count[k] = AppendRoadScreenPoints(refs[k], view, kKeptPointsMax);
        if (b.count[k] < 0)
            DrawRoadOutline(canvas, refs[k], view);
        else
            DrawScreenLine(canvas, b.points + b.start[k], b.count[k], OutlineColour(refs[k]), OutlineWidth(refs[k]));
    }
    for (int k = 0; k < count && k < MAX_ROAD_REFS; ++k) {
        if (b.count[k] < 0)
            DrawRoadFill(canvas, refs[k], view);
        else
            DrawScreenLine(canvas, b.points + b.start[k], b.count[k], FillColour(refs[k]), GetRoadWidth(refs[k]));
    }
    b.used = 0;
}

// Takes a road only if there is room, its class is shown at the current zoom level and its box
// touches the view; the later sorting and converting is limited to these.
void CollectRoadRef(int cell, int road, int i) {
    const int roadClass = GetRoadClass(cell, road);
    if (RoadRefsFull(i) || !IsRoadClassVisible(roadClass)) return;
    TPoint topLeft, bottomRight;
    GetRoadBounds(cell, road, &topLeft, &bottomRight);
    if (IsOutsideViewBounds(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y)) return;
    AddRoadRef(i, MakeRoadRef(cell, road, roadClass));
}

// Sorts by falling key, with class 0 counted as 8: classes 1, 0, 5 come out as 0, 5, 1, so class 1
// is painted last, on top. Roads of equal class have no fixed order, as qsort promises none.
int CompareRoadRefs(const void* a, const void* b) {
    auto key = [](const void* p) {
        const int c = RoadRefClass(*static_cast<const TRoadRef*>(p));
        return c == 0 ? 8 : c;
    };
    return key(b) - key(a);
}

int IsRoadClassVisible(int roadClass) {
    const int level = GetZoomLevel();
    return level >= 0 && level < ZOOM_LEVELS && roadClass >= 0 && roadClass < ROAD_CLASSES &&
                   ROAD_WIDTH_TABLE[level][roadClass] != 0
               ? 1
               : 0;
}

// Up to scale 100 the width comes from the road's own two factors: 2 and 3 at scale 50 give 2 * 3
// * 35 / 50 = 4. Above that it comes from the table, where the level must be valid;
// IsRoadClassVisible has checked this for collected roads. The result is at least 1, also for a
// class outside the table.
int GetRoadWidth(TRoadRef ref) {
    const int level = GetZoomLevel(), scale = GetZoomScale();
    const int cell = RoadRefCell(ref), road = RoadRefRoad(ref), roadClass = RoadRefClass(ref);
    int width = 0;
    if (scale <= 100)
        width = GetRoadWidthFactorA(cell, road) * GetRoadWidthFactorB(cell, road) * 35 / scale;
    else if (roadClass >= 0 && roadClass < ROAD_CLASSES)
        width = ROAD_WIDTH_TABLE[level][roadClass];
    return width < 1 ? 1 : width;
}

void DrawRoadOutline(TCanvas* canvas, TRoadRef ref, const TViewParam& view) {
    DrawRoadLine(canvas, ref, view, OutlineColour(ref), OutlineWidth(ref));
}

void DrawRoadFill(TCanvas* canvas, TRoadRef ref, const TViewParam& view) {
    DrawRoadLine(canvas, ref, view, FillColour(ref), GetRoadWidth(ref));
}

// The arguments are the top-left and then the bottom-right corner, with world y growing upwards,
// hence maxY before minY. A box that only touches the edge of the view counts as inside.
int IsOutsideViewBounds(int minX, int maxY, int maxX, int minY) {
    const TViewBounds b = GetViewBounds();
    return minX > b.maxX || maxY < b.minY || maxX < b.minX || minY > b.maxY ? 1 : 0;
}

// Joins neighbouring records, so fewer than two draw nothing. The track may run in any direction,
// so the ends are ordered into a proper box before the view test.
void DrawTrack(TCanvas* canvas, const TViewParam& view) {
    const int n = GetTrackCount();
    for (int i = 0; i + 1 < n; ++i) {
        TPoint a = RecordWorldPoint(*GetTrackRecord(i)), b = RecordWorldPoint(*GetTrackRecord(i + 1));
        const int minX = a.x < b.x ? a.x : b.x, maxX = a.x < b.x ? b.x : a.x;
        const int minY = a.y < b.y ? a.y : b.y, maxY = a.y < b.y ? b.y : a.y;
        if (IsOutsideViewBounds(minX, maxY, maxX, minY)) continue;
        TPoint sa, sb;
        WorldToScreen(&a, &sa, 0, view);
        WorldToScreen(&b, &sb, 0, view);
        if (sa.x != sb.x || sa.y != sb.y) g_DrawThickLine(canvas, sa.x, sa.y, sb.x, sb.y, TRACK_COLOR, TRACK_WIDTH);
    }
}

// The tip stands on the first track record and the head is centred 40 pixels above it. The black
// shape is drawn first and a smaller coloured one over it, radius 18 on 20, which leaves a black
// rim of two pixels around the head.
void DrawStartPin(TCanvas* canvas, const TViewParam& view) {
    if (GetTrackCount() < 1) return;
    TPoint world = RecordWorldPoint(*GetTrackRecord(0)), s;
    WorldToScreen(&world, &s, 0, view);
    const int x = s.x, y = s.y;
    g_FillCircle(canvas, x, y - 40, 20, FIXED_BLACK);
    FillTriangle(canvas, {x - 13, y - 40}, {x + 13, y - 40}, {x, y}, FIXED_BLACK);
    g_FillCircle(canvas, x, y - 40, 18, START_PIN_COLOR);
    FillTriangle(canvas, {x - 10, y - 37}, {x + 10, y - 37}, {x, y - 3}, START_PIN_COLOR);
    g_FillCircle(canvas, x, y - 40, 4, FIXED_BLACK);
}

// Can be called alone to show the drawing canvas again without redrawing. The notification goes
// out even when a canvas is missing and nothing was copied.
void PresentView() {
    TCanvas* canvas = GetDrawCanvas();
    TCanvas* screen = GetScreenCanvas();
    if (canvas && screen) g_CopyCanvas(screen, canvas);
    if (s_notify) s_notify(s_notifyContext);
}

// All zero before the first frame; during the overlay pass it is still the view of the frame
// before.
TViewParam GetLastViewParam() { return s_lastView; }

// The pass runs after the map layers and before presenting, so it draws over everything else; null
// turns it off.
void SetOverlayPass(TOverlayPass pass) { s_overlay = pass; }

void SetPresentNotify(TPresentNotify notify, void* context) {
    s_notify = notify;
    s_notifyContext = context;
}
