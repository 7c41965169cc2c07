/*
 * Turns playback numbers and engine reports into the next speed step, the slider's value and the
 * strings the main window shows. No function keeps state between calls: each works from its
 * arguments, the speed tables and the language table, so the order of calls does not matter.
 * Failure and end reports take the same path: the reason picks a text number, that text goes into
 * a framing sentence, and a line with the place follows when the report names a file.
 */
#include "MainDlgLogic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/EngineValues.h"
#include "engine/PlaySpeedSteps.h"
#include "rec/RecBlock.h"
#include "settings/LanguageTable.h"

#ifndef VISTREL_UPDATE_HOST
// A build may define its own host, but it must be a quoted string literal, because
// BuiltInUpdateRecord joins it to the neighbouring literals at compile time.
#define VISTREL_UPDATE_HOST "update.vistrel.example"
#endif

namespace {

bool Matches(double rate, double step) {
    return rate >= step - SPEED_STEP_TOLERANCE && rate <= step + SPEED_STEP_TOLERANCE;
}

// The language table's texts of opening and of playback's end.
constexpr unsigned kOpenFailed = 401, kOpenNoRecording = 402, kOpenFileMissing = 403, kOpenNoRecordedBlock = 404,
                   kOpenDamagedRange = 405, kOpenUnreadable = 406, kOpenNoStandard = 407, kOpenNothingToPlay = 408,
                   kOpenNoPicture = 409, kOpenNoMemory = 411, kOpenNotStarted = 412, kAtFile = 413, kAtFileBlock = 414;
// QString::arg fills the lowest-numbered marker first, so the markers in each translation must
// follow the order of the .arg calls: kHeldEarly takes position, blocks not played, then file.
constexpr unsigned kPlaybackStopped = 420, kEndUnreadable = 421, kEndFileVanished = 422, kEndDamaged = 423;
constexpr unsigned kHeldEarly = 461, kHeldAtEnd = 462, kPassedOver = 463, kSkippingNote = 464, kOpenStopped = 468;

// Cuts the result at 127 characters. The compiler cannot check the arguments against a format
// passed in this way, so each caller must match them itself.
std::string Format(const char* format, auto... values) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

// "File: <file>, block <n>", or "File: <file>" for a place at no block.
QString PlaceText(const std::string& path, std::int32_t block) {
    // Block 0 is a real place; only a negative number means no block.
    const QString file = QString::fromStdString(path);
    return block >= 0 ? LoadLangString(kAtFileBlock).arg(file).arg(block) : LoadLangString(kAtFile).arg(file);
}

}  // namespace

double NextSpeedStep(double rate, std::int32_t videoMode, bool faster) {
    // This is a copy, so sorting it leaves the shared table in its listed order.
    auto steps = videoMode == VIDEO_MODE_NTSC_FIELD ? SPEED_STEPS_NTSC : SPEED_STEPS_PAL;
    std::sort(steps.begin(), steps.end());
    // The step the rate is at (the first match in speed order), else the rate itself.
    double at = rate;
    for (double step : steps)
        if (Matches(rate, step)) {
            at = step;
            break;
        }
    // With the rate snapped, 24.9 counts as 25, so a faster step moves beyond 25 instead of
    // landing on it.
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
    // Widened before multiplying, since 8 times a count above 268,435,455 would overflow 32 bits.
    // 128000 bytes give 1000 kbit/s.
    return Format("Bit Rate: %d kbit/s", static_cast<std::int32_t>(static_cast<std::int64_t>(bytes) * 8 / 1024));
}

std::string FrameRateText(std::int32_t frames) { return Format("%d fps", frames); }

std::string SpeedText(double kmh) { return Format("%10.2f Km/Hr", kmh); }

std::string PositionText(double latitude, double longitude) {
    // The letter carries the sign, so -33.5 latitude prints as 33.50000 S. Exactly zero reads S or
    // W.
    return Format("%3.5f %c %3.5f %c", std::fabs(latitude) + 0.0000001, latitude > 0 ? 'N' : 'S',
                  std::fabs(longitude) + 0.0000001, longitude > 0 ? 'E' : 'W');
}

std::optional<int> SliderPermille(std::int32_t position, std::int32_t total) {
    if (total <= 0) return std::nullopt;
    // Adding 0.5 before the cut rounds to nearest: 2 of 3 gives 667. Nothing is clamped, so only
    // positions from 0 to total stay within 0 to 1000.
    return static_cast<int>(static_cast<double>(position) / total * 1000 + 0.5);
}

std::string OpenFailureText(const OpenResult& result) {
    // Stands for None and ThreadsNotStarted, and for a value the switch does not list.
    unsigned why = kOpenNotStarted;
    switch (result.failure) {
    case OpenFailure::NoRecordingChosen: why = kOpenNoRecording; break;
    case OpenFailure::FileMissing: why = kOpenFileMissing; break;
    case OpenFailure::NoRecordedBlock: why = kOpenNoRecordedBlock; break;
    case OpenFailure::DamagedRange: why = kOpenDamagedRange; break;
    case OpenFailure::Unreadable: why = kOpenUnreadable; break;
    case OpenFailure::StandardNotChosen: why = kOpenNoStandard; break;
    case OpenFailure::NothingToPlay: why = kOpenNothingToPlay; break;
    case OpenFailure::NoPictureSurface: why = kOpenNoPicture; break;
    case OpenFailure::NoMemory: why = kOpenNoMemory; break;
    case OpenFailure::Stopped: why = kOpenStopped; break;
    case OpenFailure::None:
    case OpenFailure::ThreadsNotStarted: break;
    }
    QString text = LoadLangString(kOpenFailed).arg(LoadLangString(why));
    if (!result.file.empty()) text += QLatin1Char('\n') + PlaceText(result.file, result.block);
    return text.toStdString();
}

std::optional<std::string> PlaybackEndText(ReaderEndReport end) {
    unsigned why = 0;
    QString text;
    // A filled text marks the end as a holding one; otherwise the second switch looks for a
    // stopping reason.
    switch (end.reason) {
    case ReaderEnd::HeldEarly:
        text = LoadLangString(kHeldEarly)
                   .arg(end.position)
                   .arg(static_cast<qlonglong>(end.notPlayed))
                   .arg(QString::fromStdString(end.file));
        break;
    case ReaderEnd::HeldAfterSkipping: text = LoadLangString(kHeldAtEnd).arg(end.position); break;
    default: break;
    }
    if (!text.isEmpty()) {
        // Every stretch stepped over, by file, as the copy names them.
        for (const ReaderLoss& loss : end.unreadable)
            text += QLatin1Char('\n') +
                    LoadLangString(kPassedOver).arg(static_cast<qlonglong>(loss.blocks)).arg(QString::fromStdString(loss.file));
        return text.toStdString();
    }
    switch (end.reason) {
    case ReaderEnd::RingUnreadable: why = kEndUnreadable; break;
    case ReaderEnd::FileVanished: why = kEndFileVanished; break;
    case ReaderEnd::DamagedBeyondReading: why = kEndDamaged; break;
    default: return std::nullopt;
    }
    text = LoadLangString(kPlaybackStopped).arg(end.position).arg(LoadLangString(why));
    if (!end.file.empty()) text += QLatin1Char('\n') + PlaceText(end.file, end.block);
    return text.toStdString();
}

std::string SkippingNote(std::int64_t skipped) {
    if (skipped <= 0) return {};
    return LoadLangString(kSkippingNote).arg(static_cast<qlonglong>(skipped)).toStdString();
}

std::string BuiltInUpdateRecord() {
    return std::string("VistrelDravik") + " " + "1.2" + " " + "http://" VISTREL_UPDATE_HOST "/zol/update/Update.ini";
}
