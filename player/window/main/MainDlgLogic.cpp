#include "MainDlgLogic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "PlaySpeedSteps.h"
#include "RecBlock.h"

#ifndef VISTREL_UPDATE_HOST
#define VISTREL_UPDATE_HOST "update.vistrel.example"
#endif

namespace {

bool Matches(double rate, double step)
{
    return rate >= step - SPEED_STEP_TOLERANCE && rate <= step + SPEED_STEP_TOLERANCE;
}

std::string Format(const char* format, auto... values)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

} // namespace

double NextSpeedStep(double rate, std::int32_t videoMode, bool faster)
{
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

bool IsAtStreamRate(double rate, double streamFps)
{
    return Matches(rate, streamFps);
}

std::string BitRateText(std::int32_t bytes)
{
    return Format("Bit Rate: %d kbit/s", static_cast<std::int32_t>(static_cast<std::int64_t>(bytes) * 8 / 1024));
}

std::string FrameRateText(std::int32_t frames)
{
    return Format("%d fps", frames);
}

std::string SpeedText(double kmh)
{
    return Format("%10.2f Km/Hr", kmh);
}

std::string PositionText(double latitude, double longitude)
{
    return Format("%3.5f %c %3.5f %c", std::fabs(latitude) + 0.0000001, latitude > 0 ? 'N' : 'S',
                  std::fabs(longitude) + 0.0000001, longitude > 0 ? 'E' : 'W');
}

std::optional<int> SliderPermille(std::int32_t position, std::int32_t total)
{
    if (total <= 0) return std::nullopt;
    return static_cast<int>(static_cast<double>(position) / total * 1000 + 0.5);
}

std::string BuiltInUpdateRecord()
{
    return std::string("VistrelDravik") + " " + "1.2" + " " + "http://" VISTREL_UPDATE_HOST "/zol/update/Update.ini";
}

std::vector<std::string> SplitUpdateRecord(const std::string& record)
{
    std::vector<std::string> parts;
    if (record.empty()) return parts;
    std::vector<char> buffer(2 * record.size() + 1, '\0');
    std::copy(record.begin(), record.end(), buffer.begin());
    constexpr std::size_t kLimit = 128;
    const std::size_t limit = std::min(kLimit, buffer.size());
    std::size_t start = 0;
    for (std::size_t i = 0; i < limit; ++i) {
        if (buffer[i] == ' ') {
            parts.emplace_back(&buffer[start], &buffer[i]);
            start = ++i;
            // The character after a blank is tested for the end only.
            if (i >= limit) break;
            if (buffer[i] == '\0') {
                parts.emplace_back(&buffer[start], &buffer[i]);
                break;
            }
            continue;
        }
        if (buffer[i] == '\0') {
            parts.emplace_back(&buffer[start], &buffer[i]);
            break;
        }
    }
    return parts;
}

std::optional<UpdateAddress> ParseUpdateAddress(const std::string& address)
{
    const auto schemeEnd = address.find("://");
    if (schemeEnd == std::string::npos) return std::nullopt;
    std::string scheme = address.substr(0, schemeEnd);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    UpdateAddress result;
    if (scheme == "https")
        result.secure = true;
    else if (scheme != "http")
        return std::nullopt;
    const std::string rest = address.substr(schemeEnd + 3);
    const auto slash = rest.find('/');
    std::string hostPort = rest.substr(0, slash);
    result.object = slash == std::string::npos ? "/" : rest.substr(slash);
    result.port = result.secure ? 443 : 80;
    if (const auto colon = hostPort.rfind(':'); colon != std::string::npos) {
        const std::string port = hostPort.substr(colon + 1);
        hostPort.resize(colon);
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return std::nullopt;
        const long value = std::strtol(port.c_str(), nullptr, 10);
        if (value < 1 || value > 65535) return std::nullopt;
        result.port = static_cast<std::uint16_t>(value);
    }
    if (hostPort.empty() || hostPort.find_first_of(" @?#") != std::string::npos) return std::nullopt;
    result.server = hostPort;
    return result;
}
