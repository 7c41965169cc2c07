#pragma once
// Message numbers and parameter types of the program's window messages.
// The numbers of the program's own messages are fixed: other code and saved
// habits of the program rely on them, so each is WM_USER plus its offset.
// No Qt in this header.

#include <cstdint>

namespace platform {

using MessageId = std::uint32_t;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// A tick of a window's numbered timer; wParam is the timer's number.
inline constexpr MessageId WM_TIMER = 0x0113;
// First number of the program's own messages.
inline constexpr MessageId WM_USER = 0x0400;

}  // namespace platform
