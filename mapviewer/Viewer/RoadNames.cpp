/*
 * Chooses, places and draws road names, using a block grid to find room for them. DrawRoadNames
 * gathers the clipped segments of equally named roads in a pool, then lays each name along its
 * path through PlaceNameAlongPath, LayOut and PlaceCharBox. Single labels go through PlaceLabel,
 * which searches nearby blocks with SpiralSearch and marks the ones it takes. Name marks carry the
 * once-only rule from one call to the next. InitLabelGrid must have succeeded before anything can
 * be placed, and the grid must be cleared between frames or old labels keep blocking new ones.
 */
#include "RoadNames.h"

#include <cstdlib>
#include <cstring>

#include "ColorTable.h"
#include "DrawState.h"
#include "MapProcess.h"

// Rows are zoom levels, columns road classes; 1 lets the name show. Classes 1 to 3 show at each
// level, while class 0 drops out from level 3 and class 7 from level 5.
const uint8_t NAME_CLASS_TABLE[ZOOM_LEVELS][ROAD_CLASSES] = {
    {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 0}, {0, 1, 1, 1, 1, 1, 0, 0}, {0, 1, 1, 1, 1, 0, 0, 0},
    {0, 1, 1, 1, 0, 0, 0, 0}, {0, 1, 1, 1, 0, 0, 0, 0},
};

namespace {

// One name with the visible pieces of the roads that bear it. Points are added two at a time, so
// count stays even and 100 points hold 50 segments.
struct TNamePoolEntry {
    uint32_t nameRef;
    int count;  // points in use, pairs (start, end) of segments
    TPoint points[ROAD_POOL_POINTS];
};

// One byte per block, row by row: block (column, row) is at row * s_cols + column. The pointer and
// both sizes are set and reset together.
uint8_t* s_grid = nullptr;
int s_cols = 0;
int s_rows = 0;
TNamePoolEntry s_pool[ROAD_POOL_NUM];
// Number of pool entries in use; entries from here on hold nothing valid.
int Road_Tail = 0;

TText* Text(int which) { return GetTextObject(which); }

void Style(TText* text, uint32_t flags) {
    if (text) g_SetTextStyle(text, flags, GetRdNameColor(), 0, GetRdFrameColor());
}

// The screen point a single label is centred on; false for a road of fewer than two points.
bool LabelAnchor(int cell, int road, const TViewParam& view, TPoint* at) {
    const int n = GetRoadPointCount(cell, road);
    if (n < 2) return false;
    TPoint world, a;
    GetRoadPoint(cell, road, n / 2 - 1, &world);
    WorldToScreen(&world, &a, 0, view);
    // With an even number of points the anchor is halfway between the two middle ones: for four
    // points, between points 1 and 2. The sum is taken in 64 bits so large screen coordinates
    // cannot overflow.
    if (n % 2 == 0) {
        TPoint b;
        GetRoadPoint(cell, road, n / 2, &world);
        WorldToScreen(&world, &b, 0, view);
        a = {int((int64_t(a.x) + b.x) / 2), int((int64_t(a.y) + b.y) / 2)};
    }
    *at = a;
    return true;
}

// The text must already have its final style, as the size is measured here. A name 50 wide at x =
// 100 runs from 75 to 125.
TLabelRect CentredRect(TText* text, const char* name, TPoint at) {
    const int w = g_GetTextWidth(text, name), h = g_GetTextHeight(text);
    TLabelRect r;
    r.left = at.x - w / 2;
    r.top = at.y - h / 2;
    r.right = r.left + w;
    r.bottom = r.top + h;
    return r;
}

bool RoadOutsideView(int cell, int road) {
    TPoint topLeft, bottomRight;
    GetRoadBounds(cell, road, &topLeft, &bottomRight);
    return IsOutsideViewBounds(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
}

bool AreaFreeAt(int column, int row, int width, int height) {
    // Tested before the two are joined into one position: column -1 would otherwise turn into the
    // last block of the row above.
    if (column < 0 || row < 0 || column >= s_cols || row >= s_rows) return false;
    return IsBlockAreaFree(row * s_cols + column, width, height);
}

// One attempt at laying the name's characters along the segments from `start`.
// The number of characters placed, or -1 when a place was refused.
int LayOut(TPoint* points, int count, int characters, bool horizontal, TPoint start, TPoint* placed) {
    int along = horizontal ? start.x : start.y;
    int current = -1;
    int n = 0;
    for (; n < characters; ++n) {
        // The end is excluded, so a point shared by two segments belongs to the one starting
        // there. A segment with no extent along the axis covers nothing, which also keeps the
        // divisions below from dividing by zero. Each segment must already run from low to high.
        auto covers = [&](int s) {
            const TPoint& a = points[2 * s];
            const TPoint& b = points[2 * s + 1];
            return horizontal ? a.x <= along && along < b.x : a.y <= along && along < b.y;
        };
        // Stays on the current segment while it still covers the position, so the name does not
        // jump between segments that overlap along the axis.
        if (current < 0 || !covers(current)) {
            current = -1;
            for (int s = 0; s < count / 2; ++s)
                if (covers(s)) {
                    current = s;
                    break;
                }
        }
        // The path has a gap or has ended here; the characters placed so far are still returned
        // and drawn.
        if (current < 0) break;
        const TPoint& a = points[2 * current];
        const TPoint& b = points[2 * current + 1];
        int x, y;
        if (horizontal) {
            x = along;
            y = int(a.y + (int64_t(b.y) - a.y) * (int64_t(x) - a.x) / (int64_t(b.x) - a.x));
        } else {
            y = along;
            x = int(a.x + (int64_t(b.x) - a.x) * (int64_t(y) - a.y) / (int64_t(b.y) - a.y));
        }
        if (!PlaceCharBox(&x, &y)) return -1;
        placed[n] = {x, y};
        // Continues from the snapped position. After a character at 80 the next asks for 95, which
        // PlaceCharBox rounds to 96, so neighbours stand 16 pixels apart and their two-block boxes
        // do not overlap.
        along = (horizontal ? x : y) + NAME_CHAR_PIXELS;
    }
    return n;
}

}  // namespace

// A level or class outside the table counts as not visible.
int IsNameClassVisible(int roadClass) {
    const int level = GetZoomLevel();
    if (level < 0 || level >= ZOOM_LEVELS || roadClass < 0 || roadClass >= ROAD_CLASSES) return 0;
    return NAME_CLASS_TABLE[level][roadClass];
}

void DrawRoadNames(TCanvas* canvas, const TViewParam& view, int i) {
    const TRoadRef* refs;
    const int n = GetCellRoadRefs(i, &refs);
    if (n <= 0) return;
    for (int k = 0; k < Road_Tail; ++k) s_pool[k].count = 0;
    Road_Tail = 0;
    Style(Text(TEXT_MINGTI14), TEXT_BOLD);
    Style(Text(TEXT_MINGTI15), TEXT_BOLD);
    // Goes through the references from last to first; this order decides which names get a pool
    // entry or a place first.
    for (int k = n - 1; k >= 0; --k) CollectRoadName(canvas, RoadRefCell(refs[k]), RoadRefRoad(refs[k]), view);
    char name[MAP_NAME_BUFFER];
    for (int k = 0; k < Road_Tail; ++k) {
        TNamePoolEntry& entry = s_pool[k];
        GetNameText(entry.nameRef, name);
        // A first byte below 0x3A is a digit or other low ASCII character, so the name is drawn as
        // ordinary text at one point. Other names are treated as two-byte characters. With count 8
        // the point used is number 2, the start of the second segment.
        if (name[0] != 0 && uint8_t(name[0]) < 0x3A) {
            if (entry.count > 0 && Text(TEXT_MINGTI14))
                g_DrawText(canvas, Text(TEXT_MINGTI14), entry.points[entry.count / 4].x,
                           entry.points[entry.count / 4].y, name);
        } else if (name[0] != 0 && Text(TEXT_MINGTI15)) {
            PlaceNameAlongPath(canvas, Text(TEXT_MINGTI15), entry.points, entry.count, name);
        }
        // Marked only after the whole pool is gathered. Marking in CollectRoadName would turn away
        // the later roads of the same name and leave the path with its first piece only. The mark
        // is set whether or not the name found room, so later calls pass over it.
        SetNameMark(entry.nameRef, 1);
    }
}

// Either adds the road to the pool for DrawRoadNames to finish, or draws a single label at once.
// Reference 0 means the road has no name.
void CollectRoadName(TCanvas* canvas, int cell, int road, const TViewParam& view) {
    const uint32_t reference = GetRoadNameRef(cell, road);
    const int roadClass = GetRoadClass(cell, road);
    if (reference == 0 || !IsNameClassVisible(roadClass) || IsNameMarked(reference) || RoadOutsideView(cell, road))
        return;
    if (roadClass >= 1 && roadClass <= 7 && GetRoadLabelType(cell, road) < 2) {
        int n = GetRoadPointCount(cell, road);
        if (n > NAME_COLLECT_POINTS) n = NAME_COLLECT_POINTS;
        TPoint screen[NAME_COLLECT_POINTS];
        for (int k = 0; k < n; ++k) {
            TPoint world;
            GetRoadPoint(cell, road, k, &world);
            WorldToScreen(&world, &screen[k], 0, view);
        }
        int e = 0;
        while (e < Road_Tail && s_pool[e].nameRef != reference) ++e;
        // The first road of this name opens an entry. When the pool is full the road is left out
        // and its name stays unmarked.
        if (e == Road_Tail) {
            if (Road_Tail >= ROAD_POOL_NUM) return;
            s_pool[e].nameRef = reference;
            s_pool[e].count = 0;
            ++Road_Tail;
        }
        TNamePoolEntry& entry = s_pool[e];
        // Testing for one free point is enough for two, since both count and the capacity are
        // even.
        for (int k = 0; k + 1 < n && entry.count < ROAD_POOL_POINTS; ++k) {
            int x0 = screen[k].x, y0 = screen[k].y, x1 = screen[k + 1].x, y1 = screen[k + 1].y;
            // Only the part on the canvas is kept, so the name is centred on what can be seen.
            // Pieces under 3 pixels both ways are dropped.
            if (!g_ClipLine(canvas, &x0, &y0, &x1, &y1)) continue;
            if (std::abs(x1 - x0) < 3 && std::abs(y1 - y0) < 3) continue;
            entry.points[entry.count++] = {x0, y0};
            entry.points[entry.count++] = {x1, y1};
        }
        return;
    }
    TPoint at;
    if (!LabelAnchor(cell, road, view, &at)) return;
    char name[MAP_NAME_BUFFER];
    GetRoadName(cell, road, name);
    TText* text = Text(TEXT_MINGTI12);
    if (name[0] == 0 || !text) return;
    Style(text, 0);
    TLabelRect rect = CentredRect(text, name, at);
    // Marked only when placed, so another road with the same name may still try.
    if (PlaceLabel(&rect, 2)) {
        g_DrawText(canvas, text, rect.left, rect.top, name);
        SetNameMark(reference, 1);
    }
}

// Reorders the caller's points in place. The name must be shorter than MAP_NAME_BUFFER bytes, or
// placed would be too small.
void PlaceNameAlongPath(TCanvas* canvas, TText* text, TPoint* points, int count, const char* name) {
    if (!name || count < 2) return;
    const int length = int(std::strlen(name));
    // Two bytes make one character of 15 pixels: 8 bytes need 60 pixels.
    const int needed = length * NAME_CHAR_PIXELS / 2;
    int minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
    int yAtMinX = points[0].y, xAtMinY = points[0].x;
    for (int k = 1; k < count; ++k) {
        const TPoint& p = points[k];
        if (p.x < minX) {
            minX = p.x;
            yAtMinX = p.y;
        }
        if (p.x > maxX) maxX = p.x;
        if (p.y < minY) {
            minY = p.y;
            xAtMinY = p.x;
        }
        if (p.y > maxY) maxY = p.y;
    }
    // Runs left to right when the path is more than one and a half times as wide as high, else top
    // to bottom. 100 by 60 gives 200 > 180, horizontal; 100 by 70 gives 200 > 210, vertical.
    const bool horizontal = 2 * (int64_t(maxX) - minX) > 3 * (int64_t(maxY) - minY);
    const int64_t span = horizontal ? int64_t(maxX) - minX : int64_t(maxY) - minY;
    if (needed > span) return;
    // Turns each segment to run from low to high along the chosen axis, as LayOut requires.
    for (int s = 0; s + 1 < count; s += 2) {
        TPoint& a = points[s];
        TPoint& b = points[s + 1];
        if (horizontal ? a.x > b.x : a.y > b.y) {
            const TPoint t = a;
            a = b;
            b = t;
        }
    }
    const int characters = length / 2;
    TPoint placed[MAP_NAME_BUFFER / 2];
    int n = -1;
    // First tries the middle, then 10 pixels from the low end. With a span of 200 and 60 needed,
    // the first try starts 70 pixels in.
    for (int attempt = 0; attempt < 2 && n < 0; ++attempt) {
        const int from = horizontal ? minX : minY;
        const int along = attempt == 0 ? int(from + (span - needed) / 2) : from + 10;
        const TPoint start = horizontal ? TPoint{along, yAtMinX} : TPoint{xAtMinY, along};
        n = LayOut(points, count, characters, horizontal, start, placed);
    }
    // Drawing waits until a layout has succeeded, so a refused attempt leaves no characters on the
    // canvas; n is then -1 and the loop does not run.
    for (int k = 0; k < n; ++k)
        g_DrawDbcsGlyph(canvas, text, placed[k].x, placed[k].y, uint8_t(name[2 * k]), uint8_t(name[2 * k + 1]));
}

void DrawRoadMidLabels(TCanvas* canvas, const TViewParam& view, int i) {
    const TRoadRef* refs;
    const int n = GetCellRoadRefs(i, &refs);
    for (int k = 0; k < n; ++k) DrawRoadMidLabel(canvas, RoadRefCell(refs[k]), RoadRefRoad(refs[k]), view);
}

// Gives up without marking the name when there is no room, so another road of that name can still
// carry it.
void DrawRoadMidLabel(TCanvas* canvas, int cell, int road, const TViewParam& view) {
    char name[MAP_NAME_BUFFER];
    GetRoadName(cell, road, name);
    const uint32_t reference = GetRoadNameRef(cell, road);
    if (name[0] == 0 || !IsNameClassVisible(GetRoadClass(cell, road)) || IsNameMarked(reference) ||
        RoadOutsideView(cell, road))
        return;
    TText* text = Text(TEXT_MINGTI15);
    if (!text) return;
    Style(text, 0);
    TPoint at;
    if (!LabelAnchor(cell, road, view, &at)) return;
    TLabelRect rect = CentredRect(text, name, at);
    // Has to come before PlaceLabel, which sets right and bottom to zero.
    if (rect.left < view.left || rect.top < view.top || rect.right > view.right || rect.bottom > view.bottom) return;
    if (!PlaceLabel(&rect, 1)) return;
    g_DrawText(canvas, text, rect.left, rect.top, name);
    SetNameMark(reference, 1);
}

int InitLabelGrid() {
    FreeLabelGrid();
    const TCanvas* canvas = GetDrawCanvas();
    if (!canvas) return 0;
    // Whole blocks only: a canvas 1004 pixels wide has 125 columns, and the last 4 pixels belong
    // to none.
    const int cols = canvas->width / LABEL_BLOCK, rows = canvas->height / LABEL_BLOCK;
    if (cols < 1 || rows < 1) return 0;
    // Zeroed memory means every block starts as LABEL_FREE.
    s_grid = static_cast<uint8_t*>(std::calloc(size_t(cols) * size_t(rows), 1));
    if (!s_grid) return 0;
    s_cols = cols;
    s_rows = rows;
    return 1;
}

void ClearLabelGrid() {
    if (s_grid) std::memset(s_grid, LABEL_FREE, size_t(s_cols) * size_t(s_rows));
}

void FreeLabelGrid() {
    std::free(s_grid);
    s_grid = nullptr;
    s_cols = 0;
    s_rows = 0;
}

const uint8_t* GetLabelGrid(int* cols, int* rows) {
    *cols = s_cols;
    *rows = s_rows;
    return s_grid;
}

// Finds room for the rectangle within the given number of rings and marks it. On success left and
// top hold the new place and right and bottom are zero; on failure the rectangle is unchanged.
int PlaceLabel(TLabelRect* rect, int rings) {
    if (!s_grid) return 0;
    const int column = rect->left / LABEL_BLOCK, row = rect->top / LABEL_BLOCK;
    if (rect->right / LABEL_BLOCK >= s_cols || rect->bottom / LABEL_BLOCK >= s_rows || column < 0 || row < 0) return 0;
    // Counts both end blocks: pixels 75 to 125 touch blocks 9 to 15, a width of 7.
    const int width = rect->right / LABEL_BLOCK - column + 1;
    const int height = rect->bottom / LABEL_BLOCK - row + 1;
    const int position = SpiralSearch(column, row, width, height, rings);
    if (position < 0) return 0;
    MarkLabelBlocks(position, width, height);
    // Moves by whole blocks and keeps the offset inside the block: from column 9 to column 10,
    // left goes from 75 to 83.
    rect->left += (position % s_cols - column) * LABEL_BLOCK;
    rect->top += (position / s_cols - row) * LABEL_BLOCK;
    rect->right = 0;
    rect->bottom = 0;
    return 1;
}

// Tries the wanted block first, then square rings around it: the top row, the two sides, then the
// bottom row. Ring 1 has 8 places and ring 2 has 16, so two rings shift a label by at most 16
// pixels each way. Returns the block position, or -1.
int SpiralSearch(int column, int row, int width, int height, int rings) {
    if (!s_grid) return -1;
    if (AreaFreeAt(column, row, width, height)) return row * s_cols + column;
    for (int k = 1; k <= rings; ++k) {
        for (int c = column - k; c <= column + k; ++c)
            if (AreaFreeAt(c, row - k, width, height)) return (row - k) * s_cols + c;
        for (int r = row - k + 1; r <= row + k - 1; ++r) {
            if (AreaFreeAt(column - k, r, width, height)) return r * s_cols + column - k;
            if (AreaFreeAt(column + k, r, width, height)) return r * s_cols + column + k;
        }
        for (int c = column - k; c <= column + k; ++c)
            if (AreaFreeAt(c, row + k, width, height)) return (row + k) * s_cols + c;
    }
    return -1;
}

int IsBlockAreaFree(int position, int width, int height) {
    if (!s_grid || position < 0 || width < 1 || height < 1) return 0;
    const int column = position % s_cols, row = position / s_cols;
    // An area past the right edge would run on into the next row of the array, so it is refused.
    if (column + width > s_cols || row + height > s_rows) return 0;
    for (int r = row; r < row + height; ++r)
        for (int c = column; c < column + width; ++c)
            if (s_grid[r * s_cols + c] != LABEL_FREE) return 0;
    return 1;
}

// Cuts the area off at the grid's edges, so it never writes outside the array.
void MarkLabelBlocks(int position, int width, int height) {
    if (!s_grid || position < 0) return;
    const int column = position % s_cols, row = position / s_cols;
    for (int r = row; r < row + height && r < s_rows; ++r)
        for (int c = column; c < column + width && c < s_cols; ++c) s_grid[r * s_cols + c] = LABEL_TAKEN;
}

int PlaceCharBox(int* x, int* y) {
    if (!s_grid) return 0;
    // Adding 4 rounds to the nearest block: 83 goes to 80, 84 to 88.
    const int column = (*x + 4) / LABEL_BLOCK, row = (*y + 4) / LABEL_BLOCK;
    // The last column and row are refused too, because a character takes two blocks each way.
    if (column >= s_cols - 1 || row >= s_rows - 1 || column < 0 || row < 0) return 0;
    uint8_t* blocks[4] = {&s_grid[row * s_cols + column], &s_grid[row * s_cols + column + 1],
                          &s_grid[(row + 1) * s_cols + column], &s_grid[(row + 1) * s_cols + column + 1]};
    // All four blocks are tested before one is marked, so a refusal changes neither the grid nor x
    // and y. Both taken values, 129 and 130, are above 128.
    for (uint8_t* b : blocks)
        if (*b > 128) return 0;
    for (uint8_t* b : blocks) *b = LABEL_CHARACTER;
    *x = column * LABEL_BLOCK;
    *y = row * LABEL_BLOCK;
    return 1;
}
