// rec_open_probe FILE.rec — opens a recording as the engine does on the user-interface thread
// (the REC source's Open, then the time seeker and the segment index take their copies of the
// ring), stops the reader it started and prints "pid <pid>", then "opened <members> <blocks>"
// or "failed <why>" with exit code 1. The test of what opening costs runs it under strace and
// counts how often each ring member is looked at by the main thread (the one of that pid).
#include <unistd.h>

#include <cstdio>

#include "CAudioFrameQueue.h"
#include "CEngineState.h"
#include "CRecFileSource.h"
#include "CRecSegmentIndex.h"
#include "CRecTimeSeeker.h"
#include "CVideoFrameQueue.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rec_open_probe FILE.rec\n");
        return 2;
    }
    std::printf("pid %d\n", static_cast<int>(::getpid()));
    CEngineState engine;
    CVideoFrameQueue video;
    CAudioFrameQueue audio;
    if (!video.Create(0x40000, 100, 0xC0000, true) || !audio.Create(0x4000, 20, 0xA0000, true)) return 2;
    CRecFileSource source(&engine);
    engine.AttachComponents(&source, &video, &audio);
    engine.SetSourcePath(argv[1]);
    const bool opened = source.Open(&video, &audio);
    CRecTimeSeeker seeker(&engine);
    seeker.AttachSource(&source);
    CRecSegmentIndex segments;
    segments.AttachSource(&source);
    source.Stop();
    engine.AttachComponents(nullptr, nullptr, nullptr);
    if (!opened) {
        std::printf("failed %s\n", source.LastError().c_str());
        return 1;
    }
    std::printf("opened %d %d\n", source.RingInfo().fileCount, source.RingInfo().totalBlocks);
    return 0;
}
