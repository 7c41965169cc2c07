// bench_engine: processor time of playback when the playback engine plays a 720 x 288 PAL
// recording at a recorder's bit rate (2000 kbit/s) at its own rate into the product's video
// pane (picture, sound on through SDL's dummy driver unless SDL_AUDIODRIVER says otherwise),
// beside ffmpeg producing the same output from the same video paced to real time, in the same
// run: `ffmpeg -re -threads 1 -filter_threads 1 -i STREAM -vf scale=W:H -pix_fmt bgra -f null -`.
// Both at pane sizes 720 x 576 and 1280 x 1024. The sides take turns round by round; medians of
// the processor time per second played and the spread of the per-round ratio are printed with
// the load average. Goals: the engine at most 1.0 times paced ffmpeg at both sizes, and under
// 5 % of one core. Unknown arguments are ignored; "--rounds N" (at least 5) and "--seconds S"
// (recorded seconds, default 10) change the run. The ring is written to $BENCH_DIR (or /tmp).
#include <QApplication>
#include <QEventLoop>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/BenchSupport.h"
#include "common/TimerWindow.h"
#include "engine/CPlaybackEngine.h"
#include "engine/CRecFileSource.h"
#include "pane/CChildDlg.h"
#include "recfixture/RecFixture.h"
#include "recfixture/RecorderLikeStream.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

constexpr int kFps = 25;
constexpr int kBitRateKbps = 2000;

struct PlayRound {
    double cpu = 0, wall = 0;
    int pictures = 0, recordedSeconds = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER")) qputenv("SDL_AUDIODRIVER", "dummy");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    int rounds = 5, seconds = 10;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(5, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(2, std::atoi(argv[i + 1]));
    }

    const char* benchDir = std::getenv("BENCH_DIR");
    const std::string base = benchDir && *benchDir ? benchDir : "/tmp";
    const std::string folder = base + "/bench_engine_ring";
    std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str());

    recfixture::RecorderLikeOptions options;
    options.videoMode = VIDEO_MODE_PAL_FIELD;
    options.seconds = seconds;
    options.bitRateKbps = kBitRateKbps;
    std::string error;
    const auto planes = recfixture::EncodeRecorderLikeMpeg4(options, &error);
    if (planes.empty()) {
        std::fprintf(stderr, "bench_engine: cannot make the stream: %s\n", error.c_str());
        return 1;
    }
    // The recording: the stream's bytes of one second in each recorded second.
    recfixture::RecFixtureSpec spec;
    spec.folder = folder;
    spec.fileCount = 2;
    spec.video = planes;
    spec.videoBlocksPerSecond = static_cast<int>((planes.size() / seconds + REC_PAYLOAD_SIZE - 1) / REC_PAYLOAD_SIZE);
    spec.recordedBlocks = static_cast<std::int64_t>(spec.videoBlocksPerSecond + 3) * seconds;
    spec.blocksPerFile = static_cast<int>(spec.recordedBlocks);
    spec.modes = {recfixture::ModeChange{0, 129}};
    const recfixture::RecFixtureResult ring = recfixture::WriteRecRing(spec);
    if (!ring.ok) {
        std::fprintf(stderr, "bench_engine: %s\n", ring.error.c_str());
        return 1;
    }

    // ffmpeg's input: the encoder's stream before its plane headers were rewritten for the
    // player's table header (ffmpeg does not take that header's NEWPRED); the macroblock data is
    // the same.
    const auto source = recfixture::EncodeRecorderLikeSource(options, &error);
    const std::string streamPath = folder + "/stream.m4v";
    {
        std::ofstream out(streamPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(source.data()), static_cast<std::streamsize>(source.size()));
    }

    // The engine plays the whole range at its rate into a pane of the given size.
    auto play = [&](int paneWidth, int paneHeight) {
        PlayRound r;
        CChildDlg pane;
        pane.resize(paneWidth, paneHeight);
        CPlaybackEngine engine(&pane);
        pane.SetDisplay(&engine.Display());
        pane.show();
        engine.m_bSoundOn = true;
        engine.SetSourcePath(ring.paths.front());
        const double cpu0 = CpuSeconds(RUSAGE_SELF);
        const auto t0 = Clock::now();
        if (!engine.Open(SOURCE_REC_FILE)) {
            std::fprintf(stderr, "bench_engine: the engine cannot open the ring\n");
            return r;
        }
        const std::int32_t firstTime = engine.m_frameTime.load();
        std::int32_t lastTime = firstTime;
        // The user-interface thread sleeps in its event loop, as the player's does; a timer
        // looks at the engine now and then (polling here would be counted as the engine's cost).
        QEventLoop loop;
        bench::TimerWindow look([&] {
            lastTime = std::max(lastTime, engine.m_frameTime.load());
            if (engine.IsHeld() || !engine.IsRunning()) loop.quit();
        });
        look.SetTimer(1, 100);
        loop.exec();
        look.KillTimer(1);
        r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
        r.cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
        // Pictures decoded and shown (the pane also takes the refreshes of the on-screen text).
        r.pictures = engine.m_nDecodedFrames.load();
        r.recordedSeconds = lastTime - spec.startTime + 1;
        engine.Close();
        pane.SetDisplay(nullptr);
        return r;
    };
    auto ffmpeg = [&](int paneWidth, int paneHeight) {
        const std::string command = "ffmpeg -v error -nostdin -re -threads 1 -filter_threads 1 -f m4v -i '" +
                                    streamPath + "' -vf scale=" + std::to_string(paneWidth) + ":" +
                                    std::to_string(paneHeight) + " -pix_fmt bgra -f null - </dev/null";
        const double child0 = CpuSeconds(RUSAGE_CHILDREN);
        const auto t0 = Clock::now();
        const int rc = std::system(command.c_str());
        PlayRound r;
        r.cpu = CpuSeconds(RUSAGE_CHILDREN) - child0;
        r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
        r.pictures = rc == 0 ? seconds * kFps : 0;
        return r;
    };

    for (const auto& [paneWidth, paneHeight] : {std::pair{720, 576}, std::pair{1280, 1024}}) {
        std::vector<double> engineShare, ffmpegShare, ratio;
        const std::string loadBefore = bench::Uptime();
        for (int round = 0; round < rounds; ++round) {
            const PlayRound e = play(paneWidth, paneHeight);
            const PlayRound f = ffmpeg(paneWidth, paneHeight);
            if (e.pictures == 0 || f.pictures == 0) {
                std::fprintf(stderr, "bench_engine: a side played nothing\n");
                return 1;
            }
            // Processor time per second of video: per picture decoded and shown, 25 a second.
            engineShare.push_back(100.0 * e.cpu * kFps / e.pictures);
            ffmpegShare.push_back(100.0 * f.cpu / seconds);
            ratio.push_back(engineShare.back() / ffmpegShare.back());
            std::printf(
                "  %dx%d round %d: engine %d pictures of %d s in %.2f s, %.2f %% of one core; paced ffmpeg "
                "%.2f %% (%.2f s); ratio %.2f\n",
                paneWidth, paneHeight, round + 1, e.pictures, e.recordedSeconds, e.wall, engineShare.back(),
                ffmpegShare.back(), f.wall, ratio.back());
        }
        const double median = bench::Median(ratio);
        const bool met = median <= 1.0;
        std::printf("pane %dx%d, %d rounds (load before: %s; after: %s)\n", paneWidth, paneHeight, rounds,
                    loadBefore.c_str(), bench::Uptime().c_str());
        std::printf("  engine: median %.2f %% of one core per second played (earlier goal < 5 %%: %s)\n",
                    bench::Median(engineShare), bench::Median(engineShare) < 5 ? "MET" : "NOT MET");
        std::printf("  paced ffmpeg same output (scale=%d:%d, bgra): median %.2f %%\n", paneWidth, paneHeight,
                    bench::Median(ffmpegShare));
        std::printf("  ratio engine / paced ffmpeg: median %.2f (lowest %.2f, highest %.2f) -> goal <= 1.0 %s\n",
                    median, *std::min_element(ratio.begin(), ratio.end()),
                    *std::max_element(ratio.begin(), ratio.end()), met ? "MET" : "NOT MET");
    }
    std::system(("rm -rf '" + folder + "'").c_str());
    return 0;
}
