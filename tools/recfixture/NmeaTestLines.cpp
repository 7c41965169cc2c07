#include "NmeaTestLines.h"

#include <cstdio>
#include <ctime>
#include <fstream>

namespace recfixture {

std::uint8_t NmeaChecksum(std::string_view body) {
    std::uint8_t x = 0;
    for (char c : body) x ^= static_cast<std::uint8_t>(c);
    return x;
}

std::string NmeaSentence(std::string_view body) {
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", NmeaChecksum(body));
    std::string sentence;
    sentence.reserve(body.size() + 4);
    sentence += '$';
    sentence.append(body.data(), body.size());
    sentence += tail;
    return sentence;
}

std::string MakeRmcSentence(std::int64_t utcSeconds) {
    const std::time_t t = static_cast<std::time_t>(utcSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // Along the main road of the sample map (`mapfolder sample`, 23.047 N from 120.01 E to 120.09 E),
    // so that a sample recording can be followed in the map viewer: from 120.04 E, where the map
    // has more around the road, east at 0.0001 degrees a second (19.91 knots at that latitude),
    // back at 120.04 E every 500 seconds.
    const long step = static_cast<long>(utcSeconds % 500);
    const double lonMinutes = 2.4 + step * 0.006;
    char body[128];
    std::snprintf(body, sizeof body, "GPRMC,%02d%02d%02d.000,A,2302.8200,N,120%07.4f,E,19.91,90.00,%02d%02d%02d,,,A",
                  tm.tm_hour, tm.tm_min, tm.tm_sec, lonMinutes, tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100);
    return NmeaSentence(body);
}

std::vector<std::string> LoadNmeaLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

bool HasValidNmeaChecksum(std::string_view sentence) {
    const std::size_t star = sentence.rfind('*');
    if (sentence.size() < 4 || sentence[0] != '$' || star == std::string_view::npos || star + 3 != sentence.size())
        return false;
    unsigned value = 0;
    if (std::sscanf(std::string(sentence.substr(star + 1)).c_str(), "%2X", &value) != 1) return false;
    return value == NmeaChecksum(sentence.substr(1, star - 1));
}

}  // namespace recfixture
