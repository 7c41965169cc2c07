#pragma once
// Result codes and timer numbers of the main dialog.
#include "platform/WindowMessages.h"

// Ends of the modal run: the Exit button (OK) and the tray menu's "Exit" (Cancel).
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// The dialog's timers.
inline constexpr unsigned TIMER_STATUS = 0;
inline constexpr unsigned TIMER_PLAY_IMAGE = 1;
inline constexpr unsigned TIMER_LAYOUT_GRIDS = 2;
