#pragma once
// NMEA 0183 lines for fixture recordings: real sentences from files, or RMC sentences made
// for a given time, each with a correct checksum.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace recfixture {

// XOR of the characters between '$' and '*' (the body passed without either).
std::uint8_t NmeaChecksum(std::string_view body);
// "$" + body + "*" + two upper-case hex digits.
std::string NmeaSentence(std::string_view body);
// An RMC sentence with a valid fix at the given UTC time; the position moves with it along the
// main road of the sample map (`mapfolder sample`).
std::string MakeRmcSentence(std::int64_t utcSeconds);
// The sentences of a file, one a line, without line ends; empty when it cannot be read.
std::vector<std::string> LoadNmeaLines(const std::string& path);
// True when the sentence has the form $...*HH with HH its checksum.
bool HasValidNmeaChecksum(std::string_view sentence);

}  // namespace recfixture
