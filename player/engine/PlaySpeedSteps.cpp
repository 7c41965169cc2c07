#include "PlaySpeedSteps.h"

#include "rec/RecBlock.h"

double StepPlayRate(double rate, std::int32_t videoMode, bool faster) {
    const auto& steps = videoMode == VIDEO_MODE_NTSC_FIELD ? SPEED_STEPS_NTSC : SPEED_STEPS_PAL;
    // The NTSC table is not sorted (28 comes before 25): the first matching step counts.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (rate < steps[i] - SPEED_STEP_TOLERANCE || rate > steps[i] + SPEED_STEP_TOLERANCE) continue;
        if (faster) return i + 1 < steps.size() ? steps[i + 1] : rate;
        return i > 0 ? steps[i - 1] : rate;
    }
    return steps[0];
}
