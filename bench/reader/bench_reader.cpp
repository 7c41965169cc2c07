// REC reader throughput on rings of more than 1 GiB, with a consumer thread draining both
// queues, against the shared plain-read baseline of the same files in the same run, warm and
// cold. Two rings: small pictures (many frames a block, where handing frames over costs most)
// and pictures at a recorder's bit rate (2 Mbit/s, about 10 KB a picture). They are kept in
// $BENCH_DIR/reader-ring and $BENCH_DIR/reader-ring-recorder and reused by later runs; a
// ring's name as the argument runs that ring alone. Beside each ring, the video queue's
// hand-over measured by itself at the ring's frame size: the ceiling of any reader that uses it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

// Drains both queues as fast as frames come, on a thread of its own, as a decoder that never
// waits for a picture's time would.
class Consumer {
public:
    Consumer(CVideoFrameQueue& video, CAudioFrameQueue& audio) : m_video(video), m_audio(audio) {}
    ~Consumer() { Stop(); }
    void Start() {
        m_thread = std::thread([this] {
            m_tid = gettid();
            std::vector<std::uint8_t> pcm(16384);
            FrameDesc target;
            target.data = pcm.data();
            while (!m_stop.load(std::memory_order_relaxed)) {
                bool any = false;
                // The counts are read without a lock; the queue is locked only when a frame is there.
                while (m_video.FrameCount() >= 3 && m_video.PeekReadable() != nullptr) {
                    m_frames.fetch_add(1, std::memory_order_relaxed);
                    m_video.ReleaseRead();
                    any = true;
                }
                while (m_audio.FrameCount() >= 2 && m_audio.ReadCopy(target, pcm.size())) any = true;
                // A reader hands frames over every few microseconds: giving the core away here
                // would make it wait for the consumer's return from the scheduler each time.
                if (!any) CpuRelax();
            }
        });
    }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    pid_t Tid() const { return m_tid.load(); }
    std::uint64_t Frames() const { return m_frames.load(); }

private:
    CVideoFrameQueue& m_video;
    CAudioFrameQueue& m_audio;
    alignas(64) std::atomic<bool> m_stop{false};
    alignas(64) std::atomic<std::uint64_t> m_frames{0};
    std::atomic<pid_t> m_tid{0};
    std::thread m_thread;
};

// The video queue's hand-over by itself: a writer that commits frames of `frameBytes` one after
// another without reading, copying or searching anything, to the consumer above. Frames per
// second of wall time; what no reader using the queue can pass at that frame size.
double HandOverAlone(std::int32_t frameBytes, std::uint64_t frameCount) {
    CVideoFrameQueue video;
    CAudioFrameQueue audio;
    if (!video.Create(0x40000, 100, 0xC0000, true) || !audio.Create(0x4000, 20, 0xA0000, true)) return 0;
    audio.Reset();
    FrameDesc* current = video.Reset();
    Consumer consumer(video, audio);
    consumer.Start();
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; current && i < frameCount; ++i) {
        // The frame's bytes "arrive", and the next frame begins at the last of them.
        current->length += frameBytes;
        const CVideoFrameQueue::FrameBorder border{current->data + current->length - 1, FRAME_PVOP, 0};
        current = video.CommitBorders(&border, 1);
    }
    while (consumer.Frames() + 3 < frameCount && current) CpuRelax();
    const double seconds = SecondsSince(start);
    consumer.Stop();
    return current ? static_cast<double>(consumer.Frames()) / seconds : 0;
}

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

    Consumer consumer(video, audio);
    const std::set<pid_t> before = ThreadsOfProcess();
    consumer.Start();
    if (!source.Open(&video, &audio)) {
        std::fprintf(stderr, "the reader cannot open the ring: %s\n", source.LastError().c_str());
        consumer.Stop();
        return 0;
    }
    while (!state.IsHeld() && source.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool held = state.IsHeld();
    // The reader's threads are the ones the source started: the reader (it rests in its hold
    // until stopped) and the one that fetches the next stretch while it works.
    for (const pid_t tid : ThreadsOfProcess())
        if (!before.contains(tid) && tid != consumer.Tid()) {
            const ThreadTimes t = TimesOfThread(tid);
            readerThreads.running += t.running;
            readerThreads.waitingForCpu += t.waitingForCpu;
        }
    source.Stop();
    consumer.Stop();
    videoFrames = consumer.Frames();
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
    std::vector<double> plainMBps;
    for (int round = 0; round < 3; ++round) plainMBps.push_back(bench::PlainRead(paths).MBps());
    const double warmPlainMBps = bench::Median(plainMBps);
    const bench::Sample small = bench::PlainRead(paths, REC_BLOCK_SIZE);
    std::printf("plain read in 8224-byte reads (warm): %.0f MB/s (%.0f MB per CPU s); %llu video frames a pass\n",
                small.MBps(), small.MBperCpuSecond(), static_cast<unsigned long long>(frames));
    // What fetching many blocks per system call gains the reader by itself.
    const double gain = bench::Compare(
        "REC reader: many blocks per call against one", "block by block", "read-ahead", [&] { return readerWith(1); },
        reader, paths, bench::Cache::Warm);
    // Where the reader's ceiling lies: the hand-over alone at this ring's frames per block.
    // (None when the reader handed over no frame: it failed, and said so.)
    if (frames > 0) {
        const double blocks = static_cast<double>(kFiles) * kBlocksPerFile;
        const double framesPerBlock = static_cast<double>(frames) / blocks;
        const auto frameBytes = static_cast<std::int32_t>(static_cast<double>(REC_PAYLOAD_SIZE) / framesPerBlock);
        std::vector<double> handOver;
        for (int round = 0; round < 5; ++round) handOver.push_back(HandOverAlone(frameBytes, frames / 4));
        const double handOverMedian = bench::Median(handOver);
        const auto [lowest, highest] = std::minmax_element(handOver.begin(), handOver.end());
        const double ceiling = handOverMedian / framesPerBlock * REC_BLOCK_SIZE / 1e6;
        // The rounds spread with where the scheduler puts the two threads: pinned to one pair of
        // processors the hand-over can run steadily at half the rate of another pair.
        std::printf(
            "hand-over alone (frames of %d bytes, %.2f a block): median %.0f frames/s (rounds from %.0f to %.0f), "
            "so a reader that did nothing else would read at most %.0f MB/s, %.2f of the plain read (warm)\n",
            frameBytes, framesPerBlock, handOverMedian, *lowest, *highest, ceiling, ceiling / warmPlainMBps);
    }
    std::printf("%s: reader / plain read: warm %.2f (goal at least 0.60), cold %.2f (goal at least 0.95)\n", ring.title,
                warm, cold);
    std::printf("%s: reader with read-ahead / block by block (warm): %.2f\n", ring.title, gain);
    return !failed;
}

}  // namespace

int main(int argc, char** argv) {
    // An option (a word starting with "-") is not a ring name.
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
