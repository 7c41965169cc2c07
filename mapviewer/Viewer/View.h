// The view: centre, zoom level and viewport of the map frame, the conversion
// between world units (1e-5 degree, north up) and canvas pixels, and the list of
// map cells (and their sub-cells) that the view meets. All state is global.
#pragma once

#include <cstdint>

#include "Canvas.h"

enum {
    ZOOM_LEVELS = 10,
    DEFAULT_ZOOM_LEVEL = 3,
    MAX_VISIBLE_CELLS = 1024,
    SUBCELL_LIST_END = 0xFFFF,
    PIXEL_UNITS = 37,  // at scale s one pixel covers s / 37 world units
};

extern const int ZOOM_SCALES[ZOOM_LEVELS];

// Handed by value to every drawing operation.
struct TViewParam {
    int32_t centreX;
    int32_t centreY;
    int32_t zoomLevel;
    int32_t xMargin;
    int32_t yMargin;
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct TVisibleCell {
    int32_t cell;
    uint16_t subCells[100];  // sub-cells meeting the view; SUBCELL_LIST_END after the last
    int32_t partial;         // 1 when the view covers only part of the cell
};
static_assert(sizeof(TVisibleCell) == 208, "one visible cell entry is 208 bytes");

// A world rectangle: left and right are x, top (north) and bottom (south) are y.
struct TWorldRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// View bounds: the bounding box of the viewport's corners in world units.
struct TViewBounds {
    int32_t minX;
    int32_t maxY;
    int32_t maxX;
    int32_t minY;
};

void InitView();
void SetViewport(int left, int top, int right, int bottom);
int SetZoomLevel(int level);
int GetZoomLevel();
int GetZoomScale();
TPoint GetViewCentre();
void SetViewCentre(int x, int y);
void GetViewport(int* left, int* top, int* right, int* bottom);
TViewBounds GetViewBounds();
int GetXMargin();
int GetYMargin();
// 1: the centre follows the current vehicle record; 0: the stored centre holds.
void SetFollowVehicle(int follow);
int GetFollowVehicle();

void UpdateViewCentre();
void InitViewParam(TViewParam* view);
// The view of the next frame: the stored centre, zoom level, margins and the
// whole drawing canvas as viewport.
TViewParam GetFrameViewParam();
void ComputeViewBounds(const TViewParam& view);
// direction 0: world to screen; 1: screen to world.
void WorldToScreen(TPoint* world, TPoint* screen, int direction, const TViewParam& view);
void CollectVisibleCells(const TViewParam& view);
int ClipCellToBounds(int x, int y, TWorldRect* rect, int* partial);
// Fills `list` (100 places) with the sub-cells of a clipped cell rectangle; the count.
int ListSubCells(const TWorldRect* rect, uint16_t* list);
int GetVisibleCellCount();
const TVisibleCell* GetVisibleCell(int index);
