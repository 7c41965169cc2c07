/*
 * Draws lines, bands, circles, polygons and images into buffers of three bytes a pixel, and passes
 * debug text to a replaceable sink. A canvas must first be created with its own memory or defined
 * over the caller's; if that fails it stays zeroed, and drawing on it does nothing. Shapes are cut
 * to the canvas's inclusive clip box and then handed as rows to helpers that check nothing. The
 * sloped thick line combines the others: it shrinks the clip box, fills a polygon, feathers its
 * sides and restores the box. The polygon edge table and the smoothing levels are static, so
 * drawing must not run on two threads at once.
 */
#include "Canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

// ---------------------------------------------------------------- diagnostics

namespace {

void StderrSink(const char* text, void*) { std::fputs(text, stderr); }

// Never null: it starts as StderrSink, and SetDebugSink puts that back when given null, so
// DebugPrint calls it without a test.
TDebugSink g_debugSink = StderrSink;
void* g_debugContext = nullptr;

}  // namespace

void SetDebugSink(TDebugSink sink, void* context) {
    g_debugSink = sink ? sink : StderrSink;
    g_debugContext = sink ? context : nullptr;
}

// Formats into a fixed buffer, so text beyond 511 characters is cut before the sink gets it.
void DebugPrint(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    g_debugSink(buffer, g_debugContext);
}

int AssertFail(const char* file, int line, const char* expression) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
    // The message goes in as an argument, since an expression containing a percent sign would be
    // read as a conversion if it were the format.
    DebugPrint("%s", buffer);
    return 1;
}

void AbortProgram() {
    DebugPrint("*** abnormal program termination");
    // _Exit runs no exit handlers and need not flush streams, so text still waiting in stderr is
    // pushed out first.
    std::fflush(stderr);
    std::_Exit(1);
}

// ---------------------------------------------------------------- pixels

namespace {

inline bool HasPixels(const TCanvas* c) { return c && c->pData; }

// Does no bounds check, so the caller must have clipped x and y. The arithmetic is 64-bit because
// the offset of a low row in a large canvas can exceed an int.
inline uint8_t* PixelAt(const TCanvas* c, int x, int y) { return c->pData + int64_t(y) * c->stride + int64_t(x) * 3; }

// Bits 16 to 23 of a colour go to the first byte in memory and bits 0 to 7 to the third, so
// 0x112233 is stored as 11 22 33.
inline uint8_t ByteB(TColor v) { return uint8_t(v >> 16); }
inline uint8_t ByteG(TColor v) { return uint8_t(v >> 8); }
inline uint8_t ByteR(TColor v) { return uint8_t(v); }

inline void Put(uint8_t* p, TColor v) {
    p[0] = ByteB(v);
    p[1] = ByteG(v);
    p[2] = ByteR(v);
}

// Halves both sides before adding, so the sum is at most 127 + 127 = 254 and fits a byte. The
// dropped remainders show: 255 over 255 gives 254.
inline void Half(uint8_t* p, TColor v) {
    p[0] = uint8_t(p[0] / 2 + ByteB(v) / 2);
    p[1] = uint8_t(p[1] / 2 + ByteG(v) / 2);
    p[2] = uint8_t(p[2] / 2 + ByteR(v) / 2);
}

// Divides by 256 rather than 255, so results come out slightly low: 200 over 200 at a = 100 gives
// 51000 >> 8 = 199. The callers copy at 255 and above and skip 0 and below, as the formula would
// darken the pixel at both ends.
inline uint8_t Mix(unsigned d, unsigned s, unsigned a) { return uint8_t((d * (255 - a) + s * a) >> 8); }

// A single pixel: 127 is the exact half blend.
inline void BlendPixel(uint8_t* p, TColor v, int a) {
    if (a >= 255) {
        Put(p, v);
    } else if (a == 127) {
        Half(p, v);
    } else if (a > 0) {
        p[0] = Mix(p[0], ByteB(v), unsigned(a));
        p[1] = Mix(p[1], ByteG(v), unsigned(a));
        p[2] = Mix(p[2], ByteR(v), unsigned(a));
    }
}

// A run: 127 gets no special treatment.
inline void BlendRunPixel(uint8_t* p, TColor v, int a) {
    if (a >= 255) {
        Put(p, v);
    } else if (a > 0) {
        p[0] = Mix(p[0], ByteB(v), unsigned(a));
        p[1] = Mix(p[1], ByteG(v), unsigned(a));
        p[2] = Mix(p[2], ByteR(v), unsigned(a));
    }
}

inline TColor ReadPixel(const uint8_t* p) { return TColor(p[0]) << 16 | TColor(p[1]) << 8 | TColor(p[2]); }

enum class Ink { Fill, Half, Alpha };

// Runs of whole pixels are the bulk of a map frame (roads are long bands). They go
// 16 pixels (48 bytes) at a time against a colour pattern of the same length, with
// the same result per byte as Put and Half.
constexpr int kBlockPixels = 16;
// 48 divides by 3 and by 16, so a block holds whole pixels as well as whole vectors, and the
// pattern starts on the same byte of a pixel in each block.
constexpr int kBlockBytes = 3 * kBlockPixels;
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

// One colour prepared for many rows. The half array is filled only for Ink::Half, so HalfRun needs
// a pattern made with that ink, while FillRun takes either.
struct RunPattern {
    uint8_t full[kBlockBytes];  // the colour, pixel after pixel
    uint8_t half[kBlockBytes];  // each byte of it halved, as Half adds it
    RunPattern(TColor v, Ink ink) {
        Put(full, v);
        // Each copy doubles the filled part, from 3 to 6, 12, 24 and 48 bytes, so source and
        // destination do not overlap.
        for (int have = 3; have < kBlockBytes; have *= 2) std::memcpy(full + have, full, size_t(have));
        if (ink == Ink::Half)
            for (int k = 0; k < kBlockBytes; k += 16) {
                Bytes16 b;
                std::memcpy(&b, full + k, 16);
                b >>= 1;
                std::memcpy(half + k, &b, 16);
            }
    }
};

// n must not be negative. What is left after the 16-pixel blocks is the start of the pattern: 40
// pixels are two blocks and 24 bytes.
void FillRun(uint8_t* p, int n, const RunPattern& pattern) {
    for (; n >= kBlockPixels; n -= kBlockPixels, p += kBlockBytes) std::memcpy(p, pattern.full, kBlockBytes);
    std::memcpy(p, pattern.full, size_t(n) * 3);
}

void HalfRun(uint8_t* p, int n, const RunPattern& pattern) {
    for (; n >= kBlockPixels; n -= kBlockPixels, p += kBlockBytes) {
        for (int k = 0; k < kBlockBytes; k += 16) {
            Bytes16 d, h;
            std::memcpy(&d, p + k, 16);
            std::memcpy(&h, pattern.half + k, 16);
            // Adds 16 separate bytes; none can overflow, as 127 + 127 stays below 256.
            d = (d >> 1) + h;
            std::memcpy(p + k, &d, 16);
        }
    }
    for (int i = 0; i < 3 * n; ++i) p[i] = uint8_t(p[i] / 2 + pattern.half[i]);
}

// Clipped horizontal run; the ends may come in either order.
void ClippedHRun(TCanvas* c, int x0, int y, int x1, TColor colour, Ink ink, int alpha) {
    if (!HasPixels(c)) return;
    if (x0 > x1) std::swap(x0, x1);
    // Runs that miss the clip box must leave before the clamping, which would otherwise pull them
    // onto its border.
    if (x0 > c->clipRight || y > c->clipBottom || x1 < c->clipLeft || y < c->clipTop) return;
    if (x0 < c->clipLeft) x0 = c->clipLeft;
    if (x1 > c->clipRight) x1 = c->clipRight;
    uint8_t* p = PixelAt(c, x0, y);
    // The pattern holds just the full and the halved colour, so an alpha mix has to go pixel by
    // pixel below.
    if (ink != Ink::Alpha) {
        const RunPattern pattern(colour, ink);
        if (ink == Ink::Fill)
            FillRun(p, x1 - x0 + 1, pattern);
        else
            HalfRun(p, x1 - x0 + 1, pattern);
        return;
    }
    for (int x = x0; x <= x1; ++x, p += 3) BlendRunPixel(p, colour, alpha);
}

// Each pixel lies in another row, so there is no run to copy. An ink other than Fill is drawn as
// Half.
void ClippedVRun(TCanvas* c, int x, int y0, int y1, TColor colour, Ink ink) {
    if (!HasPixels(c)) return;
    if (y0 > y1) std::swap(y0, y1);
    if (x > c->clipRight || y0 > c->clipBottom || x < c->clipLeft || y1 < c->clipTop) return;
    if (y0 < c->clipTop) y0 = c->clipTop;
    if (y1 > c->clipBottom) y1 = c->clipBottom;
    for (int y = y0; y <= y1; ++y) {
        uint8_t* p = PixelAt(c, x, y);
        if (ink == Ink::Fill)
            Put(p, colour);
        else
            Half(p, colour);
    }
}

// Right and bottom belong to the rectangle. The corners are not swapped as ClippedHRun swaps its
// ends, so left must not exceed right.
void ClippedRect(TCanvas* c, int left, int top, int right, int bottom, TColor colour, Ink ink) {
    if (!HasPixels(c)) return;
    if (left > c->clipRight || top > c->clipBottom || right < c->clipLeft || bottom < c->clipTop) return;
    if (left < c->clipLeft) left = c->clipLeft;
    if (top < c->clipTop) top = c->clipTop;
    if (right > c->clipRight) right = c->clipRight;
    if (bottom > c->clipBottom) bottom = c->clipBottom;
    const RunPattern pattern(colour, ink);
    for (int y = top; y <= bottom; ++y) {
        uint8_t* p = PixelAt(c, left, y);
        if (ink == Ink::Fill)
            FillRun(p, right - left + 1, pattern);
        else
            HalfRun(p, right - left + 1, pattern);
    }
}

}  // namespace

// ---------------------------------------------------------------- canvases

int g_CreateCanvas(TCanvas* canvas, int width, int height) {
    DebugPrint("g_CreateCanvas: %d x %d\n", width, height);
    // Zeroed before the checks, so that a failed call leaves an empty canvas. Pixels the canvas
    // already held are not freed here; destroy it first.
    std::memset(canvas, 0, sizeof *canvas);
    // Width and height are kept in 16 bits, so anything above 65535 would be cut off.
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return 0;
    auto* pixels = static_cast<uint8_t*>(std::malloc(size_t(width) * size_t(height) * 3));
    if (!pixels) return 0;
    canvas->pData = pixels;
    canvas->width = uint16_t(width);
    canvas->height = uint16_t(height);
    canvas->stride = width * 3;
    canvas->owner = CANVAS_OWNED;
    g_ResetClip(canvas);
    return 1;
}

// Draws into memory that stays the caller's, who must keep it alive as long as the canvas is used.
// The stride is in bytes and taken as given, so it has to match the buffer.
int g_DefineCanvas(TCanvas* canvas, uint8_t* pixels, int width, int height, int stride) {
    DebugPrint("g_DefineCanvas: %d x %d\n", width, height);
    std::memset(canvas, 0, sizeof *canvas);
    if (!pixels || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return 0;
    canvas->pData = pixels;
    canvas->width = uint16_t(width);
    canvas->height = uint16_t(height);
    canvas->stride = stride;
    canvas->owner = CANVAS_BORROWED;
    g_ResetClip(canvas);
    return 1;
}

// Frees just the memory g_CreateCanvas took. The zeroing makes a second call do nothing, since it
// finds a null pointer.
void g_DestroyCanvas(TCanvas* canvas) {
    if (!canvas) return;
    if (canvas->owner == CANVAS_OWNED) std::free(canvas->pData);
    std::memset(canvas, 0, sizeof *canvas);
}

// Copies the common top left part and ignores both clip boxes. It goes row by row because the
// strides may differ, and uses memmove because two canvases may lie over the same memory.
void g_CopyCanvas(TCanvas* canvas, const TCanvas* source) {
    if (!HasPixels(canvas) || !HasPixels(source)) return;
    int w = canvas->width < source->width ? canvas->width : source->width;
    int h = canvas->height < source->height ? canvas->height : source->height;
    for (int y = 0; y < h; ++y) std::memmove(PixelAt(canvas, 0, y), PixelAt(source, 0, y), size_t(w) * 3);
}

// The edges are inclusive: on a canvas 720 pixels wide, a right edge of 720 or more becomes 719.
void g_SetClip(TCanvas* canvas, int left, int top, int right, int bottom) {
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right >= canvas->width) right = canvas->width - 1;
    if (bottom >= canvas->height) bottom = canvas->height - 1;
    canvas->clipLeft = left;
    canvas->clipTop = top;
    canvas->clipRight = right;
    canvas->clipBottom = bottom;
}

// Shrinking the box by one on each side and then growing it by one gives the old box back, which
// g_DrawThickLine relies on.
void g_OffsetClip(TCanvas* canvas, int dleft, int dtop, int dright, int dbottom) {
    g_SetClip(canvas, canvas->clipLeft + dleft, canvas->clipTop + dtop, canvas->clipRight + dright,
              canvas->clipBottom + dbottom);
}

void g_ResetClip(TCanvas* canvas) {
    canvas->clipLeft = 0;
    canvas->clipTop = 0;
    canvas->clipRight = canvas->width - 1;
    canvas->clipBottom = canvas->height - 1;
}

// ---------------------------------------------------------------- lines

namespace {

// Cohen-Sutherland with wide arithmetic: far-off ends make the products exceed 32
// (for the extreme ends even 64) bits. The clipped ends lie on or inside the clip box.
bool ClipSegment(const TCanvas* canvas, int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1) {
    const int64_t l = canvas->clipLeft, t = canvas->clipTop, r = canvas->clipRight, b = canvas->clipBottom;
    // One bit for each outside direction: 1 left, 2 right, 4 above, 8 below. 0 means inside.
    auto code = [&](int64_t x, int64_t y) {
        int c = 0;
        if (x < l)
            c |= 1;
        else if (x > r)
            c |= 2;
        if (y < t)
            c |= 4;
        else if (y > b)
            c |= 8;
        return c;
    };
    int c0 = code(x0, y0), c1 = code(x1, y1);
    // A shared bit puts both ends beyond the same edge, so no part can be visible.
    if (c0 & c1) return false;
    if (!c0 && !c1) return true;
    bool swapped = false;
    // Each pass puts the moving end on one more edge; a handful of passes always settles it.
    for (int pass = 0; pass < 16; ++pass) {
        // The pass below moves end 0, so an end that is already inside trades places with the
        // other one. The swap is remembered to give the caller the ends back in their own order.
        if (!c0) {
            std::swap(x0, x1);
            std::swap(y0, y1);
            std::swap(c0, c1);
            swapped = !swapped;
        }
        if (c0 & 3) {
            const int64_t edge = (c0 & 1) ? l : r;
            // Slides the end along the line onto the edge: with a left edge of 0, the line (-50,
            // 0) to (50, 50) enters at (0, 25). The divisor cannot be zero, as the other end is
            // not beyond this edge.
            y0 += int64_t(static_cast<__int128>(y0 - y1) * (x0 - edge) / (x1 - x0));
            x0 = edge;
        } else {
            const int64_t edge = (c0 & 4) ? t : b;
            x0 += int64_t(static_cast<__int128>(x1 - x0) * (edge - y0) / (y1 - y0));
            y0 = edge;
        }
        // After the move both ends may lie beyond one other edge, which happens when the line
        // passes outside a corner of the box.
        c0 = code(x0, y0);
        if (c0 & c1) return false;
        if (!c0 && !c1) {
            if (swapped) {
                std::swap(x0, x1);
                std::swap(y0, y1);
            }
            return true;
        }
    }
    return false;
}

}  // namespace

// Returns 0 and leaves the four values alone when nothing is visible; otherwise replaces them with
// the clipped ends, in the same order.
int g_ClipLine(const TCanvas* canvas, int* px0, int* py0, int* px1, int* py1) {
    int64_t x0 = *px0, y0 = *py0, x1 = *px1, y1 = *py1;
    if (!ClipSegment(canvas, x0, y0, x1, y1)) return 0;
    *px0 = int(x0);
    *py0 = int(y0);
    *px1 = int(x1);
    *py1 = int(y1);
    return 1;
}

void g_PutPixel(TCanvas* canvas, int x, int y, TColor colour) {
    if (!HasPixels(canvas)) return;
    if (x < canvas->clipLeft || x > canvas->clipRight || y < canvas->clipTop || y > canvas->clipBottom) return;
    Put(PixelAt(canvas, x, y), colour);
}

// Takes one step at a time along the longer axis. As clipping comes first, the slope is that of
// the cut piece, whose ends are whole numbers.
void g_DrawLine(TCanvas* canvas, int x0, int y0, int x1, int y1, TColor colour) {
    if (!HasPixels(canvas)) return;
    if (!g_ClipLine(canvas, &x0, &y0, &x1, &y1)) return;
    if (x0 > x1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const int rowStep = y1 > y0 ? 1 : -1;
    const int dx = x1 - x0, dy = y1 > y0 ? y1 - y0 : y0 - y1;
    // The line never reaches the last two columns and rows of the clip box.
    const int guardX = canvas->clipRight - 1, guardY = canvas->clipBottom - 1;
    auto plot = [&](int x, int y, bool sloped) {
        if (x < guardX && y < guardY && (!sloped || x >= x0)) Put(PixelAt(canvas, x, y), colour);
    };
    if (dx == 0) {
        for (int i = 0, y = y0; i <= dy; ++i, y += rowStep) plot(x0, y, false);
    } else if (dy == 0) {
        int end = x1;
        if (end > guardX)
            end = guardX;
        else if (y0 >= guardY)
            return;
        for (int x = x0; x <= end; ++x) Put(PixelAt(canvas, x, y0), colour);
    } else if (dx < dy) {
        int x = x0, y = y0;
        plot(x, y, true);
        // Doubled error term that keeps the slope in whole numbers; the column moves when it is
        // above zero. With dx = 2 and dy = 4 the columns are 0, 0, 1, 1, 2.
        int e = 2 * dx - dy;
        for (int i = 0; i < dy; ++i) {
            y += rowStep;
            const bool step = e > 0;
            if (step) ++x;
            plot(x, y, true);
            e += step ? 2 * (dx - dy) : 2 * dx;
        }
    } else {
        int x = x0, y = y0;
        plot(x, y, true);
        // The same with the axes exchanged. Equal dx and dy come here too: e starts at dx and
        // stays there, so each step changes column and row.
        int e = 2 * dy - dx;
        for (int i = 0; i < dx; ++i) {
            const bool step = e > 0;
            if (step) y += rowStep;
            ++x;
            plot(x, y, true);
            e += step ? 2 * (dy - dx) : 2 * dy;
        }
    }
}

void g_DrawHLine(TCanvas* canvas, int x0, int y, int x1, TColor colour) {
    ClippedHRun(canvas, x0, y, x1, colour, Ink::Fill, 255);
}

void g_DrawVLine(TCanvas* canvas, int x, int y0, int y1, TColor colour) {
    ClippedVRun(canvas, x, y0, y1, colour, Ink::Fill);
}

void g_DrawRect(TCanvas* canvas, int left, int top, int right, int bottom, TColor colour) {
    g_DrawHLine(canvas, left, top, right, colour);
    g_DrawHLine(canvas, left, bottom, right, colour);
    g_DrawVLine(canvas, left, top + 1, bottom - 1, colour);
    g_DrawVLine(canvas, right, top + 1, bottom - 1, colour);
}

void g_FillRect(TCanvas* canvas, int left, int top, int right, int bottom, TColor colour) {
    ClippedRect(canvas, left, top, right, bottom, colour, Ink::Fill);
}

void g_BlendRect(TCanvas* canvas, int left, int top, int right, int bottom, TColor colour) {
    ClippedRect(canvas, left, top, right, bottom, colour, Ink::Half);
}

void g_BlendHLine(TCanvas* canvas, int x0, int y, int x1, TColor colour) {
    ClippedHRun(canvas, x0, y, x1, colour, Ink::Half, 127);
}

void g_BlendVLine(TCanvas* canvas, int x, int y0, int y1, TColor colour) {
    ClippedVRun(canvas, x, y0, y1, colour, Ink::Half);
}

void g_FillHLineAlpha(TCanvas* canvas, int x0, int y, int x1, TColor colour, int alpha) {
    ClippedHRun(canvas, x0, y, x1, colour, Ink::Alpha, alpha);
}

// Writes without clipping, so the whole span must lie inside the canvas. The circle and polygon
// fills cut their spans before they call it.
void g_FillSpan(TCanvas* canvas, int x0, int y, int x1, TColor colour) {
    if (!HasPixels(canvas)) return;
    if (x0 > x1) std::swap(x0, x1);
    uint8_t* p = PixelAt(canvas, x0, y);
    if (x1 - x0 + 1 < kBlockPixels) {
        for (int x = x0; x <= x1; ++x, p += 3) Put(p, colour);
        return;
    }
    FillRun(p, x1 - x0 + 1, RunPattern(colour, Ink::Fill));
}

// Does not clip either, so the caller has to keep the rectangle inside the canvas.
void g_FillRectRaw(TCanvas* canvas, int left, int top, int right, int bottom, TColor colour) {
    if (!HasPixels(canvas)) return;
    for (int y = top; y <= bottom; ++y) g_FillSpan(canvas, left, y, right, colour);
}

namespace {

// Hands the callback one span for each visible circle row, cut to the clip box. No row comes
// twice, so an alpha fill blends a pixel once. A negative radius gives no rows.
template <typename SpanFn>
void CircleRows(TCanvas* c, int cx, int cy, int radius, SpanFn span) {
    if (!HasPixels(c)) return;
    const int64_t r = radius;
    if (cx + r < c->clipLeft || cx - r > c->clipRight || cy - r > c->clipBottom || cy + r < c->clipTop) return;
    const int64_t top = cy - r > c->clipTop ? cy - r : c->clipTop;
    const int64_t bottom = cy + r < c->clipBottom ? cy + r : c->clipBottom;
    for (int64_t y = top; y <= bottom; ++y) {
        const int64_t g = y - cy;
        // Half the row's width, rounded: at radius 5, the row 3 away from the centre reaches 4
        // columns to either side, and the outermost row is a single pixel.
        const int64_t h = int64_t(std::sqrt(double(r * r - g * g)) + 0.5);
        int64_t a = cx - h, b = cx + h;
        if (a < c->clipLeft) a = c->clipLeft;
        if (b > c->clipRight) b = c->clipRight;
        // The circle can pass beside the clip box on a row even though its bounding square touches
        // it; a is then greater than b.
        if (a <= b) span(int(a), int(y), int(b));
    }
}

}  // namespace

void g_FillCircle(TCanvas* canvas, int cx, int cy, int radius, TColor colour) {
    CircleRows(canvas, cx, cy, radius, [&](int a, int y, int b) { g_FillSpan(canvas, a, y, b, colour); });
}

void g_FillCircleAlpha(TCanvas* canvas, int cx, int cy, int radius, TColor colour, int alpha) {
    CircleRows(canvas, cx, cy, radius, [&](int a, int y, int b) { g_FillHLineAlpha(canvas, a, y, b, colour, alpha); });
}

// Adds the closing line unless the last point already equals the first. A single point draws
// nothing.
void g_DrawPolygon(TCanvas* canvas, const TPoint* points, int count, TColor colour) {
    if (!points || count < 1) return;
    const TPoint& last = points[count - 1];
    if (last.x != points[0].x || last.y != points[0].y)
        g_DrawLine(canvas, last.x, last.y, points[0].x, points[0].y, colour);
    for (int k = count - 2; k >= 0; --k)
        g_DrawLine(canvas, points[k + 1].x, points[k + 1].y, points[k].x, points[k].y, colour);
}

// ---------------------------------------------------------------- blits

namespace {

enum class BlitMode { Copy, Keyed, KeyedAlpha };

// Works out which rows and columns of the image are visible, then copies or mixes just those.
// Pixels equal to the key leave the canvas as it is in both keyed modes.
void Blit(TCanvas* c, int x, int y, const TImage* image, BlitMode mode, TColor key, int alpha) {
    if (!HasPixels(c) || !image) return;
    const int64_t w = image->width, h = image->height;
    if (x > c->clipRight || y > c->clipBottom || x + w - 1 < c->clipLeft) return;
    // Skips image rows above the clip box: at y = -3 with a clip top of 0, image row 3 lands on
    // canvas row 0.
    const int64_t firstRow = y < c->clipTop ? int64_t(c->clipTop) - y : 0;
    if (firstRow >= h) return;
    int64_t lastRow = h - 1;
    if (y + lastRow > c->clipBottom) lastRow = int64_t(c->clipBottom) - y;
    const int64_t firstCol = x < c->clipLeft ? int64_t(c->clipLeft) - x : 0;
    int64_t lastCol = w - 1;
    if (x + lastCol > c->clipRight) lastCol = int64_t(c->clipRight) - x;
    // Also ends the call for an image of zero width, whose last column is -1.
    if (lastCol < firstCol) return;
    // ReadPixel gives 24 bits, so a key with higher bits set would match nothing.
    key &= 0xFFFFFF;
    for (int64_t row = firstRow; row <= lastRow; ++row) {
        // Image rows follow one another without padding, unlike canvas rows, which are a stride
        // apart.
        const uint8_t* s = image->pixels() + (row * w + firstCol) * 3;
        uint8_t* d = PixelAt(c, int(x + firstCol), int(y + row));
        const int64_t n = lastCol - firstCol + 1;
        if (mode == BlitMode::Copy) {
            std::memcpy(d, s, size_t(n) * 3);
            continue;
        }
        for (int64_t i = 0; i < n; ++i, s += 3, d += 3) {
            if (ReadPixel(s) == key) continue;
            if (mode == BlitMode::Keyed || alpha >= 255) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            } else if (alpha > 0) {
                d[0] = Mix(d[0], s[0], unsigned(alpha));
                d[1] = Mix(d[1], s[1], unsigned(alpha));
                d[2] = Mix(d[2], s[2], unsigned(alpha));
            }
        }
    }
}

}  // namespace

void g_BlitImage(TCanvas* canvas, int x, int y, const TImage* image) {
    Blit(canvas, x, y, image, BlitMode::Copy, 0, 255);
}

void g_BlitImageKeyed(TCanvas* canvas, int x, int y, const TImage* image, TColor key) {
    Blit(canvas, x, y, image, BlitMode::Keyed, key, 255);
}

void g_BlitImageKeyedAlpha(TCanvas* canvas, int x, int y, const TImage* image, TColor key, int alpha) {
    Blit(canvas, x, y, image, BlitMode::KeyedAlpha, key, alpha);
}

// ---------------------------------------------------------------- polygon fill

namespace {

// Mark the first or last row of an edge as a vertex where the outline goes on in the same vertical
// direction.
enum : uint8_t { EDGE_SKIP_FIRST = 1, EDGE_SKIP_LAST = 2 };

// 16.16 fixed point; held in 64 bits so that far-off vertices cannot overflow.
struct TEdge {
    int32_t yStart;
    int32_t yEnd;
    // prev and next are indices into the edge array, with -1 for none. The same two fields serve
    // the pending list and later the active list, so an edge is in one of them at a time.
    int32_t prev;
    int32_t next;
    int64_t step;
    int64_t x;
    uint8_t flags;
};

// Spares small polygons an allocation. The calls share it, so two fills must not run at the same
// time.
TEdge g_staticEdges[POLYGON_STATIC_EDGES];

// Weight range of g_DrawSmoothLine, kept between calls. A sloped thick line leaves these at 127
// and 9, so code that needs 256 levels has to set them first.
int g_smoothMax = 255;
int g_smoothShift = 8;

// Walks from vertex `from` in direction `dir` past vertices on the row `y`; the first
// vertex on another row, or -1 when every vertex lies on that row.
int NeighbourOffRow(const TPoint* p, int n, int from, int dir, int32_t y) {
    int k = from;
    for (int i = 0; i < n; ++i) {
        if (p[k].y != y) return k;
        k = (k + dir + n) % n;
    }
    return -1;
}

}  // namespace

void g_FillPolygon(TCanvas* canvas, const TPoint* points, int n, TColor colour, int /*flag*/) {
    if (!HasPixels(canvas) || !points || n < 1 || n > POLYGON_MAX_POINTS) return;
    int64_t minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (int i = 1; i < n; ++i) {
        if (points[i].x < minX) minX = points[i].x;
        if (points[i].x > maxX) maxX = points[i].x;
        if (points[i].y < minY) minY = points[i].y;
        if (points[i].y > maxY) maxY = points[i].y;
    }
    if (minX > canvas->clipRight || maxX < canvas->clipLeft || minY > canvas->clipBottom || maxY < canvas->clipTop)
        return;
    if (minX < canvas->clipLeft) minX = canvas->clipLeft;
    if (maxX > canvas->clipRight) maxX = canvas->clipRight;
    if (minY < canvas->clipTop) minY = canvas->clipTop;
    if (maxY > canvas->clipBottom) maxY = canvas->clipBottom;
    if (minX > maxX || minY > maxY) return;
    // A flat polygon has nothing but level edges, which the edge table leaves out, so its one row
    // is filled directly.
    if (minY == maxY) {
        g_FillSpan(canvas, int(minX), int(minY), int(maxX), colour);
        return;
    }

    TEdge* edges = g_staticEdges;
    if (n > POLYGON_STATIC_EDGES) {
        edges = static_cast<TEdge*>(std::malloc(sizeof(TEdge) * size_t(n)));
        if (!edges) return;
    }

    int pending = -1, pendingTail = -1, stored = 0;
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        // Level edges are left out; the edges that meet them at either end bound their row.
        if (points[i].y == points[j].y) continue;
        const bool iIsUpper = points[i].y < points[j].y;
        const TPoint& U = iIsUpper ? points[i] : points[j];
        const TPoint& L = iIsUpper ? points[j] : points[i];
        uint8_t flags = 0;
        if (n > 3) {
            // Looks past level edges for where the outline goes on from each end. Where it passes
            // through a vertex from above to below, two edges meet on one row and would otherwise
            // count as two crossings, turning inside into outside.
            const int before = NeighbourOffRow(points, n, (i - 1 + n) % n, -1, points[i].y);
            const int after = NeighbourOffRow(points, n, (j + 1) % n, +1, points[j].y);
            const int nbU = iIsUpper ? before : after;
            const int nbL = iIsUpper ? after : before;
            // An edge that begins above the visible rows has no vertex on its first drawn row and
            // so gets no mark.
            if (nbU >= 0 && points[nbU].y < U.y && U.y >= minY) flags |= EDGE_SKIP_FIRST;
            if (nbL >= 0 && points[nbL].y > L.y) flags |= EDGE_SKIP_LAST;
        }
        if (L.y < minY || U.y > maxY) continue;
        TEdge& e = edges[stored];
        e.yStart = int32_t(U.y > minY ? U.y : minY);
        e.yEnd = L.y;
        // Columns per row in 16.16: (10, 0) to (13, 4) gives 3 * 65536 / 4 = 49152, which is 0.75.
        // The divisor is not zero, as level edges were skipped.
        e.step = (int64_t(L.x - int64_t(U.x)) * 65536) / (int64_t(L.y) - U.y);
        e.x = int64_t(U.x) * 65536;
        // Moves on to the first visible row: the same edge, seen from row 2 on, starts at 10 + 2 *
        // 0.75 = 11.5.
        if (U.y < minY) e.x += e.step * (minY - U.y);
        e.flags = flags;
        e.prev = pendingTail;
        e.next = -1;
        if (pendingTail >= 0)
            edges[pendingTail].next = stored;
        else
            pending = stored;
        pendingTail = stored;
        ++stored;
    }

    if (stored >= 2) {
        int active = -1;
        for (int64_t y = minY; y <= maxY; ++y) {
            // a. Pending edges that start on this row join the active list, sorted by x then step.
            for (int k = pending; k >= 0;) {
                // Read now, because joining the active list overwrites the links of edge k.
                const int nextPending = edges[k].next;
                if (edges[k].yStart == y) {
                    if (edges[k].prev >= 0)
                        edges[edges[k].prev].next = nextPending;
                    else
                        pending = nextPending;
                    if (nextPending >= 0) edges[nextPending].prev = edges[k].prev;
                    // At equal columns the smaller step goes first, so two edges leaving one
                    // vertex already stand in the order they will have on the rows below.
                    int before = -1, at = active;
                    while (at >= 0 && (edges[at].x < edges[k].x ||
                                       (edges[at].x == edges[k].x && edges[at].step <= edges[k].step))) {
                        before = at;
                        at = edges[at].next;
                    }
                    edges[k].prev = before;
                    edges[k].next = at;
                    if (before >= 0)
                        edges[before].next = k;
                    else
                        active = k;
                    if (at >= 0) edges[at].prev = k;
                }
                k = nextPending;
            }
            if (active < 0) break;

            // b. Spans between pairs of active edges.
            auto fill = [&](int a, int b) {
                // Adding 0x8000 rounds to the nearest column: 11.5 becomes 12.
                int64_t xa = (edges[a].x + 0x8000) >> 16, xb = (edges[b].x + 0x8000) >> 16;
                if (xa < minX) xa = minX;
                if (xb > maxX) xb = maxX;
                // Draws nothing when the pair lies beside the visible columns, or when its edges
                // have crossed, since the active list is not sorted again.
                if (xa <= xb) g_FillSpan(canvas, int(xa), int(y), int(xb), colour);
            };
            if (n <= 3) {
                // A triangle needs no pairing: the span from its first to its last active edge
                // also fits the row of the middle vertex, where three edges can be active.
                int last = active;
                while (edges[last].next >= 0) last = edges[last].next;
                fill(active, last);
            } else {
                // A pass-through vertex counts once: an edge flagged for this row hands its
                // place to the next edge in the list.
                auto take = [&](int k) {
                    if (k < 0) return k;
                    const TEdge& e = edges[k];
                    // Both edges at a pass-through vertex are marked. The successor is returned
                    // without a look at its own mark, so the two together count once.
                    if ((y == e.yStart && (e.flags & EDGE_SKIP_FIRST)) || (y == e.yEnd && (e.flags & EDGE_SKIP_LAST)))
                        return e.next;
                    return k;
                };
                int k = active;
                for (;;) {
                    const int l = take(k);
                    if (l < 0) break;
                    const int r = take(edges[l].next);
                    if (r < 0) break;
                    fill(l, r);
                    k = edges[r].next;
                }
            }

            // c. Edges ending on this row leave; the others advance.
            for (int k = active; k >= 0;) {
                const int next = edges[k].next;
                // The row yEnd has just been drawn, so an edge takes part on both of its end rows.
                if (edges[k].yEnd == y) {
                    if (edges[k].prev >= 0)
                        edges[edges[k].prev].next = next;
                    else
                        active = next;
                    if (next >= 0) edges[next].prev = edges[k].prev;
                } else {
                    edges[k].x += edges[k].step;
                }
                k = next;
            }
            // d. Nothing active any more: the fill ends here.
            if (active < 0) break;
        }
    }

    if (edges != g_staticEdges) std::free(edges);
}

// ---------------------------------------------------------------- smoothed lines

void g_SetSmoothLevels(int bits, int levels) {
    // levels must be 1 << bits, so that the maximum has all its bits set: 7 and 128 give 127 and a
    // shift of 9.
    g_smoothMax = levels - 1;
    g_smoothShift = 16 - bits;
}

void g_DrawSmoothLine(TCanvas* canvas, int x0, int y0, int x1, int y1, TColor colour) {
    if (!HasPixels(canvas)) return;
    if (x0 > x1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const int rowStep = y1 >= y0 ? 1 : -1;
    const int64_t dx = int64_t(x1) - x0, dy = y1 >= y0 ? int64_t(y1) - y0 : int64_t(y0) - y1;
    const int guardX = canvas->clipRight - 1, guardY = canvas->clipBottom - 1;
    const int originX = x0;
    // The guard keeps every pixel inside the canvas even for unclipped ends.
    auto inside = [&](int64_t x, int64_t y) { return x < guardX && y < guardY && x >= originX && x >= 0 && y >= 0; };
    auto blend = [&](int64_t x, int64_t y, int w) {
        if (inside(x, y)) BlendPixel(PixelAt(canvas, int(x), int(y)), colour, w);
    };
    const int max = g_smoothMax, shift = g_smoothShift;
    int64_t x = x0, y = y0;
    blend(x, y, max);
    if (dx == 0) {
        for (int64_t i = 0; i < dy; ++i) {
            y += rowStep;
            if (inside(x, y)) Put(PixelAt(canvas, int(x), int(y)), colour);
        }
    } else if (dy == 0) {
        for (int64_t i = 1; i <= dx; ++i) blend(x + i, y, max);
    } else if (dx == dy) {
        ++x;
        // A diagonal has fixed weights, whatever the levels are: 100 on the diagonal itself and
        // 200 on the pixel to its right.
        for (int64_t i = 0; i < dx; ++i) {
            y += rowStep;
            blend(x, y, 100);
            ++x;
            blend(x, y, 200);
        }
    } else if (dy > dx) {
        // The part of a column gained per row, as a 16-bit fraction. dx is smaller than dy here,
        // so it stays below 65536; dx = 1 and dy = 4 give 16384.
        const uint32_t adjust = uint32_t((uint64_t(dx) << 16) / uint64_t(dy));
        uint16_t e = 0;
        for (int64_t i = 0; i < dy - 1; ++i) {
            const uint16_t e2 = uint16_t(e + adjust);
            // A 16-bit sum that wraps around means a whole column has been gained.
            if (e2 <= e) ++x;
            y += rowStep;
            const int w = e2 >> shift;
            // As max has all its bits set, max ^ w equals max - w and the two weights add up to
            // max. At 256 levels a fraction of 16384 gives 64 for the next column and 191 for this
            // one.
            blend(x, y, max ^ w);
            blend(x + 1, y, w);
            e = e2;
        }
    } else {
        const uint32_t adjust = uint32_t((uint64_t(dy) << 16) / uint64_t(dx));
        uint16_t e = 0;
        for (int64_t i = 0; i < dx - 1; ++i) {
            const uint16_t e2 = uint16_t(e + adjust);
            if (e2 <= e) y += rowStep;
            ++x;
            const int w = e2 >> shift;
            blend(x, y, max ^ w);
            // The second pixel lies on the side the line is heading for.
            blend(x, y + rowStep, w);
            e = e2;
        }
    }
}

namespace {

// Clamps a coordinate computed in 64 bits back into the range the clipped
// operations take; anything this far out is clipped away anyway.
int Clamp32(int64_t v) {
    // 2^30 leaves room for the bands to add or subtract one without leaving the int range.
    constexpr int64_t kFar = int64_t(1) << 30;
    return int(v < -kFar ? -kFar : v > kFar ? kFar : v);
}

// A vertical band as a filled rectangle from column `left` to `right` with a half
// blended column on either side, drawn row by row in one pass: the three parts
// never share a pixel, so the result is that of the rectangle and the two columns
// drawn one after the other.
void VerticalBand(TCanvas* c, int left, int right, int top, int bottom, TColor colour) {
    if (top > c->clipBottom || bottom < c->clipTop) return;
    if (top < c->clipTop) top = c->clipTop;
    if (bottom > c->clipBottom) bottom = c->clipBottom;
    const int blendLeft = left - 1, blendRight = right + 1;
    const bool leftShown = blendLeft >= c->clipLeft && blendLeft <= c->clipRight;
    const bool rightShown = blendRight >= c->clipLeft && blendRight <= c->clipRight;
    const bool fillShown = left <= c->clipRight && right >= c->clipLeft && left <= right;
    const int fillLeft = left < c->clipLeft ? c->clipLeft : left;
    const int fillRight = right > c->clipRight ? c->clipRight : right;
    const int fillCount = fillShown ? fillRight - fillLeft + 1 : 0;
    // A narrow band wholly inside the clip box: each row is one 48-byte window from
    // the left blend on, changed where the band lies and written back as it was
    // elsewhere.
    const int span = right - left + 3;
    // The window is 16 pixels wide however narrow the band is, so it must also end within the
    // stride, or it would touch the next row.
    if (leftShown && rightShown && left >= c->clipLeft && right <= c->clipRight && span <= kBlockPixels &&
        int64_t(blendLeft) * 3 + kBlockBytes <= c->stride) {
        // Which bytes of the window are blended and which filled, by the band's span.
        struct SpanMasks {
            uint8_t half[kBlockPixels + 1][kBlockBytes], fill[kBlockPixels + 1][kBlockBytes];
        };
        // Built once, on first use, for spans from 3 (one filled column between two blended ones)
        // to 16.
        static const SpanMasks masks = [] {
            SpanMasks m{};
            for (int n = 3; n <= kBlockPixels; ++n)
                for (int i = 0; i < kBlockBytes; ++i) {
                    const int pixel = i / 3;
                    m.half[n][i] = pixel == 0 || pixel == n - 1 ? 0xFF : 0;
                    m.fill[n][i] = pixel > 0 && pixel < n - 1 ? 0xFF : 0;
                }
            return m;
        }();
        const RunPattern pattern(colour, Ink::Half);
        Bytes16 full[3], half[3], inHalf[3], inFill[3], keep[3];
        for (int k = 0; k < 3; ++k) {
            std::memcpy(&full[k], pattern.full + 16 * k, 16);
            std::memcpy(&half[k], pattern.half + 16 * k, 16);
            std::memcpy(&inHalf[k], masks.half[span] + 16 * k, 16);
            std::memcpy(&inFill[k], masks.fill[span] + 16 * k, 16);
            keep[k] = ~(inHalf[k] | inFill[k]);
            full[k] &= inFill[k];
        }
        uint8_t* p = PixelAt(c, blendLeft, top);
        for (int y = top; y <= bottom; ++y, p += c->stride) {
            for (int k = 0; k < 3; ++k) {
                Bytes16 d;
                std::memcpy(&d, p + 16 * k, 16);
                // The three masks have no byte in common, so the OR puts untouched, half blended
                // and filled bytes side by side.
                d = (d & keep[k]) | (((d >> 1) + half[k]) & inHalf[k]) | full[k];
                std::memcpy(p + 16 * k, &d, 16);
            }
        }
        return;
    }
    for (int y = top; y <= bottom; ++y) {
        uint8_t* row = PixelAt(c, 0, y);
        if (leftShown) Half(row + int64_t(blendLeft) * 3, colour);
        uint8_t* p = row + int64_t(fillLeft) * 3;
        for (int i = 0; i < fillCount; ++i, p += 3) Put(p, colour);
        if (rightShown) Half(row + int64_t(blendRight) * 3, colour);
    }
}

// A horizontal band as a filled rectangle from row `top` to `bottom` with a half
// blended row above and below, with one colour pattern; the rows are those the
// rectangle and the two blended lines would give.
void HorizontalBand(TCanvas* c, int left, int right, int top, int bottom, TColor colour) {
    if (left > c->clipRight || right < c->clipLeft) return;
    if (left < c->clipLeft) left = c->clipLeft;
    if (right > c->clipRight) right = c->clipRight;
    const int n = right - left + 1;
    // Ink::Half fills both arrays of the pattern, which the filled rows and the two blended rows
    // then share.
    const RunPattern pattern(colour, Ink::Half);
    auto shown = [&](int y) { return y >= c->clipTop && y <= c->clipBottom; };
    if (shown(top - 1)) HalfRun(PixelAt(c, left, top - 1), n, pattern);
    const int from = top < c->clipTop ? c->clipTop : top, to = bottom > c->clipBottom ? c->clipBottom : bottom;
    for (int y = from; y <= to; ++y) FillRun(PixelAt(c, left, y), n, pattern);
    if (shown(bottom + 1)) HalfRun(PixelAt(c, left, bottom + 1), n, pattern);
}

}  // namespace

void g_DrawThickLine(TCanvas* canvas, int ix0, int iy0, int ix1, int iy1, TColor colour, int width) {
    if (!HasPixels(canvas)) return;
    int64_t x0 = ix0, y0 = iy0, x1 = ix1, y1 = iy1;
    const int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1;
    const int64_t dy = y1 > y0 ? y1 - y0 : y0 - y1;
    // The part of the width that lies before the centre: width 5 covers -2 to 2, width 4 covers -2
    // to 1.
    const int64_t h = width >> 1;
    if (dx == 0) {
        if (y0 > y1) std::swap(y0, y1);
        VerticalBand(canvas, Clamp32(x0 - h), Clamp32(x0 - h + width - 1), Clamp32(y0), Clamp32(y1), colour);
        return;
    }
    if (dy == 0) {
        if (x0 > x1) std::swap(x0, x1);
        HorizontalBand(canvas, Clamp32(x0), Clamp32(x1), Clamp32(y0 - h), Clamp32(y0 - h + width - 1), colour);
        return;
    }
    // The width is measured along a row or column, so a slanted line comes out thinner: at 45
    // degrees a width of 10 is about 7 across. Slopes below 2 to 1 get one more pixel to offset
    // this.
    if (dy / dx == 1 || dx / dy == 1) ++width;
    // Keeps a border of one pixel free for the outer feather lines, which are drawn one pixel
    // beyond the edges. The call at the end restores the box, so no return may come in between.
    g_OffsetClip(canvas, 1, 1, -1, -1);
    const int64_t m = width >> 1;
    const bool steep = dx < dy;
    int64_t a[4], b[4];  // x0, y0, x1, y1 of the two long edges
    if (steep) {
        // Puts the left end first, so that the choice of corners below depends on y alone. The
        // other branch puts the upper end first and depends on x.
        if (x0 > x1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        a[0] = x0 - m;
        a[1] = y0;
        a[2] = x1 - m;
        a[3] = y1;
        // The two edges are width apart: at width 5, m is 2 and they run at x - 2 and x + 3.
        b[0] = x0 + width - m;
        b[1] = y0;
        b[2] = x1 + width - m;
        b[3] = y1;
    } else {
        if (y0 > y1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        a[0] = x0;
        a[1] = y0 - m;
        a[2] = x1;
        a[3] = y1 - m;
        b[0] = x0;
        b[1] = y0 + width - m;
        b[2] = x1;
        b[3] = y1 + width - m;
    }
    // The edges are cut one by one, so their ends can come to lie on different sides of the clip
    // box.
    const bool aVisible = ClipSegment(canvas, a[0], a[1], a[2], a[3]);
    const bool bVisible = ClipSegment(canvas, b[0], b[1], b[2], b[3]);
    // From here every end lies inside the clip box or is not used.
    int A[4], B[4];
    for (int i = 0; i < 4; ++i) {
        A[i] = Clamp32(a[i]);
        B[i] = Clamp32(b[i]);
    }
    if (aVisible || bVisible) {
        const int endMaxX = std::max(A[2], B[2]), endMinX = std::min(A[2], B[2]);
        const int endMaxY = std::max(A[3], B[3]), endMinY = std::min(A[3], B[3]);
        const int startMaxX = std::max(A[0], B[0]), startMinX = std::min(A[0], B[0]);
        const int startMaxY = std::max(A[1], B[1]), startMinY = std::min(A[1], B[1]);
        // c1 joins the two ends and c2 the two starts. If a line runs down to the right and one
        // edge ends at (60, 99) on the bottom, the other at (99, 90) on the right, c1 is (99, 99)
        // and the box's corner is filled too. For uncut edges both just repeat a point.
        TPoint c1, c2;
        if (steep && y0 < y1) {
            c1 = {endMaxX, endMaxY};
            c2 = {startMinX, startMinY};
        } else if (steep) {
            c1 = {endMaxX, endMinY};
            c2 = {startMinX, startMaxY};
        } else if (x0 < x1) {
            c1 = {endMaxX, endMaxY};
            c2 = {startMinX, startMinY};
        } else {
            c1 = {endMinX, endMaxY};
            c2 = {startMaxX, startMinY};
        }
        // Goes round the band: along edge A, over c1, back along edge B, and over c2.
        const TPoint polygon[6] = {{A[0], A[1]}, {A[2], A[3]}, c1, {B[2], B[3]}, {B[0], B[1]}, c2};
        g_FillPolygon(canvas, polygon, 6, colour, 0);
    }
    // Redraws the edges with weights up to 255, then the pixels just outside them with at most
    // 127, so the colour fades out in two steps.
    g_SetSmoothLevels(8, 256);
    if (aVisible) g_DrawSmoothLine(canvas, A[0], A[1], A[2], A[3], colour);
    if (bVisible) g_DrawSmoothLine(canvas, B[0], B[1], B[2], B[3], colour);
    g_SetSmoothLevels(7, 128);
    if (steep) {
        // A is the left edge and B the right one, so -1 and +1 lead outwards. In the other branch
        // A is the upper edge and B the lower.
        if (aVisible) g_DrawSmoothLine(canvas, A[0] - 1, A[1], A[2] - 1, A[3], colour);
        if (bVisible) g_DrawSmoothLine(canvas, B[0] + 1, B[1], B[2] + 1, B[3], colour);
    } else {
        if (aVisible) g_DrawSmoothLine(canvas, A[0], A[1] - 1, A[2], A[3] - 1, colour);
        if (bVisible) g_DrawSmoothLine(canvas, B[0], B[1] + 1, B[2], B[3] + 1, colour);
    }
    g_OffsetClip(canvas, -1, -1, 1, 1);
}
