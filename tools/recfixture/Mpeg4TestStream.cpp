/*
 * Makes MPEG-4 test video by running ffmpeg through the shell, and locates the start codes in such
 * streams. Finished streams are cached by their options under one lock, which is held during the
 * encode too, so threads asking for the same stream encode it once. The two scanning functions
 * work on bytes alone and share no state with the encoder.
 */
#include "Mpeg4TestStream.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <tuple>

#include "rec/Mpeg4Headers.h"
#include "testsupport/TempDir.h"

namespace recfixture {

// Orders the cache keys. A new option must go into both lists, or sets that differ only there
// would share one stream.
bool Mpeg4StreamOptions::operator<(const Mpeg4StreamOptions& o) const {
    return std::tie(width, height, fps, seconds, gop, quality, mpegQuant, bitRateKbps) <
           std::tie(o.width, o.height, o.fps, o.seconds, o.gop, o.quality, o.mpegQuant, o.bitRateKbps);
}

std::vector<std::uint8_t> EncodeTestMpeg4(const Mpeg4StreamOptions& options, std::string* error) {
    static std::mutex lock;
    static std::map<Mpeg4StreamOptions, std::vector<std::uint8_t>> cache;
    std::lock_guard<std::mutex> guard(lock);
    if (auto it = cache.find(options); it != cache.end()) return it->second;

    testsupport::TempDir temp("vistrel-m4v");
    if (temp.Path().empty()) {
        if (error) *error = "cannot make a temporary folder";
        return {};
    }
    const std::string out = temp.File("test.m4v");
    char rate[160];
    // At 2000 kbit/s this gives a rate and maximum of 2000k with a buffer of 1000k, half a second
    // of video.
    if (options.bitRateKbps > 0)
        std::snprintf(rate, sizeof rate, "-vf noise=alls=12:allf=t -b:v %dk -maxrate %dk -bufsize %dk",
                      options.bitRateKbps, options.bitRateKbps, options.bitRateKbps / 2);
    else
        std::snprintf(rate, sizeof rate, "-q:v %d", options.quality);
    char command[1024];
    std::snprintf(command, sizeof command,
                  "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=%dx%d:rate=%d "
                  "-t %.3f -c:v mpeg4 -bf 0 -g %d %s %s -f m4v '%s'",
                  options.width, options.height, options.fps, options.seconds, options.gop, rate,
                  // One slice per picture: a threaded encode starts slices with resync markers.
                  options.mpegQuant ? "-mpeg_quant 1 -threads 1" : "", out.c_str());
    const int status = std::system(command);
    // system returns a wait status, so the exit code has to be unpacked. A shell that cannot find
    // ffmpeg exits with 127 and fails here too.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (error) *error = std::string("ffmpeg failed: ") + command;
        return {};
    }
    std::ifstream in(out, std::ios::binary);
    std::vector<std::uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (stream.empty()) {
        if (error) *error = "ffmpeg wrote nothing to " + out;
        return {};
    }
    // Only successful streams are stored, so a failed encode is tried again on the next call.
    cache[options] = stream;
    return stream;
}

std::vector<std::size_t> FindStartCodes(const std::vector<std::uint8_t>& stream) {
    std::vector<std::size_t> at;
    // Adding to i instead of subtracting from the size avoids wrapping on streams under two bytes.
    for (std::size_t i = 0; i + 2 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) at.push_back(i);
    return at;
}

std::vector<StreamUnit> SplitIntoUnits(std::span<const std::uint8_t> stream) {
    std::vector<StreamUnit> units;
    std::size_t at = FindStartCode(stream, 0);
    while (at < stream.size()) {
        std::size_t next = FindStartCode(stream, at + 3);
        // Layer headers are joined to the unit before them. With start codes at 10, 14 (a layer
        // header) and 40, the unit has offset 10 and length 30.
        while (next + 3 < stream.size() && stream[next + 3] >= MPEG4_VOL_FIRST && stream[next + 3] <= MPEG4_VOL_LAST)
            next = FindStartCode(stream, next + 3);
        // A stream that ends right after the prefix has no code byte, and 0xFF stands in for it.
        units.push_back({at, next - at, at + 3 < stream.size() ? stream[at + 3] : std::uint8_t{0xFF}});
        at = next;
    }
    return units;
}

}  // namespace recfixture
