#include "CachedRing.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace recfixture {

namespace {

// The parts of a spec that decide the ring's bytes.
std::string Shape(const RecFixtureSpec& spec) {
    std::string shape = std::to_string(spec.fileCount) + " " + std::to_string(spec.blocksPerFile) + " " +
                        std::to_string(spec.recordedBlocks) + " " + std::to_string(spec.startTime) + " " +
                        std::to_string(spec.videoBlocksPerSecond) + " " + spec.extension + " " +
                        std::to_string(spec.writeEventInd) + " " + std::to_string(spec.video.size());
    for (const ModeChange& m : spec.modes) shape += " m" + std::to_string(m.fromSecond) + ":" + std::to_string(m.mode);
    for (const EventRun& e : spec.events)
        shape += " e" + std::to_string(e.fromSecond) + ":" + std::to_string(e.seconds);
    return shape;
}

}  // namespace

std::string WriteRingOnce(RecFixtureSpec spec, const std::string& name, std::string* error) {
    const char* base = std::getenv("BENCH_DIR");
    const std::string root = base && *base ? base : "bench-data";
    const std::string folder = root + "/" + name;
    ::mkdir(root.c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    const std::string marker = folder + "/complete";
    const std::string shape = Shape(spec);
    std::string written;
    std::getline(std::ifstream(marker), written);
    if (written == shape) return folder;

    std::remove(marker.c_str());
    spec.folder = folder;
    const RecFixtureResult result = WriteRecRing(spec);
    if (!result.ok) {
        if (error) *error = result.error;
        return {};
    }
    std::ofstream(marker) << shape << "\n";
    return folder;
}

}  // namespace recfixture
