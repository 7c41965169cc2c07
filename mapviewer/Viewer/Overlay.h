// What lies over the map in every frame: the vehicle arrow, the pan pad and zoom
// bar at the left edge, the date and time and the position and speed at the right
// edge, and the logo at the bottom left; the clicks on the pad and the bar; the
// screenshot of the last frame. Single-threaded (the viewer window's thread).
#pragma once

#include <cstdint>

#include "Canvas.h"
#include "View.h"

enum {
    CONTROL_ZOOM_IN = 0,
    CONTROL_ZOOM_OUT = 1,
    CONTROL_PAN_WEST = 2,
    CONTROL_PAN_NORTH = 3,
    CONTROL_PAN_EAST = 4,
    CONTROL_PAN_SOUTH = 5,
    CONTROL_PAN_CENTRE = 6,
    CONTROL_BOXES = 7,
    LOGO_ALPHA = 96,
};

constexpr TColor OVERLAY_ORANGE = 246 | 143 << 8 | 4 << 16;
constexpr TColor DATE_BOX_COLOR = 255 | 137 << 8 | 1 << 16;
constexpr TColor PAD_COLOR = 99 | 142 << 8 | 206 << 16;
constexpr TColor ARROW_RIGHT_HALF = 0 | 71 << 8 | 123 << 16;
constexpr TColor ARROW_LEFT_HALF = 3 | 150 << 8 | 255 << 16;
constexpr TColor ARROW_SPINE = 0 | 96 << 8 | 165 << 16;

// Inclusive canvas rectangle of a control.
struct TControlBox {
    int left;
    int top;
    int right;
    int bottom;
};

// Zoom bar geometry for a canvas height: bar length L and tick step.
struct TZoomBarGeometry {
    int length;
    int step;
};
TZoomBarGeometry ZoomBarGeometry(int height);

// The overlay pass of every frame (DrawView's overlay hook).
void DrawOverlay(TCanvas* canvas, const TViewParam& view);
void DrawVehicleArrow(TCanvas* canvas, const TViewParam& view);
void DrawPanPad(TCanvas* canvas);
void DrawZoomBar(TCanvas* canvas);
void DrawDateTime(TCanvas* canvas);
void DrawPositionText(TCanvas* canvas);
void DrawLogo(TCanvas* canvas);

void SetControlBox(int index, int left, int top, int right, int bottom);
TControlBox GetControlBox(int index);
// Zeroes the boxes and puts the stored arrow position back to (-1, -1).
void ResetOverlay();
int HitTestControl(int x, int y);
void OnControlClick(int index);
void PanView(int index);
void RotatePoint(int x, int y, int angle, int* outX, int* outY);
// Whole degrees the arrow is turned by for a heading; 0 for a heading that is not
// a finite number.
int ArrowAngle(float heading);
// The arrow's world position of the frame drawn last.
TPoint GetArrowPosition();

// The texts of the overlay for the current record.
void FormatDateTime(char* buffer, int size);
void FormatPosition(char* buffer, int size);

// The logo drawn at the bottom left (null: none); the overlay does not own it.
void SetLogoImage(const TImage* logo);

// The screenshot's map-folder name for the current record ("Screenshot/" ...).
void ScreenshotName(char* buffer, int size);
// Writes the last frame as a 24-bit BMP under the screenshot name: first to a new
// file beside it, then renamed into place, so a failed write leaves an earlier
// screenshot as it was. The file size, or 0 when it was not written (reported in
// the diagnostics).
int64_t SaveScreenshot();
