// Opening a ring of more than 2 GiB: how long it takes and how many blocks it reads. The ring
// is written once into $BENCH_DIR/rec-ring-2g and reused by later runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/RecRing.h"
#include "recfixture/CachedRing.h"
#include "recfixture/RecFixture.h"

namespace {

constexpr int kFiles = 8;
constexpr int kBlocksPerFile = 32768;  // 8 x 32768 x 8224 bytes = 2.16 GB
constexpr std::int64_t kCapacity = static_cast<std::int64_t>(kFiles) * kBlocksPerFile;
// The second pass has stopped inside file 4.
constexpr std::int64_t kRecorded = kCapacity + 3LL * kBlocksPerFile + 12345;

// The ring's first file, written when no complete ring of this shape is there yet.
std::string PrepareRing() {
    recfixture::RecFixtureSpec spec;
    spec.fileCount = kFiles;
    spec.blocksPerFile = kBlocksPerFile;
    spec.recordedBlocks = kRecorded;
    spec.videoBlocksPerSecond = 30;
    std::string error;
    const std::string folder = recfixture::WriteRingOnce(spec, "rec-ring-2g", &error);
    if (folder.empty()) {
        std::fprintf(stderr, "bench_rec_ring: %s\n", error.c_str());
        std::exit(1);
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
