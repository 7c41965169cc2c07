// Software raster engine of the map viewer: 24-bit canvases in memory, clipped
// primitives, blends, image blits, polygon fill and smoothed thick lines, plus the
// library's diagnostics. Everything is single-threaded (the viewer's window thread).
#pragma once

#include <cstdint>

// Colour value: R | G << 8 | B << 16. A pixel in memory is the three bytes B, G, R.
typedef uint32_t TColor;

enum : uint8_t { CANVAS_OWNED = 1, CANVAS_BORROWED = 2 };

struct TCanvas {
    uint8_t* pData;  // first pixel of the top row
    uint16_t width;
    uint16_t height;
    int32_t stride;  // bytes from one row to the next
    uint8_t owner;   // CANVAS_OWNED or CANVAS_BORROWED
    // Inclusive clip box. Held signed so that an empty or reversed box (which
    // g_SetClip keeps as set) can never wrap into a huge one.
    int32_t clipLeft;
    int32_t clipTop;
    int32_t clipRight;
    int32_t clipBottom;
};

// An image header directly followed by width x height pixels (B, G, R), rows top
// first with nothing between rows. The logo file has exactly this layout.
struct TImage {
    uint16_t width;
    uint16_t height;
    uint8_t* pixels() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* pixels() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};
static_assert(sizeof(TImage) == 4, "TImage header is two 16-bit words");

// Bytes an image of the given size takes with its header.
inline uint64_t g_ImageBytes(uint32_t width, uint32_t height) { return sizeof(TImage) + uint64_t(width) * height * 3; }

struct TPoint {
    int32_t x;
    int32_t y;
};

int g_CreateCanvas(TCanvas* canvas, int width, int height);
int g_DefineCanvas(TCanvas* canvas, uint8_t* pixels, int width, int height, int stride);
void g_DestroyCanvas(TCanvas* canvas);
void g_CopyCanvas(TCanvas* canvas, const TCanvas* source);

void g_SetClip(TCanvas* canvas, int left, int top, int right, int bottom);
void g_OffsetClip(TCanvas* canvas, int dleft, int dtop, int dright, int dbottom);
void g_ResetClip(TCanvas* canvas);
int g_ClipLine(const TCanvas* canvas, int* x0, int* y0, int* x1, int* y1);

void g_PutPixel(TCanvas* canvas, int x, int y, TColor colour);
void g_DrawLine(TCanvas* canvas, int x0, int y0, int x1, int y1, TColor colour);
void g_DrawHLine(TCanvas* canvas, int x0, int y, int x1, TColor colour);
void g_DrawVLine(TCanvas* canvas, int x, int y0, int y1, TColor colour);
void g_DrawRect(TCanvas* canvas, int left, int top, int right, int bottom, TColor colour);
void g_FillRect(TCanvas* canvas, int left, int top, int right, int bottom, TColor colour);
void g_BlendRect(TCanvas* canvas, int left, int top, int right, int bottom, TColor colour);
void g_BlendHLine(TCanvas* canvas, int x0, int y, int x1, TColor colour);
void g_BlendVLine(TCanvas* canvas, int x, int y0, int y1, TColor colour);
void g_FillHLineAlpha(TCanvas* canvas, int x0, int y, int x1, TColor colour, int alpha);
void g_FillSpan(TCanvas* canvas, int x0, int y, int x1, TColor colour);
void g_FillRectRaw(TCanvas* canvas, int left, int top, int right, int bottom, TColor colour);
void g_FillCircle(TCanvas* canvas, int cx, int cy, int radius, TColor colour);
void g_FillCircleAlpha(TCanvas* canvas, int cx, int cy, int radius, TColor colour, int alpha);
void g_DrawPolygon(TCanvas* canvas, const TPoint* points, int count, TColor colour);
void g_BlitImage(TCanvas* canvas, int x, int y, const TImage* image);
void g_BlitImageKeyed(TCanvas* canvas, int x, int y, const TImage* image, TColor key);
void g_BlitImageKeyedAlpha(TCanvas* canvas, int x, int y, const TImage* image, TColor key, int alpha);

// Polygon fill (even-odd) and thick lines with smoothed edges.
enum { POLYGON_MAX_POINTS = 1000, POLYGON_STATIC_EDGES = 512 };
void g_FillPolygon(TCanvas* canvas, const TPoint* points, int count, TColor colour, int flag);
void g_SetSmoothLevels(int bits, int levels);
void g_DrawSmoothLine(TCanvas* canvas, int x0, int y0, int x1, int y1, TColor colour);
void g_DrawThickLine(TCanvas* canvas, int x0, int y0, int x1, int y1, TColor colour, int width);

// Diagnostics. Every message of the library goes to the debug-output sink; the
// default sink writes to standard error. A sink receives each text whole.
typedef void (*TDebugSink)(const char* text, void* context);
void SetDebugSink(TDebugSink sink, void* context);
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
int AssertFail(const char* file, int line, const char* expression);
[[noreturn]] void AbortProgram();

// A check of the library's own invariants: on failure the assertion text is
// printed and the process ends. Never use it for anything a file can reach.
#define MV_VERIFY(expr) ((expr) ? (void)0 : (AssertFail(__FILE__, __LINE__, #expr), AbortProgram()))
