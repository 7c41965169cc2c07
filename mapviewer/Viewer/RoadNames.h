// Road names on the map frame, never overlapping: a grid of 8 x 8-pixel blocks
// over the drawing canvas records which places are taken. At zoom levels 0-5 a
// name is written character by character along its road (or as one label); at
// levels 6-9 each road gets at most one label at its middle. A name is written at
// most once per frame.
#pragma once

#include <cstdint>

#include "Canvas.h"
#include "DrawView.h"
#include "Text.h"
#include "View.h"

enum {
    LABEL_BLOCK = 8,
    LABEL_FREE = 0,
    LABEL_TAKEN = 129,      // by a label
    LABEL_CHARACTER = 130,  // by a character of a name along a road
    ROAD_POOL_NUM = 300,
    ROAD_POOL_POINTS = 100,
    NAME_COLLECT_POINTS = 50,
    NAME_CHAR_PIXELS = 15,
};

extern const uint8_t NAME_CLASS_TABLE[ZOOM_LEVELS][ROAD_CLASSES];

void DrawRoadNames(TCanvas* canvas, const TViewParam& view, int i);
void CollectRoadName(TCanvas* canvas, int cell, int road, const TViewParam& view);
void PlaceNameAlongPath(TCanvas* canvas, TText* text, TPoint* points, int count, const char* name);
void DrawRoadMidLabels(TCanvas* canvas, const TViewParam& view, int i);
void DrawRoadMidLabel(TCanvas* canvas, int cell, int road, const TViewParam& view);
int IsNameClassVisible(int roadClass);

// The grid follows the drawing canvas's size; 0 when it could not be allocated
// (frames are then drawn without names that need a place).
int InitLabelGrid();
void ClearLabelGrid();
void FreeLabelGrid();
// The grid's blocks row by row, with its size; null while there is none.
const uint8_t* GetLabelGrid(int* cols, int* rows);

// Canvas rectangle of a label; PlaceLabel moves left and top to the place found.
struct TLabelRect {
    int left;
    int top;
    int right;
    int bottom;
};

int PlaceLabel(TLabelRect* rect, int rings);
int PlaceCharBox(int* x, int* y);
int SpiralSearch(int column, int row, int width, int height, int rings);
int IsBlockAreaFree(int position, int width, int height);
void MarkLabelBlocks(int position, int width, int height);
