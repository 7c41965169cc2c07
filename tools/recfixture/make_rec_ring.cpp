// make_rec_ring: writes a ring of REC files for trying the player by hand and prints what a
// correct reader must find in it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "NmeaTestLines.h"
#include "RecFixture.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: make_rec_ring --out FOLDER [--files N] [--blocks-per-file N] [--recorded N]\n"
                 "       [--start-time UTC] [--video-blocks-per-second N] [--mode SECOND:CODE]...\n"
                 "       [--event SECOND:SECONDS]... [--clock-jump SECOND:DELTA]... [--nmea FILE]\n"
                 "       [--eventind]\n"
                 "--recorded is the number of blocks the recorder wrote; more than files x blocks wraps.\n");
}

// True only when both numbers are there: "20:113" gives a = 20 and b = 113, while "20" or "20:"
// gives false. Text after the second number is ignored.
bool Pair(const char* text, long long& a, long long& b) { return std::sscanf(text, "%lld:%lld", &a, &b) == 2; }

}  // namespace

// Turns the arguments into a fixture spec, has WriteRecRing write the ring and prints the values
// it returns. The exit code is 2 for a wrong command line, 1 when the folder or the ring cannot be
// written and 0 otherwise.
int main(int argc, char** argv) {
    recfixture::RecFixtureSpec spec;
    bool modesGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long long a = 0, b = 0;
        // The one option without a value: it is handled before the check for a missing value, so
        // it may stand last and does not swallow the next argument.
        if (arg == "--eventind") {
            spec.writeEventInd = true;
            continue;
        }
        if (!value) {
            Usage();
            return 2;
        }
        ++i;
        if (arg == "--out")
            spec.folder = value;
        else if (arg == "--files")
            spec.fileCount = std::atoi(value);
        else if (arg == "--blocks-per-file")
            spec.blocksPerFile = std::atoi(value);
        else if (arg == "--recorded")
            spec.recordedBlocks = std::atoll(value);
        else if (arg == "--start-time")
            spec.startTime = static_cast<std::int32_t>(std::atoll(value));
        else if (arg == "--video-blocks-per-second")
            spec.videoBlocksPerSecond = std::atoi(value);
        else if (arg == "--nmea")
            spec.nmeaLines = recfixture::LoadNmeaLines(value);
        else if (arg == "--mode" && Pair(value, a, b)) {
            // The first --mode drops the modes the spec starts with and later ones add to the
            // list, so the given modes replace the preset ones as a whole.
            if (!modesGiven) spec.modes.clear();
            modesGiven = true;
            spec.modes.push_back({a, static_cast<std::uint32_t>(b)});
        } else if (arg == "--event" && Pair(value, a, b))
            spec.events.push_back({a, b});
        else if (arg == "--clock-jump" && Pair(value, a, b))
            spec.clockJumps.push_back({a, static_cast<std::int32_t>(b), false});
        else {
            // An unknown option ends here, and so does a pair option whose value Pair cannot read,
            // such as --event 22.
            Usage();
            return 2;
        }
    }
    if (spec.folder.empty()) {
        Usage();
        return 2;
    }
    // A count of 0 stands for half the ring: 4 files of 60 blocks give 120, so nothing wraps. The
    // cast comes before the product, which is therefore computed in 64 bits.
    if (spec.recordedBlocks == 0)
        spec.recordedBlocks = static_cast<std::int64_t>(spec.fileCount) * spec.blocksPerFile / 2;

    // The sample command names a card's Records folder on a fresh machine: make what is missing.
    std::error_code made;
    // A folder that is already there leaves the error code clear, so only a real failure stops the
    // run.
    std::filesystem::create_directories(spec.folder, made);
    if (made) {
        std::fprintf(stderr, "make_rec_ring: cannot make %s: %s\n", spec.folder.c_str(), made.message().c_str());
        return 1;
    }
    const recfixture::RecFixtureResult r = recfixture::WriteRecRing(spec);
    if (!r.ok) {
        std::fprintf(stderr, "make_rec_ring: %s\n", r.error.c_str());
        return 1;
    }
    // The figures below are what the writer expects, not the outcome of reading the files back.
    const RecRingInfo& info = r.expected;
    std::printf("files %d, blocks from start to end %d\n", info.fileCount, info.totalBlocks);
    for (const RecFileEntry& e : info.files)
        std::printf("  %s first time %d, %d blocks\n", e.path.c_str(), e.firstTime, e.blockCount);
    std::printf("start file %d block %d time %d\n", info.range.start.file, info.range.start.block,
                info.range.start.time);
    std::printf("end   file %d block %d time %d\n", info.range.end.file, info.range.end.block, info.range.end.time);
    std::printf("video %lld, audio %lld, text %lld blocks; %d start codes split across blocks\n",
                static_cast<long long>(r.videoBlocks), static_cast<long long>(r.audioBlocks),
                static_cast<long long>(r.textBlocks), r.straddledStartCodes);
    if (!r.eventIndPath.empty()) std::printf("wrote %s\n", r.eventIndPath.c_str());
    return 0;
}
