#pragma once
// The streams of a media file as ffprobe reports them (every frame counted): one key=value map
// per stream, in file order, with ffprobe's own keys ("codec_type", "nb_read_frames", ...).
// Empty when ffprobe fails or finds no stream. Tests check written files only through it.
#include <cstddef>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/RunCommand.h"

namespace testsupport {

inline std::vector<std::map<std::string, std::string>> ProbeStreams(const std::string& file) {
    std::vector<std::map<std::string, std::string>> streams;
    std::string out;
    if (RunCommand("ffprobe -v error -count_frames -show_streams -of flat " + Quote(file), out) != 0) return streams;
    std::istringstream lines(out);
    std::string line;
    const std::string prefix = "streams.stream.";
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        const std::size_t dot = line.find('.', prefix.size());
        const std::size_t eq = line.find('=', dot);
        if (dot == std::string::npos || eq == std::string::npos) continue;
        const std::size_t index = std::stoul(line.substr(prefix.size(), dot - prefix.size()));
        if (streams.size() <= index) streams.resize(index + 1);
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        streams[index][line.substr(dot + 1, eq - dot - 1)] = value;
    }
    return streams;
}

}  // namespace testsupport
