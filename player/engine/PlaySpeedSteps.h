#pragma once
// The playing rates that the faster and slower commands step through, 14 per picture standard.
#include <array>
#include <cstdint>

inline constexpr std::array<double, 14> SPEED_STEPS_NTSC = {1.8, 2.8, 5.6, 7,   13.8, 28,  25,
                                                            30,  50,  60,  100, 120,  200, 240};
inline constexpr std::array<double, 14> SPEED_STEPS_PAL = {1, 2, 4, 5, 10, 20, 25, 30, 50, 60, 100, 120, 200, 240};
// Rates within this many pictures per second of a step (both ends included) count as that step.
inline constexpr double SPEED_STEP_TOLERANCE = 0.2;

// The rate one step faster or slower than `rate` in the table of `videoMode` (NTSC for mode 10,
// PAL otherwise): the rate itself at either end of the table, the first step when `rate`
// matches no step.
double StepPlayRate(double rate, std::int32_t videoMode, bool faster);
