/*
 * Checks a single step up or down in playback rate against a table of cases, each giving a
 * starting rate, a video mode, a direction and the rate that must come back.
 */
#include <gtest/gtest.h>

#include <string>

#include "PlaySpeedSteps.h"
#include "rec/RecBlock.h"

namespace {

struct StepCase {
    // Becomes the test's name suffix, so it must be unique and hold no dot or space, hence 1Point8
    // for 1.8.
    std::string name;
    double rate;
    int videoMode;
    bool faster;
    double expected;
};

// GoogleTest finds this by argument-dependent lookup, so a failure prints the case's name, not its
// raw bytes.
void PrintTo(const StepCase& row, std::ostream* os) { *os << row.name; }

class PlaySpeedStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(PlaySpeedStep, NextRate) {
    const StepCase& c = GetParam();
    EXPECT_DOUBLE_EQ(StepPlayRate(c.rate, c.videoMode, c.faster), c.expected);
}

// A rate up to 0.2 off a step counts as that step: 25.2 goes up to 30, but 25.21 matches none and
// gives 1, whichever direction is asked. NTSC steps follow list order, not size, so faster from 28
// gives 25.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlaySpeedStep,
    ::testing::Values(StepCase{"PalFasterFrom25", 25, VIDEO_MODE_PAL_FIELD, true, 30},
                      StepCase{"PalSlowerFrom25", 25, VIDEO_MODE_PAL_FIELD, false, 20},
                      StepCase{"PalFasterAtTheTopStays", 240, VIDEO_MODE_PAL_FIELD, true, 240},
                      StepCase{"PalSlowerAtTheBottomStays", 1, VIDEO_MODE_PAL_FIELD, false, 1},
                      StepCase{"WithinToleranceCountsAsTheStep", 25.2, VIDEO_MODE_PAL_FIELD, true, 30},
                      StepCase{"JustOutsideToleranceMatchesNoStep", 25.21, VIDEO_MODE_PAL_FIELD, true, 1},
                      StepCase{"NoMatchingStepGoesToTheFirstEvenSlower", 33, VIDEO_MODE_PAL_FIELD, false, 1},
                      StepCase{"NtscUnsortedFasterFrom28Is25", 28, VIDEO_MODE_NTSC_FIELD, true, 25},
                      StepCase{"NtscSlowerFrom25Is28", 25, VIDEO_MODE_NTSC_FIELD, false, 28},
                      StepCase{"NtscFasterFrom30", 30, VIDEO_MODE_NTSC_FIELD, true, 50},
                      StepCase{"NtscNoMatchGoesTo1Point8", 1, VIDEO_MODE_NTSC_FIELD, true, 1.8},
                      StepCase{"OtherModesUsePal", 4, 3, true, 5}),
    [](const auto& info) { return info.param.name; });

}  // namespace
