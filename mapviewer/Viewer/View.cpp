/*
 * Turns the centre, zoom level and canvas size into the set of map cells to draw. The setters
 * store state in file statics; GetFrameViewParam takes a snapshot of it, ComputeViewBounds
 * converts the snapshot's corners to a world box, and CollectVisibleCells walks the cell grid over
 * that box and fills the visible list. The order matters: the centre has to be updated before the
 * snapshot is taken, and the bounds computed before cells are clipped or collected, since clipping
 * reads the stored bounds.
 */
#include "View.h"

#include <cmath>
#include <cstring>

#include "DrawState.h"
#include "DrawView.h"
#include "MapProcess.h"
#include "VehicleTrack.h"

const int ZOOM_SCALES[ZOOM_LEVELS] = {25, 50, 75, 100, 150, 200, 300, 400, 600, 800};

namespace {

int s_zoomLevel = DEFAULT_ZOOM_LEVEL;
int s_scale = ZOOM_SCALES[DEFAULT_ZOOM_LEVEL];
int s_yMargin = 3 * ZOOM_SCALES[DEFAULT_ZOOM_LEVEL];
int s_xMargin = 3 * ZOOM_SCALES[DEFAULT_ZOOM_LEVEL];
int s_left = 0, s_top = 0, s_right = 0, s_bottom = 0;
TPoint s_centre = {0, 0};
int s_follow = 1;
TViewBounds s_bounds = {0, 0, 0, 0};
TVisibleCell s_visible[MAX_VISIBLE_CELLS];
int s_visibleCount = 0;

void ComputeXMargin() {
    // Scales the vertical margin by the viewport's aspect ratio: 794 x 572 pixels at scale 100
    // give 794 * 300 / 572 = 416. The + 1 turns inclusive edges into sizes and keeps the divisor
    // at 1 while the viewport is still all zeros.
    s_xMargin = int((int64_t(s_right) - s_left + 1) * (3 * s_scale) / (int64_t(s_bottom) - s_top + 1));
}

// Truncates toward zero like the conversion of a product in double precision;
// results beyond the range are held at its edge instead of overflowing.
int32_t Trunc(double v, double far) {
    if (std::isnan(v)) return 0;
    return int32_t(v < -far ? -far : v > far ? far : std::trunc(v));
}

// Screen points far off the canvas stay far off, with room for widths added later.
constexpr double kScreenFar = 1073741824.0;
constexpr double kWorldFar = 2147483647.0;

int32_t TruncTo1000(int32_t v) { return v / MAP_SUBCELL_UNITS * MAP_SUBCELL_UNITS; }

}  // namespace

void InitView() {
    TCanvas* canvas = GetDrawCanvas();
    if (canvas) SetViewport(0, 0, canvas->width - 1, canvas->height - 1);
    SetZoomLevel(DEFAULT_ZOOM_LEVEL);
    RedrawView();
}

void SetViewport(int left, int top, int right, int bottom) {
    const TCanvas* canvas = GetDrawCanvas();
    // A rejected rectangle leaves the previous viewport and margin in force.
    if (!canvas || left >= right || top >= bottom || left < 0 || top < 0 || right >= canvas->width ||
        bottom >= canvas->height)
        return;
    s_left = left;
    s_top = top;
    s_right = right;
    s_bottom = bottom;
    ComputeXMargin();
}

int SetZoomLevel(int level) {
    if (level < 0 || level >= ZOOM_LEVELS) return 0;
    s_zoomLevel = level;
    s_scale = ZOOM_SCALES[level];
    s_yMargin = 3 * s_scale;
    ComputeXMargin();
    return 1;
}

int GetZoomLevel() { return s_zoomLevel; }
int GetZoomScale() { return s_scale; }
TPoint GetViewCentre() { return s_centre; }
void SetViewCentre(int x, int y) { s_centre = {x, y}; }
TViewBounds GetViewBounds() { return s_bounds; }
int GetXMargin() { return s_xMargin; }
int GetYMargin() { return s_yMargin; }
void SetFollowVehicle(int follow) { s_follow = follow; }
int GetFollowVehicle() { return s_follow; }

void GetViewport(int* left, int* top, int* right, int* bottom) {
    *left = s_left;
    *top = s_top;
    *right = s_right;
    *bottom = s_bottom;
}

void UpdateViewCentre() {
    // After ClearTrack the current record is all zeros, so a following view centres on 0, 0.
    if (s_follow == 1) s_centre = RecordWorldPoint(GetCurrentRecord());
}

void InitViewParam(TViewParam* view) {
    const TCanvas* canvas = GetDrawCanvas();
    view->left = 0;
    view->top = 0;
    view->right = canvas ? canvas->width - 1 : 0;
    view->bottom = canvas ? canvas->height - 1 : 0;
}

TViewParam GetFrameViewParam() {
    TViewParam view;
    view.centreX = s_centre.x;
    view.centreY = s_centre.y;
    view.zoomLevel = s_zoomLevel;
    view.xMargin = s_xMargin;
    view.yMargin = s_yMargin;
    InitViewParam(&view);
    return view;
}

void WorldToScreen(TPoint* world, TPoint* screen, int direction, const TViewParam& view) {
    const int halfW = (view.right - view.left + 1) / 2;
    const int halfH = (view.bottom - view.top + 1) / 2;
    // The scale is the current global one, not view.zoomLevel: a snapshot taken before
    // SetZoomLevel is converted with the new scale.
    const double s = s_scale;
    if (direction == 0) {
        // At scale 100, a point 1000 units east of the centre is 1000 * 37 / 100 = 370 pixels
        // right of the middle. The offset is truncated before the middle is added, so it rounds
        // toward the centre on both sides; y is subtracted because north is up.
        screen->x =
            Trunc(double(view.left) + std::trunc((double(world->x) - view.centreX) * 37.0 / s) + halfW, kScreenFar);
        screen->y =
            Trunc(double(view.top) - std::trunc((double(world->y) - view.centreY) * 37.0 / s) + halfH, kScreenFar);
    } else {
        world->x = Trunc(double(view.centreX) + std::trunc(s * (double(screen->x) - halfW) * (1.0 / 37)), kWorldFar);
        world->y = Trunc(double(view.centreY) - std::trunc(s * (double(screen->y) - halfH) * (1.0 / 37)), kWorldFar);
    }
}

void ComputeViewBounds(const TViewParam& view) {
    TPoint corners[4] = {
        {view.left, view.top}, {view.right, view.top}, {view.right, view.bottom}, {view.left, view.bottom}};
    TPoint world[4];
    for (int i = 0; i < 4; ++i) WorldToScreen(&world[i], &corners[i], 1, view);
    s_bounds = {world[0].x, world[0].y, world[0].x, world[0].y};
    for (const TPoint& p : world) {
        if (p.x < s_bounds.minX) s_bounds.minX = p.x;
        if (p.x > s_bounds.maxX) s_bounds.maxX = p.x;
        if (p.y < s_bounds.minY) s_bounds.minY = p.y;
        if (p.y > s_bounds.maxY) s_bounds.maxY = p.y;
    }
}

int ClipCellToBounds(int x, int y, TWorldRect* rect, int* partial) {
    // Bounds are cut to sub-cell multiples, so that ListSubCells, starting from the clipped
    // corner, steps along sub-cell boundaries.
    const int32_t minX = TruncTo1000(s_bounds.minX), maxY = TruncTo1000(s_bounds.maxY);
    const int32_t maxX = TruncTo1000(s_bounds.maxX), minY = TruncTo1000(s_bounds.minY);
    // In 64 bits, as a cell's far edge can lie beyond the int32_t range. The tests below are
    // strict, so a cell touching a cut bound counts as partial.
    const int64_t x0 = int64_t(x / MAP_CELL_UNITS) * MAP_CELL_UNITS, x1 = x0 + MAP_CELL_UNITS;
    const int64_t y0 = int64_t(y / MAP_CELL_UNITS) * MAP_CELL_UNITS, y1 = y0 + MAP_CELL_UNITS;
    *partial = x0 > minX && y1 < maxY && x1 < maxX && y0 > minY ? 0 : 1;
    const int64_t left = x0 > minX ? x0 : minX, top = y1 < maxY ? y1 : maxY;
    const int64_t right = x1 < maxX ? x1 : maxX, bottom = y0 > minY ? y0 : minY;
    *rect = {int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
    // Equality counts as met: a view lying within one sub-cell column has left equal to right
    // after the cut.
    return right >= left && top >= bottom ? 1 : 0;
}

int ListSubCells(const TWorldRect* rect, uint16_t* list) {
    int n = 0;
    // The cell's far edge belongs to the next cell, so the walk stops before it even when the
    // rectangle reaches it.
    const int64_t xEnd = (int64_t(rect->left) / MAP_CELL_UNITS + 1) * MAP_CELL_UNITS;
    const int64_t yEnd = (int64_t(rect->bottom) / MAP_CELL_UNITS + 1) * MAP_CELL_UNITS;
    for (int64_t x = rect->left; x <= rect->right && x < xEnd; x += MAP_SUBCELL_UNITS)
        for (int64_t y = rect->bottom; y <= rect->top && y < yEnd; y += MAP_SUBCELL_UNITS)
            if (n < MAP_SUBCELLS) list[n++] = uint16_t(GetSubCellIndex(int(x), int(y)));
    return n;
}

void CollectVisibleCells(const TViewParam& view) {
    s_visibleCount = 0;
    // Sets every subCells entry to SUBCELL_LIST_END, so ListSubCells need not write an end mark. A
    // list that takes all 100 places has none, and the list of a wholly visible cell stays all end
    // marks, so readers have to look at partial first.
    std::memset(s_visible, 0xFF, sizeof s_visible);
    const int capacity = GetCellCapacity();
    // From a margin beyond the view's west and south edges to the same margin beyond
    // its east and north edges: every cell the view meets is visited, whatever the
    // ratio of the view's half size to the margins.
    const int64_t xTo = int64_t(s_bounds.maxX) + view.xMargin + MAP_CELL_UNITS;
    const int64_t yTo = int64_t(s_bounds.maxY) + view.yMargin + MAP_CELL_UNITS;
    for (int64_t x = int64_t(s_bounds.minX) - view.xMargin - MAP_CELL_UNITS; x < xTo; x += MAP_CELL_UNITS) {
        for (int64_t y = int64_t(s_bounds.minY) - view.yMargin - MAP_CELL_UNITS; y < yTo; y += MAP_CELL_UNITS) {
            // The 64-bit loop variables may pass the int32_t range near the world's edge; such
            // points are skipped before the narrowing casts below.
            if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) continue;
            const int cell = GetCellIndex(int(x), int(y));
            if (cell < 0 || cell >= capacity) continue;
            // West or east of the grid the index runs into a neighbouring row; such a
            // point belongs to no cell, or that cell would be drawn twice.
            const TPoint origin = GetCellOrigin(cell);
            if (origin.x != x / MAP_CELL_UNITS * MAP_CELL_UNITS || origin.y != y / MAP_CELL_UNITS * MAP_CELL_UNITS)
                continue;
            TWorldRect rect;
            int partial;
            if (!ClipCellToBounds(int(x), int(y), &rect, &partial)) continue;
            // Once the table is full, further cells are dropped without notice.
            if (s_visibleCount >= MAX_VISIBLE_CELLS) continue;
            TVisibleCell& entry = s_visible[s_visibleCount++];
            entry.cell = cell;
            entry.partial = partial;
            if (partial) ListSubCells(&rect, entry.subCells);
        }
    }
}

int GetVisibleCellCount() { return s_visibleCount; }

const TVisibleCell* GetVisibleCell(int index) {
    // Points into the static table, which the next CollectVisibleCells overwrites.
    return index >= 0 && index < s_visibleCount ? &s_visible[index] : nullptr;
}
