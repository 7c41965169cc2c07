/*
 * Draws the controls and texts that lie over the map, answers clicks on them and saves the
 * finished frame as a bitmap. DrawOverlay runs the parts in a fixed order, and the pan pad and
 * zoom bar store their click rectangles in s_boxes as they are drawn. A click goes through
 * HitTestControl to get an index, then OnControlClick, which changes the zoom or the view centre
 * and asks for a redraw. The arrow, the texts and the screenshot name all come from the current
 * vehicle record. Clicks therefore rely on a frame having been drawn at the present canvas size.
 */
#include "Overlay.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DrawState.h"
#include "DrawView.h"
#include "FileProcess.h"
#include "Text.h"
#include "VehicleTrack.h"

namespace {

constexpr double kPi = 3.14159;
constexpr TColor kWhite = 0xFFFFFF;

// Indexed by the CONTROL_ values; written while drawing and read by HitTestControl, so drawing and
// clicking share one set of coordinates.
TControlBox s_boxes[CONTROL_BOXES] = {};
// World position of the arrow. It changes only while the view follows the vehicle, and stays where
// it was once following is off.
TPoint s_arrow = {-1, -1};
const TImage* s_logo = nullptr;

// Arrow shape around the vehicle's screen point: tip, right wing, notch, left wing, tip.
const TPoint kArrowShape[5] = {{0, -8}, {10, 12}, {0, 7}, {-10, 12}, {0, -8}};

// The outline handed to the polygon fill repeats its first point at the end, hence four points for
// a triangle.
void FillTriangle(TCanvas* canvas, TPoint a, TPoint b, TPoint c, TColor colour) {
    const TPoint closed[4] = {a, b, c, a};
    g_FillPolygon(canvas, closed, 4, colour, 0);
}

// May be null when the text object is not there; callers test it before measuring or drawing.
TText* OverlayText() { return GetTextObject(TEXT_MINGTI15); }

}  // namespace

// Rounds a quarter of the canvas height up to a multiple of 11, so the step is a whole number of
// pixels. Height 600 gives 150, rounded up to 154, with a step of 14.
TZoomBarGeometry ZoomBarGeometry(int height) {
    const int length = ((height / 4 + 10) / 11) * 11;
    return {length, length / 11};
}

void DrawOverlay(TCanvas* canvas, const TViewParam& view) {
    DrawVehicleArrow(canvas, view);
    DrawPanPad(canvas);
    DrawZoomBar(canvas);
    DrawDateTime(canvas);
    DrawPositionText(canvas);
    DrawLogo(canvas);
}

// Gives 0 to 359. A heading of -90.5 is cut to -90 and becomes 270; 725 becomes 5.
int ArrowAngle(float heading) {
    if (!std::isfinite(heading)) return 0;
    // Whole turns change nothing; taking them off first keeps any finite value in range.
    int angle = int(std::trunc(std::fmod(double(heading), 360.0)));
    if (angle < 0) angle += 360;
    return angle;
}

// Turns a point clockwise on the screen, where y grows downwards, and also mirrors it left to
// right. The tip (0, -8) has phi near -90, so angle 0 gives theta near 270 (up) and angle 90 gives
// theta near 360 (right). Both results are cut towards zero, so a point can land a pixel short.
void RotatePoint(int x, int y, int angle, int* outX, int* outY) {
    const float r = std::sqrt(float(x) * float(x) + float(y) * float(y));
    const double phi = std::atan2(double(y), double(x)) * 180.0 / kPi;
    const double theta = (180.0 - phi + angle) * kPi / 180.0;
    *outX = int(std::trunc(r * std::cos(theta)));
    *outY = int(std::trunc(r * std::sin(theta)));
}

void DrawVehicleArrow(TCanvas* canvas, const TViewParam& view) {
    TPoint world = s_arrow;
    // Only a followed vehicle moves the stored position. With following off the arrow stays on its
    // last place in the world, though its angle still comes from the current record.
    if (GetFollowVehicle() == 1) {
        world = RecordWorldPoint(GetCurrentRecord());
        s_arrow = world;
    }
    TPoint s;
    WorldToScreen(&world, &s, 0, view);
    const int angle = ArrowAngle(GetCurrentRecord().heading);
    TPoint p[5];
    for (int k = 0; k < 5; ++k) {
        RotatePoint(kArrowShape[k].x, kArrowShape[k].y, angle, &p[k].x, &p[k].y);
        p[k].x += s.x;
        p[k].y += s.y;
    }
    // RotatePoint mirrors the shape, so p[3], the left wing of the table, lies on the right of the
    // drawn arrow. That is why it goes with the right half's colour.
    FillTriangle(canvas, p[2], p[3], p[0], ARROW_RIGHT_HALF);
    FillTriangle(canvas, p[0], p[1], p[2], ARROW_LEFT_HALF);
    g_DrawLine(canvas, p[0].x, p[0].y, p[2].x, p[2].y, ARROW_SPINE);
    g_DrawPolygon(canvas, p, 5, kWhite);
}

// Each click box is the bounding rectangle of the shape drawn just before it; change the two
// together. The centre disc of radius 8 around (34, 34) gives the box 26 to 42.
void DrawPanPad(TCanvas* canvas) {
    g_FillCircleAlpha(canvas, 34, 34, 30, kWhite, 200);
    FillTriangle(canvas, {34, 9}, {26, 17}, {42, 17}, PAD_COLOR);
    SetControlBox(CONTROL_PAN_NORTH, 26, 9, 42, 17);
    FillTriangle(canvas, {34, 59}, {26, 51}, {42, 51}, PAD_COLOR);
    SetControlBox(CONTROL_PAN_SOUTH, 26, 51, 42, 59);
    FillTriangle(canvas, {9, 34}, {17, 26}, {17, 42}, PAD_COLOR);
    SetControlBox(CONTROL_PAN_WEST, 9, 26, 17, 42);
    FillTriangle(canvas, {59, 34}, {51, 26}, {51, 42}, PAD_COLOR);
    SetControlBox(CONTROL_PAN_EAST, 51, 26, 59, 42);
    g_FillCircle(canvas, 34, 34, 8, PAD_COLOR);
    SetControlBox(CONTROL_PAN_CENTRE, 26, 26, 42, 42);
}

// The lower button hangs off the bar length L, so its box moves with the canvas height and has to
// be set again in every frame.
void DrawZoomBar(TCanvas* canvas) {
    const TZoomBarGeometry bar = ZoomBarGeometry(canvas->height);
    const int L = bar.length;
    g_BlendRect(canvas, 16, 82, 52, 118, OVERLAY_ORANGE);
    SetControlBox(CONTROL_ZOOM_IN, 16, 82, 52, 118);
    g_FillRect(canvas, 22, 98, 46, 102, kWhite);
    g_FillRect(canvas, 32, 88, 36, 112, kWhite);
    g_BlendRect(canvas, 31, 124, 37, L + 124, kWhite);
    const int level = GetZoomLevel();
    for (int i = 0; i < ZOOM_LEVELS; ++i) {
        // Centres the 4-pixel tick on 124 + (i + 1) * step, measured from the top of the bar.
        // Eleven steps leave a gap of one step above the first tick.
        const int y = 122 + (i + 1) * bar.step;
        g_BlendRect(canvas, 22, y, 46, y + 4, i == level ? OVERLAY_ORANGE : kWhite);
    }
    g_BlendRect(canvas, 16, L + 130, 52, L + 166, OVERLAY_ORANGE);
    SetControlBox(CONTROL_ZOOM_OUT, 16, L + 130, 52, L + 166);
    g_FillRect(canvas, 22, L + 146, 46, L + 150, kWhite);
}

// The date is one decimal number, year, month, day: 20240315 splits into 2024, 3 and 15.
void FormatDateTime(char* buffer, int size) {
    const VehicleRecord& r = GetCurrentRecord();
    std::snprintf(buffer, size_t(size), "%04d/%02d/%02d %02d:%02d:%02d", r.date / 10000, (r.date % 10000) / 100,
                  r.date % 100, r.hour, r.minute, r.second);
}

void FormatPosition(char* buffer, int size) {
    const VehicleRecord& r = GetCurrentRecord();
    std::snprintf(buffer, size_t(size), "%.05f N %.05f E\t  %.02fKm", double(r.latitude), double(r.longitude),
                  double(r.speed));
}

void DrawDateTime(TCanvas* canvas) {
    TText* text = OverlayText();
    if (!text) return;
    char line[96];
    FormatDateTime(line, sizeof line);
    g_SetTextStyle(text, TEXT_BOLD, kWhite, 0, 0);
    const int w = g_GetTextWidth(text, line), h = g_GetTextHeight(text);
    const int W = canvas->width;
    // The box is tied to the right edge and grows to the left, 4 pixels wider than the text. With
    // W = 800 and w = 150 it runs from 630 to 784.
    g_FillRect(canvas, W - w - 20, 16, W - 16, h + 16, DATE_BOX_COLOR);
    g_DrawTextInRect(canvas, text, W - w - 20, 16, W - 16, h + 16, 0, line);
}

void DrawPositionText(TCanvas* canvas) {
    TText* text = OverlayText();
    if (!text) return;
    char line[160];
    FormatPosition(line, sizeof line);
    const int w = g_GetTextWidth(text, line), h = g_GetTextHeight(text);
    g_SetTextStyle(text, TEXT_BOLD, kWhite, 0, 0);
    const int W = canvas->width, H = canvas->height;
    g_FillRect(canvas, W - w - 20, H - h - 18, W - 16, H - 16, OVERLAY_ORANGE);
    g_DrawTextInRect(canvas, text, W - w - 20, H - h - 18, W - 16, H - 16, 0, line);
}

void DrawLogo(TCanvas* canvas) {
    if (!s_logo) return;
    // White pixels of the logo are the key colour and are left out; the image stands 5 pixels
    // above the bottom edge.
    g_BlitImageKeyedAlpha(canvas, 10, canvas->height - s_logo->height - 5, s_logo, kWhite, LOGO_ALPHA);
}

// An index outside the table is ignored.
void SetControlBox(int index, int left, int top, int right, int bottom) {
    if (index >= 0 && index < CONTROL_BOXES) s_boxes[index] = {left, top, right, bottom};
}

TControlBox GetControlBox(int index) {
    return index >= 0 && index < CONTROL_BOXES ? s_boxes[index] : TControlBox{0, 0, 0, 0};
}

void ResetOverlay() {
    std::memset(s_boxes, 0, sizeof s_boxes);
    s_arrow = {-1, -1};
}

// Edges count as inside. Should boxes overlap, the lowest index wins; -1 means no control was hit.
int HitTestControl(int x, int y) {
    for (int i = 0; i < CONTROL_BOXES; ++i) {
        const TControlBox& b = s_boxes[i];
        if (b.left <= x && x <= b.right && b.top <= y && y <= b.bottom) return i;
    }
    return -1;
}

// Lower levels are closer in, so zooming in subtracts one. The frame is redrawn only when
// SetZoomLevel reports success, and an index of -1 from a missed click does nothing.
void OnControlClick(int index) {
    switch (index) {
    case CONTROL_ZOOM_IN:
        if (SetZoomLevel(GetZoomLevel() - 1)) RedrawView();
        break;
    case CONTROL_ZOOM_OUT:
        if (SetZoomLevel(GetZoomLevel() + 1)) RedrawView();
        break;
    case CONTROL_PAN_WEST:
    case CONTROL_PAN_NORTH:
    case CONTROL_PAN_EAST:
    case CONTROL_PAN_SOUTH:
    case CONTROL_PAN_CENTRE: PanView(index); break;
    default: break;
    }
}

void PanView(int index) {
    // The step follows the zoom scale: a scale of 1000 moves the centre by 375 world units.
    const int d = (3 * GetZoomScale()) / 8;
    TPoint centre = GetViewCentre();
    // Moving by hand ends following; the centre button turns it on again below. World y grows to
    // the north, so north adds and south subtracts.
    SetFollowVehicle(0);
    switch (index) {
    case CONTROL_PAN_WEST: centre.x -= d; break;
    case CONTROL_PAN_NORTH: centre.y += d; break;
    case CONTROL_PAN_EAST: centre.x += d; break;
    case CONTROL_PAN_SOUTH: centre.y -= d; break;
    case CONTROL_PAN_CENTRE:
        SetFollowVehicle(1);
        centre = RecordWorldPoint(GetCurrentRecord());
        break;
    default: return;
    }
    SetViewCentre(centre.x, centre.y);
    RedrawView();
}

TPoint GetArrowPosition() { return s_arrow; }

void SetLogoImage(const TImage* logo) { s_logo = logo; }

// The time is the record's, not the clock's, so a second screenshot of the same record replaces
// the first.
void ScreenshotName(char* buffer, int size) {
    const VehicleRecord& r = GetCurrentRecord();
    std::snprintf(buffer, size_t(size), "Screenshot/%08d%02d%02d%02d.BMP", r.date, r.hour, r.minute, r.second);
}

int64_t SaveScreenshot() {
    const TCanvas* canvas = GetDrawCanvas();
    if (!canvas || !canvas->pData) return 0;
    char name[64];
    ScreenshotName(name, sizeof name);
    const std::string temporary = std::string(name) + ".new";
    const char* folder = MakeMapPath("Screenshot");
    if (folder) mkdir(folder, 0777);  // one level; an existing folder is fine
    // The writer wants rows width x 3 bytes apart.
    const uint8_t* pixels = canvas->pData;
    uint8_t* packed = nullptr;
    // Rows with padding are copied into a tight buffer; otherwise the canvas memory is used
    // directly and packed stays null, which free accepts.
    if (canvas->stride != canvas->width * 3) {
        packed = static_cast<uint8_t*>(std::malloc(size_t(canvas->width) * canvas->height * 3));
        if (!packed) return 0;
        for (int y = 0; y < canvas->height; ++y)
            std::memcpy(packed + size_t(y) * canvas->width * 3, canvas->pData + size_t(y) * size_t(canvas->stride),
                        size_t(canvas->width) * 3);
        pixels = packed;
    }
    const int64_t size = g_SaveBMP(temporary.c_str(), canvas->width, canvas->height, pixels);
    std::free(packed);
    const char* from = MakeMapPath(temporary.c_str());
    // Copied into a string before MakeMapPath is called again, so the source path does not depend
    // on the earlier pointer staying valid.
    const std::string fromPath = from ? from : "";
    const char* to = MakeMapPath(name);
    // The size is returned only when both the write and the rename worked; otherwise the new file
    // is removed.
    if (size > 0 && to && std::rename(fromPath.c_str(), to) == 0) return size;
    if (!fromPath.empty()) unlink(fromPath.c_str());  // a file we made, never a folder
    DebugPrint("SaveScreenshot: '%s' was not written\n", name);
    return 0;
}
