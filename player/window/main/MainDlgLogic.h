#pragma once
// The main dialog's arithmetic and texts, apart from any window so that tables can test them:
// the speed steps, the status texts of the one-second timer, the slider's per mille, and the
// built-in update record with its address.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The rate one step faster or slower than `rate` in the table of `videoMode` (NTSC for mode 10,
// PAL otherwise). A rate matches a step within 0.2 pictures per second, both ends included.
// The NTSC table lists 28 before 25; stepping goes to the next rate in the button's direction,
// so "Fast forward" never slows playback and "Slow motion" never speeds it up. At either end
// the rate stays; a rate that matches no step goes to the nearest step in the direction (and
// stays when there is none).
double NextSpeedStep(double rate, std::int32_t videoMode, bool faster);

// Whether the sound may be switched: the playing rate is the stream's rate (within 0.2).
bool IsAtStreamRate(double rate, double streamFps);

// "Bit Rate: %d kbit/s" of the bytes of one second (bytes * 8 / 1024, cut towards zero).
std::string BitRateText(std::int32_t bytes);
// "%d fps".
std::string FrameRateText(std::int32_t frames);
// "%10.2f Km/Hr".
std::string SpeedText(double kmh);
// "%3.5f N %3.5f E" and the other hemispheres: latitude above 0 is N (else S), longitude above
// 0 is E (else W); each printed as its absolute value plus 1e-7.
std::string PositionText(double latitude, double longitude);
// The slider's per mille of a reader position; nothing when the total is 0 or less (the slider
// then stays where it is).
std::optional<int> SliderPermille(std::int32_t position, std::int32_t total);

// The update record compiled into the program: key, version and address joined by one blank.
std::string BuiltInUpdateRecord();
// Splits an update record the way the program always has: at each blank, where the character
// after a blank is not itself taken as a separator (two blanks in a row leave the second at the
// start of the next part), looking at no more than the first 128 characters (a text without
// its end in them loses its last part).
std::vector<std::string> SplitUpdateRecord(const std::string& record);

struct UpdateAddress {
    bool secure = false;  // https
    std::string server;
    std::string object;   // starts with "/"
    std::uint16_t port = 0;
};
// "http://host[:port]/object" or https; any other scheme, a missing host or a bad port gives
// nothing.
std::optional<UpdateAddress> ParseUpdateAddress(const std::string& address);
