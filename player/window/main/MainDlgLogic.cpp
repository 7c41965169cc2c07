#include "MainDlgLogic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/EngineValues.h"
#include "engine/PlaySpeedSteps.h"
#include "engine/RecBlock.h"

#ifndef VISTREL_UPDATE_HOST
#define VISTREL_UPDATE_HOST "update.vistrel.example"
#endif

namespace {

bool Matches(double rate, double step) {
    return rate >= step - SPEED_STEP_TOLERANCE && rate <= step + SPEED_STEP_TOLERANCE;
}

std::string Format(const char* format, auto... values) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

}  // namespace

double NextSpeedStep(double rate, std::int32_t videoMode, bool faster) {
    auto steps = videoMode == VIDEO_MODE_NTSC_FIELD ? SPEED_STEPS_NTSC : SPEED_STEPS_PAL;
    std::sort(steps.begin(), steps.end());
    // The step the rate is at (the first match in speed order), else the rate itself.
    double at = rate;
    for (double step : steps)
        if (Matches(rate, step)) {
            at = step;
            break;
        }
    if (faster) {
        for (double step : steps)
            if (step > at && !Matches(at, step)) return step;
    } else {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it)
            if (*it < at && !Matches(at, *it)) return *it;
    }
    return rate;
}

bool IsAtStreamRate(double rate, double streamFps) { return Matches(rate, streamFps); }

std::string BitRateText(std::int32_t bytes) {
    return Format("Bit Rate: %d kbit/s", static_cast<std::int32_t>(static_cast<std::int64_t>(bytes) * 8 / 1024));
}

std::string FrameRateText(std::int32_t frames) { return Format("%d fps", frames); }

std::string SpeedText(double kmh) { return Format("%10.2f Km/Hr", kmh); }

std::string PositionText(double latitude, double longitude) {
    return Format("%3.5f %c %3.5f %c", std::fabs(latitude) + 0.0000001, latitude > 0 ? 'N' : 'S',
                  std::fabs(longitude) + 0.0000001, longitude > 0 ? 'E' : 'W');
}

std::optional<int> SliderPermille(std::int32_t position, std::int32_t total) {
    if (total <= 0) return std::nullopt;
    return static_cast<int>(static_cast<double>(position) / total * 1000 + 0.5);
}

std::optional<std::string> PlaybackEndText(std::int32_t reason) {
    const char* why = nullptr;
    switch (static_cast<ReaderEnd>(reason)) {
    case ReaderEnd::RingUnreadable: why = "no file of the recording can be read any more"; break;
    case ReaderEnd::FileVanished: why = "a file of the recording could not be opened (was the card taken out?)"; break;
    case ReaderEnd::DamagedBeyondReading: why = "the recording is damaged here and cannot be read further"; break;
    default: return std::nullopt;
    }
    return std::string("Playback stopped: ") + why + ".";
}

std::string BuiltInUpdateRecord() {
    return std::string("VistrelDravik") + " " + "1.2" + " " + "http://" VISTREL_UPDATE_HOST "/zol/update/Update.ini";
}
