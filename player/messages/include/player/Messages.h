#pragma once
// Every window message number of the player: the messages the engine, the
// segment scan and the card formatter post or send to the windows. The
// numbers are fixed (WM_USER plus an offset each) and distinct: a window
// tells its messages apart by number alone, so a duplicate would hand one
// thread's message to another's handler. Add a new message here and to the
// list below, which the compiler checks.
//
// Controls report their own state through Qt methods and signals, not
// through messages; posted calls (WindowHandle::PostCall) carry anything
// richer than two integers.
// No Qt in this header.

#include <cstddef>

#include "platform/WindowMessages.h"

// The video thread, to the main dialog.
inline constexpr platform::MessageId WM_DECODER_FRAME_TIME =
    platform::WM_USER + 0x64;  // 0x464: wParam time (s), lParam frame type or 0
inline constexpr platform::MessageId WM_DECODER_PI_RATIO =
    platform::WM_USER + 0x65;  // 0x465: wParam P pictures between I pictures
inline constexpr platform::MessageId WM_DECODER_PICTURE_SIZE =
    platform::WM_USER + 0x67;  // 0x467: wParam width, lParam height (lines)
inline constexpr platform::MessageId WM_DECODER_USER_DATA = platform::WM_USER + 0x68;  // 0x468: wParam and lParam 0

// The reader thread, to the main dialog: wParam block position in the range, lParam total blocks.
inline constexpr platform::MessageId WM_REC_POSITION = platform::WM_USER + 106;
// The reader thread, once, when it ends by itself (not when it is stopped): wParam the ReaderEnd
// reason (player/engine/EngineValues.h), lParam the range position of the last block read.
inline constexpr platform::MessageId WM_REC_PLAYBACK_ENDED = platform::WM_USER + 107;

// The segment scan, to the main dialog while it runs: wParam percent 0..100, lParam 0.
inline constexpr platform::MessageId WM_SCAN_PROGRESS = platform::WM_USER + 108;

// The record-area formatter, to the card format page.
inline constexpr platform::MessageId WM_FORMAT_DONE = platform::WM_USER + 1000;      // wParam: the result
inline constexpr platform::MessageId WM_FORMAT_PROGRESS = platform::WM_USER + 1100;  // wParam: 0..10000

// The video pane to itself: a picture of the display is waiting to be taken (posted by the
// rendering thread, at most one outstanding).
inline constexpr platform::MessageId WM_PANE_FRAME_READY = platform::WM_USER + 0x120;

namespace vistrel::messages {

inline constexpr platform::MessageId kAll[] = {
    WM_DECODER_FRAME_TIME, WM_DECODER_PI_RATIO, WM_DECODER_PICTURE_SIZE, WM_DECODER_USER_DATA, WM_REC_POSITION,
    WM_REC_PLAYBACK_ENDED, WM_SCAN_PROGRESS,    WM_FORMAT_DONE,          WM_FORMAT_PROGRESS,   WM_PANE_FRAME_READY,
};

constexpr bool AllDistinctAndOwn() {
    constexpr std::size_t n = sizeof kAll / sizeof kAll[0];
    for (std::size_t i = 0; i < n; ++i) {
        if (kAll[i] < platform::WM_USER) return false;
        for (std::size_t j = i + 1; j < n; ++j)
            if (kAll[i] == kAll[j]) return false;
    }
    return true;
}

static_assert(AllDistinctAndOwn(), "two of the player's messages share a number, or one lies below WM_USER");

}  // namespace vistrel::messages
