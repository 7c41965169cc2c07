// Opening a ring: how long it takes and how many blocks it reads, with a warm and a cold page
// cache, on a clean ring of more than 2 GiB, a clean ring of many files, a card of 512 small
// files (listed by bisection), a ring with a damaged member and a ring whose recorder clock was
// set back. The rings are written once into $BENCH_DIR and reused by later runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/BenchSupport.h"
#include "rec/RecRing.h"
#include "recfixture/CachedRing.h"
#include "recfixture/RecFixture.h"

namespace {

struct RingShape {
    const char* name;
    int files;
    int blocksPerFile;
    std::int64_t recorded;
    std::vector<recfixture::FileDamage> fileDamage;
    std::vector<recfixture::ClockJump> jumps;
};

// 8 x 32768 x 8224 bytes = 2.16 GB; the second pass has stopped inside file 4.
const RingShape kClean{"rec-ring-2g", 8, 32768, 8LL * 32768 + 3LL * 32768 + 12345, {}, {}};
// A card of many smaller files, wrapped inside file 50.
const RingShape kManyFiles{"rec-ring-many-files", 96, 1024, 96LL * 1024 + 49LL * 1024 + 500, {}, {}};
// A card of 512 small files, wrapped inside file 201.
const RingShape kSmallFiles{"rec-ring-512-files", 512, 64, 512LL * 64 + 200LL * 64 + 20, {}, {}};
// File 3 holds random bytes (8192 blocks of them).
const RingShape kDamaged{"rec-ring-damaged-member",
                         8,
                         8192,
                         8LL * 8192 + 3LL * 8192 + 2000,
                         {{2, recfixture::FileDamageKind::RandomBytes, 8192LL * 8224}},
                         {}};
// The clock set back 40 s in the new data of the file being overwritten.
const RingShape kClockBack{"rec-ring-clock-set-back",      8,  8192,
                           8LL * 8192 + 3LL * 8192 + 6000, {}, {{2800, -40, false}}};

struct PreparedRing {
    std::string chosen;
    std::vector<std::string> paths;
};

PreparedRing Prepare(const RingShape& shape) {
    recfixture::RecFixtureSpec spec;
    spec.fileCount = shape.files;
    spec.blocksPerFile = shape.blocksPerFile;
    spec.recordedBlocks = shape.recorded;
    spec.videoBlocksPerSecond = 30;
    spec.fileDamage = shape.fileDamage;
    spec.clockJumps = shape.jumps;
    std::string error;
    const std::string folder = recfixture::WriteRingOnce(spec, shape.name, &error);
    if (folder.empty()) {
        std::fprintf(stderr, "bench_rec_ring: %s\n", error.c_str());
        std::exit(1);
    }
    PreparedRing ring;
    for (int k = 1; k <= shape.files; ++k)
        ring.paths.push_back(folder + "/" + recfixture::RingMemberName(k, shape.files));
    ring.chosen = ring.paths.front();
    return ring;
}

void OpenRing(benchmark::State& state, const RingShape& shape, bench::Cache cache) {
    const PreparedRing ring = Prepare(shape);
    std::uint64_t blocksRead = 0;
    std::int32_t totalBlocks = 0, fileCount = 0;
    for (auto _ : state) {
        if (cache == bench::Cache::Cold) {
            state.PauseTiming();
            bench::DropFromCache(ring.paths);
            state.ResumeTiming();
        }
        RecRing opened;
        if (!opened.OpenRecRing(ring.chosen)) {
            state.SkipWithError(opened.LastError().c_str());
            return;
        }
        blocksRead = opened.BlocksRead();
        totalBlocks = opened.Info().totalBlocks;
        fileCount = opened.Info().fileCount;
        benchmark::DoNotOptimize(totalBlocks);
    }
    state.counters["blocks_read"] = static_cast<double>(blocksRead);
    state.counters["files_listed"] = static_cast<double>(fileCount);
    state.counters["ring_blocks"] = static_cast<double>(totalBlocks);
}

void BM_OpenCleanRing(benchmark::State& s, bench::Cache c) { OpenRing(s, kClean, c); }
void BM_OpenManyFiles(benchmark::State& s, bench::Cache c) { OpenRing(s, kManyFiles, c); }
void BM_OpenSmallFiles(benchmark::State& s, bench::Cache c) { OpenRing(s, kSmallFiles, c); }
void BM_OpenDamagedMember(benchmark::State& s, bench::Cache c) { OpenRing(s, kDamaged, c); }
void BM_OpenClockSetBack(benchmark::State& s, bench::Cache c) { OpenRing(s, kClockBack, c); }

BENCHMARK_CAPTURE(BM_OpenCleanRing, warm, bench::Cache::Warm)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenCleanRing, cold, bench::Cache::Cold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_OpenManyFiles, warm, bench::Cache::Warm)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenManyFiles, cold, bench::Cache::Cold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_OpenSmallFiles, warm, bench::Cache::Warm)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenSmallFiles, cold, bench::Cache::Cold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_OpenDamagedMember, warm, bench::Cache::Warm)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenDamagedMember, cold, bench::Cache::Cold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_OpenClockSetBack, warm, bench::Cache::Warm)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenClockSetBack, cold, bench::Cache::Cold)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
