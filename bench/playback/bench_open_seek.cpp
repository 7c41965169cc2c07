// bench_open_seek: how long a user waits for a picture on a 2 GiB ring, through the playback
// engine and the product video pane the main window uses:
// - open: from the open command (the engine made, its source set, Open and the segment scan
//   started, as the main window's PlayRecording does) to the first picture the pane takes;
// - seek: from a slider release (SeekToPermille with the slider's position) to the first picture
//   the pane takes whose block time is at the new place.
// Goal: a median under 100 ms each with a warm page cache, printed as "goal open-to-picture:"
// and "goal seek-to-picture:" lines at the end. Beside them, in the same run and alternating
// round by round, the bare work underneath: RecRing::OpenRecRing and the decode of the first key
// frame of the range with CXvidDecoder. Medians over the rounds, with a warm page cache and with
// the ring's files dropped from it. The ring is written once into $BENCH_DIR/open-seek-ring-2g and reused by later runs.
// Unknown arguments are ignored; "--rounds N" sets the rounds per cache state (at least 5).
// "--ui-waits" measures instead how the open treats the interface thread, as the main window
// opens (the engine's Open on a worker, RunWithProgress): for a clean ring and for shapes of
// damage applied through the read seam (unreadable stretches), the time from the open command to
// the first picture and the longest time the interface thread took to serve a call of the call
// gate while that ran (probed every 2 ms). Goal: under 100 ms on every shape.
#include <QApplication>
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/BenchSupport.h"
#include "controls/WorkProgress.h"
#include "platform/CallGate.h"
#include "platform/DispatchingWait.h"
#include "platform/Event.h"
#include "rec/RecReadSeam.h"
#include "common/TimerWindow.h"
#include "engine/CPlaybackEngine.h"
#include "engine/CRecFileSource.h"
#include "engine/CVideoDisplay.h"
#include "engine/CXvidDecoder.h"
#include "engine/EngineHost.h"
#include "engine/FrameDesc.h"
#include "rec/Mpeg4Headers.h"
#include "rec/RecBlock.h"
#include "rec/RecRing.h"
#include "pane/CChildDlg.h"
#include "player/Messages.h"
#include "recfixture/CachedRing.h"
#include "recfixture/RecFixture.h"
#include "recfixture/RecorderLikeStream.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFiles = 8;
constexpr int kBlocksPerFile = 32768;  // 8 x 32768 x 8224 bytes = 2.16 GB
constexpr std::int64_t kCapacity = static_cast<std::int64_t>(kFiles) * kBlocksPerFile;
// A card that has gone round once and stopped inside file 4: the range starts mid-file.
constexpr std::int64_t kRecorded = kCapacity + 3LL * kBlocksPerFile + 12345;
constexpr double kStreamSeconds = 10;
constexpr int kWatchdogMs = 10000;  // a wait that takes longer fails the run
constexpr double kGoalMs = 100;     // median wait for a picture, warm cache

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The block time of the picture the decoder thread decoded last, from the messages it posts to
// the main window around each decode (on the decoder thread). The reader's own frame time runs
// ahead of the pictures: right after a seek it is already at the new place while pictures from
// before the seek may still be shown.
class DecodedTime : public IEngineMessageSink {
public:
    void PostEngineMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        if (message == WM_DECODER_FRAME_TIME && (lParam == FRAME_IVOP || lParam == FRAME_PVOP))
            m_time.store(static_cast<std::int32_t>(wParam));
    }
    std::int32_t Time() const { return m_time.load(); }

private:
    std::atomic<std::int32_t> m_time{0};
};

// The pane's picture hand-over with a look at every picture it takes: a wait ends at the first
// picture whose block time (that of the picture decoded last when the pane takes it) satisfies
// `until`.
class PictureWatch {
public:
    explicit PictureWatch(CChildDlg& pane) : m_pane(pane), m_watchdog([this] { Expire(); }) {}

    void Attach(CPlaybackEngine* engine, const DecodedTime* decoded = nullptr) {
        m_engine = engine;
        m_decoded = decoded;
        if (!engine) {
            m_pane.SetDisplay(nullptr);
            return;
        }
        m_pane.SetFrameSource([this](QImage& frame) {
            if (!m_engine || !m_engine->Display().TakePresentedFrame(frame)) return false;
            const std::int32_t time = m_decoded ? m_decoded->Time() : m_engine->m_frameTime.load();
            if (m_loop && m_until && m_until(time)) {
                m_at = Clock::now();
                m_time = time;
                m_until = nullptr;
                m_loop->quit();
            }
            return true;
        });
    }

    // Runs the interface thread's event loop until a picture satisfies `until`; the clock time
    // and block time of that picture, or nothing when the watchdog ended the wait.
    std::optional<std::pair<Clock::time_point, std::int32_t>> WaitFor(std::function<bool(std::int32_t)> until) {
        QEventLoop loop;
        m_loop = &loop;
        m_until = std::move(until);
        m_expired = false;
        m_watchdog.SetTimer(1, kWatchdogMs);
        loop.exec();
        m_watchdog.KillTimer(1);
        m_loop = nullptr;
        const bool met = !m_until && !m_expired;
        m_until = nullptr;
        if (!met) return std::nullopt;
        return std::make_pair(m_at, m_time);
    }

private:
    void Expire() {
        m_expired = true;
        if (m_loop) m_loop->quit();
    }

    CChildDlg& m_pane;
    CPlaybackEngine* m_engine = nullptr;
    const DecodedTime* m_decoded = nullptr;
    bench::TimerWindow m_watchdog;  // ends a wait that never ends
    QEventLoop* m_loop = nullptr;
    std::function<bool(std::int32_t)> m_until;
    bool m_expired = false;
    Clock::time_point m_at;
    std::int32_t m_time = 0;
};

struct Ring {
    std::string folder;
    std::string chosen;  // the file the user picks
    std::vector<std::string> paths;
    RecRingInfo info;
};

Ring MakeRing() {
    recfixture::RecorderLikeOptions options;
    options.videoMode = VIDEO_MODE_PAL_FIELD;
    options.seconds = kStreamSeconds;
    std::string error;
    const auto planes = recfixture::EncodeRecorderLikeMpeg4(options, &error);
    if (planes.empty()) {
        std::fprintf(stderr, "bench_open_seek: cannot make the stream: %s\n", error.c_str());
        std::exit(1);
    }
    recfixture::RecFixtureSpec spec;
    spec.fileCount = kFiles;
    spec.blocksPerFile = kBlocksPerFile;
    spec.recordedBlocks = kRecorded;
    spec.video = planes;
    // The stream's bytes of one second in each recorded second.
    spec.videoBlocksPerSecond =
        static_cast<int>((planes.size() / kStreamSeconds + REC_PAYLOAD_SIZE - 1) / REC_PAYLOAD_SIZE);
    spec.modes = {recfixture::ModeChange{0, 129}};
    Ring ring;
    std::printf("writing or reusing the 2 GiB ring ...\n");
    std::fflush(stdout);
    ring.folder = recfixture::WriteRingOnce(spec, "open-seek-ring-2g", &error);
    if (ring.folder.empty()) {
        std::fprintf(stderr, "bench_open_seek: %s\n", error.c_str());
        std::exit(1);
    }
    ring.chosen = ring.folder + "/" + recfixture::RingMemberName(1, kFiles);
    RecRing opened;
    if (!opened.OpenRecRing(ring.chosen)) {
        std::fprintf(stderr, "bench_open_seek: %s\n", opened.LastError().c_str());
        std::exit(1);
    }
    ring.info = opened.Info();
    for (const RecFileEntry& f : ring.info.files) ring.paths.push_back(f.path);
    return ring;
}

// The bare work: the ring opened, the video bytes read from the start of its range until they
// hold a whole intra-coded plane, and that plane decoded behind the table header of the
// recording's standard. Milliseconds, or a negative value on failure.
struct BareResult {
    double ms = -1;
    double cpuMs = 0;
    std::uint64_t blocksRead = 0;
};

BareResult BareOpenAndDecode(const std::string& chosen) {
    BareResult result;
    const double cpu0 = bench::ThreadCpuSeconds();
    const auto t0 = Clock::now();
    RecRing ring;
    if (!ring.OpenRecRing(chosen)) return result;
    const RecRange range = ring.Info().range;
    if (!ring.OpenRecFileByIndex(range.start.file) || !ring.SeekRecBlock(ring.CurrentFile(), range.start.block))
        return result;
    std::vector<std::uint8_t> video;
    int videoMode = -1;
    std::size_t keyStart = 0, keyEnd = 0;
    RecBlock block;
    for (int reads = 0; reads < 4096 && keyEnd == 0; ++reads) {
        if (!ring.ReadRecBlock(ring.CurrentFile(), block)) {
            if (!ring.OpenRecFileByIndex(REC_FILE_NEXT)) return result;
            continue;
        }
        if (!IsValidRecBlock(block)) continue;
        if (videoMode < 0) {
            const RecStandard standard = RecStandardFromMode(block.Mode());
            if (standard == RecStandard::Pal) videoMode = VIDEO_MODE_PAL_FIELD;
            if (standard == RecStandard::Ntsc) videoMode = VIDEO_MODE_NTSC_FIELD;
        }
        if (block.Type() != REC_BLOCK_VIDEO) continue;
        const auto payload = block.Payload();
        video.insert(video.end(), payload.begin(), payload.end());
        // An intra-coded plane: 00 00 01 B6 with vop_coding_type 0, up to the next start code.
        for (std::size_t at = FindStartCode(video, 0); at + 4 < video.size(); at = FindStartCode(video, at + 3)) {
            if (video[at + 3] != MPEG4_VOP || (video[at + 4] >> 6) != 0) continue;
            const std::size_t next = FindStartCode(video, at + 4);
            if (next < video.size()) {
                keyStart = at;
                keyEnd = next;
            }
            break;
        }
    }
    if (keyEnd == 0 || videoMode < 0) return result;
    result.blocksRead = ring.BlocksRead();

    if (!XvidEnsureInitialised()) return result;
    const VolHeader& header = VOL_HEADER_TABLE[static_cast<std::size_t>(videoMode)];
    std::vector<std::uint8_t> input(header.begin(), header.end());
    input.insert(input.end(), video.begin() + static_cast<std::ptrdiff_t>(keyStart),
                 video.begin() + static_cast<std::ptrdiff_t>(keyEnd));
    CXvidDecoder decoder;
    if (!decoder.Create()) return result;
    std::vector<std::uint8_t> picture;
    int stride = 0;
    bool decoded = false;
    for (std::size_t at = 0; at < input.size() && !decoded;) {
        XvidDecodeStats stats;
        const int used = decoder.Decode(input.data() + at, static_cast<int>(input.size() - at),
                                        picture.empty() ? nullptr : picture.data(), stride, &stats);
        if (used <= 0) break;
        at += static_cast<std::size_t>(used);
        if (stats.type == XVID_OUTPUT_VOL) {
            stride = (stats.width + 15) / 16 * 16;
            picture.assign(
                static_cast<std::size_t>(stride) * static_cast<std::size_t>((stats.height + 15) / 16 * 16) * 3 / 2, 0);
        }
        decoded = stats.type == XVID_OUTPUT_I && !picture.empty();
    }
    if (!decoded) return result;
    result.ms = Ms(Clock::now() - t0);
    result.cpuMs = (bench::ThreadCpuSeconds() - cpu0) * 1000;
    return result;
}

struct EngineResult {
    double openMs = -1;
    double openCallMs = -1;  // of openMs: until the engine's Open returned
    double seekMs = -1;
    std::int32_t landedOffset = 0;  // seconds from the seek's target to the first picture there
};

// One recording played the way the main window plays it: open, a few pictures, a slider release
// at `permille`, the first picture there, stop.
EngineResult OpenAndSeek(const Ring& ring, CChildDlg& pane, PictureWatch& watch, int permille) {
    EngineResult result;
    DecodedTime decoded;  // outlives the engine that posts to it
    const auto t0 = Clock::now();
    auto engine = std::make_unique<CPlaybackEngine>(&pane);
    engine->SetMainWindow(&decoded, nullptr);
    watch.Attach(engine.get(), &decoded);
    engine->SetSourcePath(ring.chosen);
    const bool opened = engine->Open(SOURCE_REC_FILE).Ok();
    result.openCallMs = Ms(Clock::now() - t0);
    engine->CreateRecHelpers(SOURCE_REC_FILE);
    if (opened) {
        if (const auto first = watch.WaitFor([](std::int32_t) { return true; })) {
            result.openMs = Ms(first->first - t0);
            // Playing for a few pictures before the user drops the slider.
            int seen = 0;
            watch.WaitFor([&seen](std::int32_t) { return ++seen >= 5; });
            const std::int32_t start = ring.info.range.start.time, end = ring.info.range.end.time;
            // Slider position p goes to (p - 1) thousandths of the range; the recording is
            // uniform, so its time is as far into the time range. A picture within one slider
            // step (and a few seconds for the next key frame) is at the new place.
            const std::int32_t target =
                start + static_cast<std::int32_t>(static_cast<std::int64_t>(end - start) * (permille - 1) / 1000);
            const std::int32_t tolerance = (end - start) / 1000 + 3;
            const auto t1 = Clock::now();
            engine->SeekToPermille(permille);
            if (const auto there = watch.WaitFor(
                    [&](std::int32_t time) { return time >= target - tolerance && time <= target + tolerance; })) {
                result.seekMs = Ms(there->first - t1);
                result.landedOffset = there->second - target;
            }
        }
    }
    engine->Close();
    watch.Attach(nullptr);
    engine.reset();
    return result;
}

// One open as the main window makes it, with the interface thread probed through the call gate.
struct UiWaitResult {
    double pictureMs = -1;
    double longestWaitMs = 0;
    std::uint64_t blocksRead = 0;
    std::string failure;
};

UiWaitResult OpenOnWorkerProbed(const Ring& ring, CChildDlg& pane, PictureWatch& watch) {
    UiWaitResult result;
    std::atomic<bool> probing{true};
    std::atomic<std::int64_t> longestNs{0};
    platform::Event probeDone(platform::Event::ResetMode::Manual, false);
    std::thread probe([&] {
        while (probing.load()) {
            const auto t = Clock::now();
            platform::RunOnUiThread([] {});
            const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count();
            if (ns > longestNs.load()) longestNs.store(ns);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        probeDone.Set();
    });
    DecodedTime decoded;
    const auto t0 = Clock::now();
    auto engine = std::make_unique<CPlaybackEngine>(&pane);
    engine->SetMainWindow(&decoded, nullptr);
    watch.Attach(engine.get(), &decoded);
    engine->SetSourcePath(ring.chosen);
    OpenResult opened;
    RunWithProgress(&pane, {"Opening the recording", "Blocks read from the card: %1", "Stop"},
                    [&](WorkControl& control) {
                        engine->SetOpenWatch([&control](const RecOpenProgress& progress) {
                            control.SetProgress(progress.blocksRead, progress.estimate);
                            return !control.StopRequested();
                        });
                        opened = engine->Open(SOURCE_REC_FILE);
                    });
    engine->CreateRecHelpers(SOURCE_REC_FILE);
    if (opened) {
        if (const auto first = watch.WaitFor([](std::int32_t) { return true; }))
            result.pictureMs = Ms(first->first - t0);
        else
            result.failure = "no picture";
    } else {
        result.failure = opened.Text();
    }
    probing.store(false);
    // The probe may be in a gate call: it is served while this waits.
    platform::DispatchingWait(probeDone);
    probe.join();
    result.longestWaitMs = static_cast<double>(longestNs.load()) / 1e6;
    if (const auto* source = dynamic_cast<const CRecFileSource*>(engine->Source())) result.blocksRead = source->BlocksRead();
    engine->Close();
    watch.Attach(nullptr);
    engine.reset();
    return result;
}

int RunUiWaits(const Ring& ring, CChildDlg& pane, PictureWatch& watch, int rounds) {
    struct Shape {
        const char* name;
        std::function<void(RecReadSeam&)> damage;
    };
    const RecPosition start = ring.info.range.start, end = ring.info.range.end;
    const auto path = [&](std::int32_t file) { return ring.info.files[static_cast<std::size_t>(file)].path; };
    const std::vector<Shape> shapes = {
        {"clean", [](RecReadSeam&) {}},
        {"20000 unreadable blocks from the range start",
         [&](RecReadSeam& seam) { seam.Damage(path(start.file), start.block, 20000, RecReadDamage::Unreadable); }},
        {"the newest file unreadable from 300 blocks before the range end",
         [&](RecReadSeam& seam) {
             seam.Damage(path(end.file), std::max(0, end.block - 300), 301, RecReadDamage::Unreadable);
         }},
        {"every 100th block of the start file unreadable",
         [&](RecReadSeam& seam) {
             for (std::int32_t b = start.block; b < kBlocksPerFile; b += 100)
                 seam.Damage(path(start.file), b, 1, RecReadDamage::Unreadable);
         }},
    };
    bool met = true;
    std::vector<double> longestPerShape;
    std::printf("the open as the main window makes it (on a worker), warm cache, %d rounds per shape:\n", rounds);
    for (const Shape& shape : shapes) {
        RecReadSeam seam;
        shape.damage(seam);
        ScopedRecReadSeam installed(seam);
        std::vector<double> picture, waits;
        std::string failure;
        std::uint64_t blocks = 0;
        for (int round = 0; round < rounds; ++round) {
            const UiWaitResult r = OpenOnWorkerProbed(ring, pane, watch);
            waits.push_back(r.longestWaitMs);
            if (r.pictureMs >= 0) picture.push_back(r.pictureMs);
            if (!r.failure.empty()) failure = r.failure;
            blocks = r.blocksRead;
        }
        const double longest = *std::max_element(waits.begin(), waits.end());
        met = met && longest < kGoalMs;
        longestPerShape.push_back(longest);
        std::printf("  %-62s first picture median %7.1f ms, longest interface-thread wait %6.1f ms, %llu blocks "
                    "read%s%s\n",
                    shape.name, picture.empty() ? -1.0 : bench::Median(picture), longest,
                    static_cast<unsigned long long>(blocks), failure.empty() ? "" : "; ", failure.c_str());
    }
    // Met when the longest wait of every shape is under the goal (the figures are per shape).
    bench::PrintGoal("open-interface-wait", longestPerShape, met, " ms", 1);
    return met ? 0 : 1;
}

void Report(const char* what, const std::vector<double>& values, const char* goal) {
    if (values.empty()) {
        std::printf("  %-44s no round succeeded\n", what);
        return;
    }
    std::printf("  %-44s median %7.1f ms (from %.1f to %.1f over %zu rounds)%s\n", what, bench::Median(values),
                *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()),
                values.size(), goal);
}

// One goal line: the median in milliseconds with the lowest and highest round; met when the
// median is under kGoalMs.
void Goal(const char* name, const std::vector<double>& values) {
    bench::PrintGoal(name, values, !values.empty() && bench::Median(values) < kGoalMs, " ms", 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER")) qputenv("SDL_AUDIODRIVER", "dummy");
    int rounds = 5;
    bool uiWaits = false;
    for (int i = 1; i < argc; ++i) {
        if (i + 1 < argc && std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(5, std::atoi(argv[i + 1]));
        uiWaits = uiWaits || std::strcmp(argv[i], "--ui-waits") == 0;
    }
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    const Ring ring = MakeRing();
    std::printf("ring: %d files, %d blocks in the range (%.2f GB), %d recorded seconds\n", ring.info.fileCount,
                ring.info.totalBlocks, static_cast<double>(ring.info.totalBlocks) * REC_BLOCK_SIZE / 1e9,
                ring.info.range.end.time - ring.info.range.start.time + 1);

    CChildDlg pane;
    pane.show();
    PictureWatch watch(pane);
    if (uiWaits) {
        BareOpenAndDecode(ring.chosen);  // a warm cache
        return RunUiWaits(ring, pane, watch, rounds);
    }
    const int permilles[] = {250, 750, 500, 900, 150, 650, 400, 850, 100, 600};
    bool failed = false;
    std::vector<double> warmOpen, warmSeek;  // the goals are taken with a warm cache
    for (const bench::Cache cache : {bench::Cache::Warm, bench::Cache::Cold}) {
        auto prepare = [&] {
            if (cache == bench::Cache::Warm) {
                BareOpenAndDecode(ring.chosen);  // the pages the open touches
            } else {
                bench::DropFromCache(ring.paths);
            }
        };
        std::vector<double> open, openCall, seek, bare, bareCpu;
        std::printf("%s cache, %d rounds, engine and bare work alternating:\n", bench::CacheName(cache), rounds);
        for (int round = 0; round < rounds; ++round) {
            const int permille = permilles[round % std::size(permilles)];
            EngineResult e;
            BareResult b;
            // The side that goes first changes every round.
            for (int side = 0; side < 2; ++side) {
                prepare();
                if ((side == 0) == (round % 2 == 0))
                    e = OpenAndSeek(ring, pane, watch, permille);
                else
                    b = BareOpenAndDecode(ring.chosen);
            }
            std::printf(
                "  round %d: open to first picture %.1f ms (Open returned at %.1f ms), seek to %d/1000 to first "
                "picture there %.1f ms "
                "(%+d s from the target); bare OpenRecRing + key-frame decode %.1f ms (%.1f ms CPU, %llu "
                "blocks read)\n",
                round + 1, e.openMs, e.openCallMs, permille, e.seekMs, e.landedOffset, b.ms, b.cpuMs,
                static_cast<unsigned long long>(b.blocksRead));
            if (e.openMs >= 0) {
                open.push_back(e.openMs);
                openCall.push_back(e.openCallMs);
            }
            if (e.seekMs >= 0) seek.push_back(e.seekMs);
            if (b.ms >= 0) {
                bare.push_back(b.ms);
                bareCpu.push_back(b.cpuMs);
            }
            failed = failed || e.openMs < 0 || e.seekMs < 0 || b.ms < 0;
        }
        std::printf("%s cache, medians:\n", bench::CacheName(cache));
        Report("open command to first picture on screen", open, cache == bench::Cache::Warm ? " (goal < 100 ms)" : "");
        Report("  of which until the engine's Open returned", openCall, "");
        Report("slider release to first picture there", seek, cache == bench::Cache::Warm ? " (goal < 100 ms)" : "");
        Report("bare OpenRecRing + one key-frame decode", bare, "");
        Report("  of which CPU of the calling thread", bareCpu, "");
        if (cache == bench::Cache::Warm) {
            warmOpen = open;
            warmSeek = seek;
        }
    }
    Goal("open-to-picture", warmOpen);
    Goal("seek-to-picture", warmSeek);
    if (failed)
        std::printf(
            "some rounds failed (a negative figure above): no picture within %d ms, or the bare "
            "open or decode failed\n",
            kWatchdogMs);
    return failed ? 1 : 0;
}
