// REC reader throughput on rings of more than 1 GiB, with a consumer thread draining both
// queues, against the shared plain-read baseline of the same files in the same run, warm and
// cold. Two rings: small pictures (many frames a block, where handing frames over costs most)
// and pictures at a recorder's bit rate (2 Mbit/s, about 10 KB a picture). They are kept in
// $BENCH_DIR/reader-ring and $BENCH_DIR/reader-ring-recorder and reused by later runs; a
// ring's name as the argument runs that ring alone.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/BenchSupport.h"
#include "engine/CAudioFrameQueue.h"
#include "engine/CEngineState.h"
#include "engine/CRecFileSource.h"
#include "engine/CVideoFrameQueue.h"
#include "recfixture/RecFixture.h"
#include "recfixture/RecorderLikeStream.h"

namespace {

constexpr int kFiles = 8;
constexpr int kBlocksPerFile = 16384;  // 8 x 16384 x 8224 bytes = 1.08 GB

enum class RingKind { SmallPictures, RecorderBitRate };

struct RingOf {
    RingKind kind;
    const char* folder;
    const char* title;
};

constexpr RingOf kRings[] = {
    {RingKind::SmallPictures, "reader-ring", "small pictures"},
    {RingKind::RecorderBitRate, "reader-ring-recorder", "recorder bit rate"},
};

// Time a thread of this process has run on a CPU and has waited for one, from the
// scheduler's own accounts; a machine busy with other work shows in the waiting time.
struct ThreadTimes {
    double running = 0;
    double waitingForCpu = 0;
};

ThreadTimes TimesOfThread(pid_t tid) {
    ThreadTimes t;
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    unsigned long long runNs = 0, waitNs = 0;
    if (in >> runNs >> waitNs) {
        t.running = static_cast<double>(runNs) / 1e9;
        t.waitingForCpu = static_cast<double>(waitNs) / 1e9;
    }
    return t;
}

std::set<pid_t> ThreadsOfProcess() {
    std::set<pid_t> tids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        tids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    return tids;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::filesystem::path RingFolder(const RingOf& ring) {
    const char* env = std::getenv("BENCH_DIR");
    return std::filesystem::path(env && *env ? env : std::filesystem::temp_directory_path().c_str()) / ring.folder;
}

bool PrepareRing(const RingOf& ring, std::vector<std::string>& paths) {
    const std::filesystem::path folder = RingFolder(ring);
    const std::filesystem::path stamp = folder / "complete";
    paths.clear();
    for (int k = 1; k <= kFiles; ++k) paths.push_back((folder / recfixture::RingMemberName(k, kFiles)).string());
    if (std::filesystem::exists(stamp)) return true;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    recfixture::RecFixtureSpec spec;
    spec.folder = folder.string();
    spec.fileCount = kFiles;
    spec.blocksPerFile = kBlocksPerFile;
    // Wrapped once, so the range starts inside a file as on a card in use.
    spec.recordedBlocks = static_cast<std::int64_t>(kFiles) * kBlocksPerFile + kBlocksPerFile / 3;
    if (ring.kind == RingKind::RecorderBitRate) {
        constexpr int kSeconds = 20;
        std::string error;
        spec.video = recfixture::EncodeRecorderLikeMpeg4(
            {.videoMode = 14, .seconds = kSeconds, .gop = 25, .bitRateKbps = 2000}, &error);
        if (spec.video.empty()) {
            std::fprintf(stderr, "cannot make the stream: %s\n", error.c_str());
            return false;
        }
        spec.videoBlocksPerSecond = static_cast<int>(spec.video.size() / kSeconds / REC_PAYLOAD_SIZE) + 1;
    }
    std::printf("writing a %.2f GB ring in %s ...\n",
                static_cast<double>(kFiles) * kBlocksPerFile * REC_BLOCK_SIZE / 1e9, folder.c_str());
    std::fflush(stdout);
    const recfixture::RecFixtureResult r = recfixture::WriteRecRing(spec);
    if (!r.ok) {
        std::fprintf(stderr, "cannot write the ring: %s\n", r.error.c_str());
        return false;
    }
    std::ofstream(stamp) << "ok\n";
    return true;
}

class CountingSink : public IEngineMessageSink {
public:
    void PostEngineMessage(std::uint32_t, std::uintptr_t, std::intptr_t) override { ++posts; }
    // On a line of its own: the consumer's counters must not share it.
    alignas(64) std::atomic<std::uint64_t> posts{0};
};

// Plays the whole range with sound on, fetching `readAhead` blocks per system call; bytes of
// the range read.
std::uint64_t ReaderRead(const std::string& chosen, std::uint64_t& videoFrames, ThreadTimes& readerThreads,
                         std::int32_t readAhead = RecRing::SEQUENTIAL_READ_BLOCKS) {
    CEngineState state;
    CountingSink sink;
    CVideoFrameQueue video;
    CAudioFrameQueue audio;
    if (!video.Create(0x40000, 100, 0xC0000, true) || !audio.Create(0x4000, 20, 0xA0000, true)) return 0;
    CRecFileSource source(&state);
    source.SetReadAheadBlocks(readAhead);
    state.m_pMessageSink.store(&sink);
    state.AttachComponents(&source, &video, &audio);
    state.m_bSoundOn = true;
    state.SetSourcePath(chosen);

    alignas(64) std::atomic<bool> stop{false};
    alignas(64) std::atomic<std::uint64_t> frames{0};
    std::atomic<pid_t> consumerTid{0};
    const std::set<pid_t> before = ThreadsOfProcess();
    std::thread consumer([&] {
        consumerTid = gettid();
        std::vector<std::uint8_t> pcm(16384);
        FrameDesc target;
        target.data = pcm.data();
        while (!stop.load(std::memory_order_relaxed)) {
            bool any = false;
            // The counts are read without a lock; the queue is locked only when a frame is there.
            while (video.FrameCount() >= 3 && video.PeekReadable() != nullptr) {
                frames.fetch_add(1, std::memory_order_relaxed);
                video.ReleaseRead();
                any = true;
            }
            while (audio.FrameCount() >= 2 && audio.ReadCopy(target, pcm.size())) any = true;
            // A reader hands frames over every few microseconds: giving the core away here would
            // make it wait for the consumer's return from the scheduler each time.
            if (!any) CpuRelax();
        }
    });
    if (!source.Open(&video, &audio)) {
        std::fprintf(stderr, "the reader cannot open the ring: %s\n", source.LastError().c_str());
        stop = true;
        consumer.join();
        return 0;
    }
    while (!state.IsHeld() && source.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool held = state.IsHeld();
    // The reader's threads are the ones the source started: the reader (it rests in its hold
    // until stopped) and the one that fetches the next stretch while it works.
    for (const pid_t tid : ThreadsOfProcess())
        if (!before.contains(tid) && tid != consumerTid.load()) {
            const ThreadTimes t = TimesOfThread(tid);
            readerThreads.running += t.running;
            readerThreads.waitingForCpu += t.waitingForCpu;
        }
    source.Stop();
    stop = true;
    consumer.join();
    videoFrames = frames.load();
    if (!held) std::fprintf(stderr, "the reader ended before the end of the range\n");
    return static_cast<std::uint64_t>(source.RingInfo().totalBlocks) * REC_BLOCK_SIZE;
}

// Runs every comparison on one ring; false when the ring cannot be made or read.
bool RunRing(const RingOf& ring) {
    std::vector<std::string> paths;
    if (!PrepareRing(ring, paths)) return false;
    std::printf("\n== %s (%s) ==\n", ring.title, ring.folder);

    // The reader against the shared baseline (1 MiB aligned reads), warm and cold, each side's
    // CPU the time of its own threads (the reader's: the reader and its background fetch). The
    // reader needs its consumer on another core at the same moment, so a busy machine slows it
    // more than the plain read; the CPU figures show the cost of the work itself.
    std::uint64_t frames = 0;
    bool failed = false;
    auto readerWith = [&](std::int32_t readAhead) {
        bench::Sample sample;
        ThreadTimes readerThreads;
        const auto start = std::chrono::steady_clock::now();
        sample.bytes = static_cast<double>(ReaderRead(paths[0], frames, readerThreads, readAhead));
        sample.seconds = SecondsSince(start);
        sample.cpuSeconds = readerThreads.running;
        if (sample.bytes == 0) failed = true;
        return sample;
    };
    auto reader = [&] { return readerWith(RecRing::SEQUENTIAL_READ_BLOCKS); };
    auto plain = [&] { return bench::PlainRead(paths); };
    const double warm = bench::Compare("REC reader against the plain read", "plain read", "reader", plain, reader,
                                       paths, bench::Cache::Warm);
    const double cold = bench::Compare("REC reader against the plain read", "plain read", "reader", plain, reader,
                                       paths, bench::Cache::Cold);
    bench::PlainRead(paths);
    const bench::Sample small = bench::PlainRead(paths, REC_BLOCK_SIZE);
    std::printf("plain read in 8224-byte reads (warm): %.0f MB/s (%.0f MB per CPU s); %llu video frames a pass\n",
                small.MBps(), small.MBperCpuSecond(), static_cast<unsigned long long>(frames));
    // What fetching many blocks per system call gains the reader by itself.
    const double gain = bench::Compare(
        "REC reader: many blocks per call against one", "block by block", "read-ahead", [&] { return readerWith(1); },
        reader, paths, bench::Cache::Warm);
    std::printf("%s: reader / plain read: warm %.2f (goal at least 0.60), cold %.2f (goal at least 0.95)\n", ring.title,
                warm, cold);
    std::printf("%s: reader with read-ahead / block by block (warm): %.2f\n", ring.title, gain);
    return !failed;
}

}  // namespace

int main(int argc, char** argv) {
    // Options meant for the other benchmarks (scripts/bench.sh passes its arguments to all) are
    // not ring names.
    const std::string only = argc > 1 && argv[1][0] != '-' ? argv[1] : "";
    bool ran = false;
    for (const RingOf& ring : kRings) {
        if (!only.empty() && only != ring.folder) continue;
        ran = true;
        if (!RunRing(ring)) return 1;
    }
    if (!ran) {
        std::fprintf(stderr, "usage: bench_reader [reader-ring | reader-ring-recorder]\n");
        return 2;
    }
    return 0;
}
