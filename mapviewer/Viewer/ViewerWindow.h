// The viewer window's own operations: the start-up and tear-down chains, the
// window procedure, and the state tests look at. One viewer per process; every
// call is on the user-interface thread.
#pragma once

#include <cstdint>

#include "Canvas.h"
#include "GISViewerFrame.h"

// Window message numbers the window procedure understands.
enum : uint32_t {
    VIEWER_WM_DESTROY = 0x0002,
    VIEWER_WM_PAINT = 0x000F,
    VIEWER_WM_KEYDOWN = 0x0100,
    VIEWER_WM_LBUTTONUP = 0x0202,
};
enum : uint32_t { VIEWER_VK_ESCAPE = 0x1B, VIEWER_VK_P = 0x50, VIEWER_VK_F1 = 0x70 };

// The client area of the 800 x 600 window (frame and caption taken off).
enum { VIEWER_CLIENT_WIDTH = 794, VIEWER_CLIENT_HEIGHT = 572 };

// A rectangle of the screen in pixels.
struct ViewerArea {
    int left, top, width, height;
};
// Where the viewer's 800 x 600 outer frame opens: its left edge at half the screen's width and
// its top where it is centred vertically, moved inside the available area (the screen without
// the desktop's panels) wherever it would reach beyond it. Gives the frame's top-left corner.
void ViewerOpenPosition(const ViewerArea& screen, const ViewerArea& available, int* left, int* top);

// How far the start-up chain came.
enum class ViewerStage { NoWindow, NoBackBuffer, BadMapFolder, NoFileList, DamagedMap, Ready };

// wParam of WM_VEHICLE_RECORD is the address of a copy that lives for the call.
intptr_t ViewerWndProc(uint32_t message, uintptr_t wParam, intptr_t lParam);
ViewerStage GetViewerStage();
// Why the start-up chain stopped; empty once it completed.
const char* GetViewerStartupError();
// The logo image loaded at start-up, or null.
const TImage* GetViewerLogo();
// Loads a logo file of the map folder: a TImage whose file holds at least the
// pixels its header states. Null for an empty name, a missing, short or unreadable
// file.
TImage* LoadLogo(const char* name);
