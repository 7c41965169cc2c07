/*
 * Keeps a generated ring on disk between runs and writes it again only when its description
 * differs. Under a file lock, the description stored in a marker file is compared with the wanted
 * one, and a match returns the folder at once. Otherwise the marker is removed, the ring written
 * and the marker put back last.
 */
#include "CachedRing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace recfixture {

namespace {

// The parts of a fixture description that decide the ring's bytes.
std::string Shape(const RecFixtureSpec& fixture) {
    // A new fixture field that changes the ring's bytes must be added here, or an old ring would
    // be reused.
    std::string shape = std::to_string(fixture.fileCount) + " " + std::to_string(fixture.blocksPerFile) + " " +
                        std::to_string(fixture.recordedBlocks) + " " + std::to_string(fixture.startTime) + " " +
                        std::to_string(fixture.videoBlocksPerSecond) + " " + fixture.extension + " " +
                        std::to_string(fixture.writeEventInd) + " " + std::to_string(fixture.video.size());
    for (const ModeChange& m : fixture.modes)
        shape += " m" + std::to_string(m.fromSecond) + ":" + std::to_string(m.mode);
    for (const EventRun& e : fixture.events)
        shape += " e" + std::to_string(e.fromSecond) + ":" + std::to_string(e.seconds);
    return shape;
}

}  // namespace

std::string WriteRingOnce(RecFixtureSpec fixture, const std::string& name, std::string* error,
                          const std::string& givenRoot) {
    const char* base = std::getenv("BENCH_DIR");
    // A given root wins, then a non-empty BENCH_DIR, then bench-data under the working directory.
    const std::string root = !givenRoot.empty() ? givenRoot : base && *base ? base : "bench-data";
    const std::string folder = root + "/" + name;
    ::mkdir(root.c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    // Held until the ring is known complete; released when the descriptor closes.
    struct Lock {
        int fd;
        ~Lock() {
            if (fd >= 0) ::close(fd);
        }
    } lock{::open((folder + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)};
    // Waits for another process that holds the lock; its marker is then found below.
    if (lock.fd >= 0) ::flock(lock.fd, LOCK_EX);
    const std::string marker = folder + "/complete";
    const std::string shape = Shape(fixture);
    std::string written;
    // A missing marker leaves the string empty, which cannot equal a shape.
    std::getline(std::ifstream(marker), written);
    if (written == shape) return folder;

    // Removed first, so that an interrupted write leaves no marker and the next run starts over.
    std::remove(marker.c_str());
    fixture.folder = folder;
    const RecFixtureResult result = WriteRecRing(fixture);
    if (!result.ok) {
        if (error) *error = result.error;
        return {};
    }
    std::ofstream(marker) << shape << "\n";
    return folder;
}

}  // namespace recfixture
