#pragma once
// Message and command numbers of the main dialog that no other part of the program defines.
#include "platform/WindowMessages.h"

// The notification-area icon's callback message.
inline constexpr platform::MessageId WM_TRAY_NOTIFY = 0x4C9;

// Ends of the modal run: the Exit button (OK) and the tray menu's "Exit" (Cancel).
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// The source menu of the play button.
inline constexpr int ID_FROM_CARD = 5001;
inline constexpr int ID_FROM_DISK = 5002;

// The dialog's timers.
inline constexpr unsigned TIMER_STATUS = 0;
inline constexpr unsigned TIMER_PLAY_IMAGE = 1;
inline constexpr unsigned TIMER_LAYOUT_GRIDS = 2;
