// Opening a ring of more than 2 GiB: how long it takes and how many blocks it reads. The ring
// is written once into $BENCH_DIR/rec-ring-2g and reused by later runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "RecFixture.h"
#include "RecRing.h"

namespace {

constexpr int kFiles = 8;
constexpr int kBlocksPerFile = 32768;  // 8 x 32768 x 8224 bytes = 2.16 GB
constexpr std::int64_t kCapacity = static_cast<std::int64_t>(kFiles) * kBlocksPerFile;
// The second pass has stopped inside file 4.
constexpr std::int64_t kRecorded = kCapacity + 3LL * kBlocksPerFile + 12345;

std::string RingFolder() {
    const char* base = std::getenv("BENCH_DIR");
    std::string folder = std::string(base && *base ? base : "bench-data") + "/rec-ring-2g";
    ::mkdir(std::string(base && *base ? base : "bench-data").c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    return folder;
}

// The ring's first file, written when no complete ring of this shape is there yet.
std::string PrepareRing() {
    const std::string folder = RingFolder();
    const std::string marker = folder + "/complete";
    const std::string shape = std::to_string(kFiles) + " " + std::to_string(kBlocksPerFile) + " " + std::to_string(kRecorded);
    std::string written;
    std::getline(std::ifstream(marker), written);
    if (written != shape) {
        std::remove(marker.c_str());
        recfixture::RecFixtureSpec spec;
        spec.folder = folder;
        spec.fileCount = kFiles;
        spec.blocksPerFile = kBlocksPerFile;
        spec.recordedBlocks = kRecorded;
        spec.videoBlocksPerSecond = 30;
        const recfixture::RecFixtureResult r = recfixture::WriteRecRing(spec);
        if (!r.ok) {
            std::fprintf(stderr, "bench_rec_ring: %s\n", r.error.c_str());
            std::exit(1);
        }
        std::ofstream(marker) << shape << "\n";
    }
    return folder + "/" + recfixture::RingMemberName(1, kFiles);
}

void BM_OpenRecRing(benchmark::State& state) {
    static const std::string chosen = PrepareRing();
    std::uint64_t blocksRead = 0;
    std::int32_t totalBlocks = 0;
    for (auto _ : state) {
        RecRing ring;
        if (!ring.OpenRecRing(chosen)) {
            state.SkipWithError(ring.LastError().c_str());
            return;
        }
        blocksRead = ring.BlocksRead();
        totalBlocks = ring.Info().totalBlocks;
        benchmark::DoNotOptimize(totalBlocks);
    }
    state.counters["blocks_read"] = static_cast<double>(blocksRead);
    state.counters["ring_blocks"] = static_cast<double>(totalBlocks);
    state.counters["ring_GiB"] = static_cast<double>(kCapacity) * REC_BLOCK_SIZE / (1024.0 * 1024.0 * 1024.0);
}
BENCHMARK(BM_OpenRecRing)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
