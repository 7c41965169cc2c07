// The segment index and the time seeker on a ring of more than 2 GiB:
// - the full scan (no EVENTIND) against the shared plain-read baseline, warm and cold;
// - the EVENTIND scan of the same ring (its files linked into a folder beside it);
// - LocateTime over times spread across the range: time and block reads per lookup.
// The ring is written once into $BENCH_DIR/segment-ring-2g and reused by later runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/BenchSupport.h"
#include "engine/CRecSegmentIndex.h"
#include "engine/CRecTimeSeeker.h"
#include "rec/EventIndFile.h"
#include "rec/RecRing.h"
#include "recfixture/CachedRing.h"
#include "recfixture/RecFixture.h"

namespace {

constexpr int kFiles = 8;
constexpr int kBlocksPerFile = 32768;  // 8 x 32768 x 8224 bytes = 2.16 GB
constexpr std::int64_t kCapacity = static_cast<std::int64_t>(kFiles) * kBlocksPerFile;
// The second pass has stopped inside file 4.
constexpr std::int64_t kRecorded = kCapacity + 3LL * kBlocksPerFile + 12345;

struct Ring {
    std::string folder;
    std::string eventIndFolder;
    RecRingInfo info;
    std::int64_t bytes = 0;
};

const Ring& TheRing() {
    static const Ring ring = [] {
        recfixture::RecFixtureSpec spec;
        spec.fileCount = kFiles;
        spec.blocksPerFile = kBlocksPerFile;
        spec.recordedBlocks = kRecorded;
        spec.videoBlocksPerSecond = 30;
        // About 33 blocks a second: an event run of 20 seconds every 7 minutes.
        for (int s = 300; s < 12000; s += 420) spec.events.push_back({s, 20});
        std::string error;
        Ring r;
        r.folder = recfixture::WriteRingOnce(spec, "segment-ring-2g", &error);
        if (r.folder.empty()) {
            std::fprintf(stderr, "bench_segments: %s\n", error.c_str());
            std::exit(1);
        }
        RecRing opened;
        if (!opened.OpenRecRing(r.folder + "/" + recfixture::RingMemberName(1, kFiles))) {
            std::fprintf(stderr, "bench_segments: %s\n", opened.LastError().c_str());
            std::exit(1);
        }
        r.info = opened.Info();
        for (const RecFileEntry& f : r.info.files) r.bytes += static_cast<std::int64_t>(f.blockCount) * REC_BLOCK_SIZE;

        // The same files with an EVENTIND beside them, made from what a full scan finds.
        r.eventIndFolder = r.folder + "-eventind";
        ::mkdir(r.eventIndFolder.c_str(), 0755);
        for (int k = 1; k <= kFiles; ++k) {
            const std::string name = recfixture::RingMemberName(k, kFiles);
            ::symlink((r.folder + "/" + name).c_str(), (r.eventIndFolder + "/" + name).c_str());
        }
        CRecSegmentIndex index;
        index.AttachRing(&r.info);
        index.StartScan(0);
        index.WaitForScan();
        std::vector<EventIndEntry> starts;
        const auto segments = index.GetSegments();
        for (std::size_t i = 2; i < segments.size(); ++i)
            starts.push_back({segments[i].startFile, segments[i].startBlock});
        if (!EventIndFile::Write(r.eventIndFolder + "/EVENTIND", starts, &error)) {
            std::fprintf(stderr, "bench_segments: %s\n", error.c_str());
            std::exit(1);
        }
        return r;
    }();
    return ring;
}

void ScanOnce(const RecRingInfo& info, benchmark::State& state, std::size_t& segments, std::uint64_t& blocks) {
    CRecSegmentIndex index;
    index.AttachRing(&info);
    if (!index.StartScan(0)) {
        state.SkipWithError("the scan did not start");
        return;
    }
    index.WaitForScan();
    segments = index.GetSegments().size();
    blocks = index.BlocksRead();
}

// The full scan against the shared plain-read baseline, warm and cold, alternating.
void CompareFullScan() {
    const Ring& ring = TheRing();
    std::vector<std::string> paths;
    for (const RecFileEntry& f : ring.info.files) paths.push_back(f.path);
    std::size_t segments = 0;
    std::uint64_t blocks = 0;
    auto scan = [&] {
        bench::Sample sample;
        CRecSegmentIndex index;
        index.AttachRing(&ring.info);
        const auto started = std::chrono::steady_clock::now();
        if (!index.StartScan(0)) std::exit(1);
        index.WaitForScan();
        sample.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        segments = index.GetSegments().size();
        blocks = index.BlocksRead();
        sample.bytes = static_cast<double>(blocks) * REC_BLOCK_SIZE;
        return sample;
    };
    auto plain = [&] { return bench::PlainRead(paths); };
    const double warm = bench::Compare("Full segment scan against the plain read", "plain read", "full scan", plain,
                                       scan, paths, bench::Cache::Warm);
    const double cold = bench::Compare("Full segment scan against the plain read", "plain read", "full scan", plain,
                                       scan, paths, bench::Cache::Cold);
    std::printf(
        "full scan: %zu segments, %llu blocks read; of the plain read: warm %.2f (goal at least 0.90), cold %.2f "
        "(goal at least 0.95); the scan's CPU is on its own thread and not counted here\n",
        segments, static_cast<unsigned long long>(blocks), warm, cold);
}

void BM_EventIndScan(benchmark::State& state) {
    const Ring& ring = TheRing();
    RecRingInfo info = ring.info;
    for (RecFileEntry& f : info.files) f.path = ring.eventIndFolder + f.path.substr(f.path.rfind('/'));
    std::size_t segments = 0;
    std::uint64_t blocks = 0;
    for (auto _ : state) ScanOnce(info, state, segments, blocks);
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["blocks_read"] = static_cast<double>(blocks);
}
BENCHMARK(BM_EventIndScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LocateTime(benchmark::State& state) {
    const Ring& ring = TheRing();
    CRecTimeSeeker seeker;
    seeker.AttachRing(&ring.info);
    const std::int32_t first = ring.info.range.start.time, last = ring.info.range.end.time;
    std::int64_t lookups = 0;
    std::int32_t step = 0;
    for (auto _ : state) {
        // Times spread over the whole range, a different one every lookup.
        step = (step + 7919) % 10007;
        const std::int32_t t =
            first + static_cast<std::int32_t>(static_cast<std::int64_t>(last - first) * step / 10007);
        std::int32_t file = 0, block = 0;
        if (!seeker.LocateTime(t, file, block)) {
            state.SkipWithError("a time inside the range was not found");
            return;
        }
        benchmark::DoNotOptimize(block);
        ++lookups;
    }
    state.counters["blocks_per_lookup"] = static_cast<double>(seeker.BlocksRead()) / static_cast<double>(lookups);
}
BENCHMARK(BM_LocateTime)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    CompareFullScan();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
