// Opening a ring: how long it takes and how many blocks it reads, with a warm and a cold page
// cache, on a clean ring of more than 2 GiB, a clean ring of many files, a card of 512 small
// files (listed by bisection), a ring with a damaged member, a ring whose recorder clock was
// set back, and a ring whose newest member holds a 160 MB damaged run before its blank tail.
// The rings are written once into $BENCH_DIR and reused by later runs.
// The damaged-run ring is also opened to its first picture (the ring opened, then its range
// read from the start until the bytes of a whole intra-coded picture are in hand): the damaged
// run is read to its end once, so the member costs its damaged blocks and a few dozen reads.
// Rings of a card's size (members of 20,000 blocks, and 64 members of 100) are opened clean and
// with each kind of damage a card shows, laid over them through the read seam: zeroed,
// random and unreadable (EIO) blocks where the searches meet them. Each shape's blocks read and
// open time, warm and cold; its goal line says whether it read each damaged block once at most
// and a few dozen blocks besides.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/BenchSupport.h"
#include "rec/Mpeg4Headers.h"
#include "rec/RecReadSeam.h"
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
    std::vector<recfixture::BlockDamage> blockDamage = {};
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

// Two members of 21000 blocks on a first pass; the newest holds 606 recorded blocks, then
// 19394 damaged ones (160 MB), then its 1000 blank blocks: what a worn card leaves.
constexpr int kRunMemberBlocks = 21000;
constexpr int kRunGoodBlocks = 606;
constexpr int kRunDamagedBlocks = 19394;
std::vector<recfixture::BlockDamage> DamagedRunBlocks() {
    std::vector<recfixture::BlockDamage> damage;
    for (int b = kRunGoodBlocks; b < kRunGoodBlocks + kRunDamagedBlocks; ++b)
        damage.push_back({1, b, recfixture::BlockDamageKind::Garbage});
    return damage;
}
const RingShape kDamagedRun{
    "rec-ring-damaged-run", 2, kRunMemberBlocks, kRunMemberBlocks + kRunGoodBlocks + kRunDamagedBlocks, {}, {},
    DamagedRunBlocks()};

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
    spec.blockDamage = shape.blockDamage;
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

// Opens the ring round after round; the blocks each round read go to *blocksPerRound when given.
void OpenRing(benchmark::State& state, const RingShape& shape, bench::Cache cache,
              std::vector<double>* blocksPerRound = nullptr) {
    const PreparedRing ring = Prepare(shape);
    std::uint64_t blocksRead = 0;
    std::int32_t totalBlocks = 0, fileCount = 0;
    // Warm means what the open reads is in the page cache: a cold round of another shape of the
    // same ring may have dropped it.
    if (cache == bench::Cache::Warm) RecRing().OpenRecRing(ring.chosen);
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
        if (blocksPerRound) blocksPerRound->push_back(static_cast<double>(blocksRead));
        totalBlocks = opened.Info().totalBlocks;
        fileCount = opened.Info().fileCount;
        benchmark::DoNotOptimize(totalBlocks);
    }
    state.counters["blocks_read"] = static_cast<double>(blocksRead);
    state.counters["files_listed"] = static_cast<double>(fileCount);
    state.counters["ring_blocks"] = static_cast<double>(totalBlocks);
}

using Clock = std::chrono::steady_clock;

// Per-round figures of the damaged-run ring, for the goal lines.
std::vector<double> g_runMemberBlocks;
std::vector<double> g_runWarmOpenToPictureMs;

// Reads the range from its start until the bytes of a whole intra-coded picture are in hand;
// false when the range holds none within 4096 blocks.
bool ReadFirstPicture(RecRing& ring) {
    const RecRange range = ring.Info().range;
    if (!ring.OpenRecFileByIndex(range.start.file) || !ring.SeekRecBlock(ring.CurrentFile(), range.start.block))
        return false;
    std::vector<std::uint8_t> video;
    RecBlock block;
    for (int reads = 0; reads < 4096; ++reads) {
        if (!ring.ReadRecBlock(ring.CurrentFile(), block)) {
            if (!ring.OpenRecFileByIndex(REC_FILE_NEXT)) return false;
            continue;
        }
        if (!IsValidRecBlock(block) || block.Type() != REC_BLOCK_VIDEO) continue;
        const auto payload = block.Payload();
        video.insert(video.end(), payload.begin(), payload.end());
        // An intra-coded picture: 00 00 01 B6 with coding type 0, whole once the next start code is in.
        for (std::size_t at = FindStartCode(video, 0); at + 4 < video.size(); at = FindStartCode(video, at + 3)) {
            if (video[at + 3] != MPEG4_VOP || (video[at + 4] >> 6) != 0) continue;
            if (FindStartCode(video, at + 4) < video.size()) return true;
            break;
        }
    }
    return false;
}

// The damaged-run ring opened to its first picture. The other member costs the open one read
// (its first block, while the ring is listed): every other block read is the damaged member's.
void BM_OpenDamagedRunToPicture(benchmark::State& state, bench::Cache cache) {
    const PreparedRing ring = Prepare(kDamagedRun);
    std::uint64_t memberBlocks = 0;
    for (auto _ : state) {
        if (cache == bench::Cache::Cold) {
            state.PauseTiming();
            bench::DropFromCache(ring.paths);
            state.ResumeTiming();
        }
        const auto t0 = Clock::now();
        RecRing opened;
        if (!opened.OpenRecRing(ring.chosen)) {
            state.SkipWithError(opened.LastError().c_str());
            return;
        }
        memberBlocks = opened.BlocksRead() - 1;
        if (!ReadFirstPicture(opened)) {
            state.SkipWithError("no picture at the start of the range");
            return;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        g_runMemberBlocks.push_back(static_cast<double>(memberBlocks));
        if (cache == bench::Cache::Warm) g_runWarmOpenToPictureMs.push_back(ms);
    }
    state.counters["member_blocks_read"] = static_cast<double>(memberBlocks);
}

// A ring of a card's size with damage laid over it through the read seam.
struct SeamDamage {
    int member;
    int first;
    int count;
    RecReadDamage kind;
};
struct DamageShape {
    const char* name;
    const RingShape* ring;
    std::vector<SeamDamage> damage;
};

constexpr int kCard = 20000;
const RingShape kCardFirstPass{"rec-card-first-pass", 2, kCard, kCard + 12000, {}, {}};
const RingShape kCardBorder{"rec-card-ends-at-a-border", 2, kCard, 3 * kCard, {}, {}};
const RingShape kCardWrapped{"rec-card-wrapped-inside", 2, kCard, 2 * kCard + 8000, {}, {}};
const RingShape kCard64{"rec-card-64-files", 64, 100, 6400 + 30 * 100, {}, {}};

std::vector<SeamDamage> ValidStretchesInADamagedRun() {
    std::vector<SeamDamage> damage;
    int at = 2000;
    for (int stretch = 3000; stretch <= 9000; stretch += 1000) {
        damage.push_back({1, at, stretch - at, RecReadDamage::Zeroed});
        at = stretch + 60;
    }
    damage.push_back({1, at, 14000 - at, RecReadDamage::Zeroed});
    return damage;
}

const std::vector<DamageShape>& DamageShapes() {
    static const std::vector<DamageShape> shapes{
        {"card_clean", &kCardFirstPass, {}},
        {"damaged_start_of_the_newest_member",
         &kCardFirstPass,
         {{1, 0, 300, RecReadDamage::Zeroed}, {1, 1300, 10700, RecReadDamage::Zeroed}}},
        {"unreadable_blocks_the_searches_read",
         &kCardFirstPass,
         {{1, 0, 1, RecReadDamage::Unreadable},
          {1, 9999, 1, RecReadDamage::Unreadable},
          {1, 12499, 1, RecReadDamage::Unreadable},
          {1, 14999, 1, RecReadDamage::Unreadable}}},
        {"valid_stretches_in_a_run_to_the_blank_tail", &kCardFirstPass, ValidStretchesInADamagedRun()},
        {"newest_last_block_damaged_at_a_border", &kCardBorder, {{0, kCard - 1, 1, RecReadDamage::BitFlipped}}},
        {"later_half_of_the_newest_member_zeroed", &kCardBorder, {{0, kCard / 2, kCard / 2, RecReadDamage::Zeroed}}},
        {"garbage_over_the_old_data_after_the_turn", &kCardWrapped, {{0, 8000, 12000, RecReadDamage::RandomBytes}}},
        {"damage_where_new_data_meets_old", &kCardWrapped, {{0, 7000, 2500, RecReadDamage::Zeroed}}},
        {"sixty_four_files_newest_last_block_unreadable", &kCard64, {{29, 99, 1, RecReadDamage::Unreadable}}},
    };
    return shapes;
}

// Blocks read by each shape's opens, for the goal lines.
std::vector<std::vector<double>> g_shapeBlocks(32);

void OpenDamaged(benchmark::State& state, std::size_t index, bench::Cache cache) {
    const DamageShape& shape = DamageShapes()[index];
    const PreparedRing ring = Prepare(*shape.ring);
    RecReadSeam seam;
    std::uint64_t damaged = 0;
    for (const SeamDamage& d : shape.damage) {
        seam.Damage(ring.paths[static_cast<std::size_t>(d.member)], d.first, d.count, d.kind);
        damaged += static_cast<std::uint64_t>(d.count);
    }
    const ScopedRecReadSeam installed(seam);
    OpenRing(state, *shape.ring, cache, &g_shapeBlocks[index]);
    state.counters["damaged_blocks"] = static_cast<double>(damaged);
}

void RegisterDamageShapes() {
    for (std::size_t i = 0; i < DamageShapes().size(); ++i) {
        const std::string name = std::string("BM_OpenCard/") + DamageShapes()[i].name;
        benchmark::RegisterBenchmark((name + "/warm").c_str(), OpenDamaged, i, bench::Cache::Warm)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/cold").c_str(), OpenDamaged, i, bench::Cache::Cold)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
}

void PrintDamageShapeGoals() {
    for (std::size_t i = 0; i < DamageShapes().size(); ++i) {
        const std::vector<double>& blocks = g_shapeBlocks[i];
        if (blocks.empty()) continue;
        double damaged = 0;
        for (const SeamDamage& d : DamageShapes()[i].damage) damaged += d.count;
        // Each damaged block read once at most, and a few dozen blocks besides.
        bench::PrintGoal(std::string("open-blocks-") + DamageShapes()[i].name, blocks,
                         *std::max_element(blocks.begin(), blocks.end()) <= damaged + 100, "", 0);
    }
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
BENCHMARK_CAPTURE(BM_OpenDamagedRunToPicture, warm, bench::Cache::Warm)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenDamagedRunToPicture, cold, bench::Cache::Cold)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    RegisterDamageShapes();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintDamageShapeGoals();
    if (!g_runMemberBlocks.empty() || !g_runWarmOpenToPictureMs.empty()) {
        // The damaged run read once to its end, and a few dozen blocks besides.
        const double most = kRunDamagedBlocks + 100;
        bench::PrintGoal(
            "damaged-run-member-blocks", g_runMemberBlocks,
            !g_runMemberBlocks.empty() && *std::max_element(g_runMemberBlocks.begin(), g_runMemberBlocks.end()) <= most,
            "", 0);
        bench::PrintGoal("damaged-run-open-to-picture", g_runWarmOpenToPictureMs,
                         bench::MedianAtMost(g_runWarmOpenToPictureMs, 100), " ms", 1);
    }
    return 0;
}
