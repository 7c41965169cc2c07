// bench_engine: processor time per second of played video when the playback engine plays a
// 720 x 288 PAL recording at its own rate (picture, sound on through SDL's dummy driver unless
// SDL_AUDIODRIVER says otherwise), beside `ffmpeg -threads 1` decoding the same video stream in
// the same run. Goal: the engine under 5 % of one core. Unknown arguments are ignored; the
// ring is written to $BENCH_DIR (or /tmp).
#include <QApplication>
#include <QEventLoop>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/TimerWindow.h"
#include "engine/CPlaybackEngine.h"
#include "engine/CRecFileSource.h"
#include "pane/CChildDlg.h"
#include "recfixture/Mpeg4TestStream.h"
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

constexpr int kSeconds = 20;
constexpr int kFps = 25;

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER")) qputenv("SDL_AUDIODRIVER", "dummy");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    (void)argc;

    const char* benchDir = std::getenv("BENCH_DIR");
    const std::string base = benchDir && *benchDir ? benchDir : "/tmp";
    const std::string folder = base + "/bench_engine_ring";
    std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str());

    recfixture::RecorderLikeOptions options;
    options.videoMode = VIDEO_MODE_PAL_FIELD;
    options.seconds = kSeconds;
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
    spec.videoBlocksPerSecond = static_cast<int>((planes.size() / kSeconds + REC_PAYLOAD_SIZE - 1) / REC_PAYLOAD_SIZE);
    spec.recordedBlocks = static_cast<std::int64_t>(spec.videoBlocksPerSecond + 3) * kSeconds;
    spec.blocksPerFile = static_cast<int>(spec.recordedBlocks);
    spec.modes = {recfixture::ModeChange{0, 129}};
    const recfixture::RecFixtureResult ring = recfixture::WriteRecRing(spec);
    if (!ring.ok) {
        std::fprintf(stderr, "bench_engine: %s\n", ring.error.c_str());
        return 1;
    }

    // The engine plays the whole range at its rate.
    CChildDlg pane;
    double engineCpu = 0, wall = 0;
    int pictures = 0, recordedSeconds = 0;
    {
        CPlaybackEngine engine(&pane);
        pane.SetDisplay(&engine.Display());
        pane.show();
        engine.m_bSoundOn = true;
        engine.SetSourcePath(ring.paths.front());
        const double cpu0 = CpuSeconds(RUSAGE_SELF);
        const auto t0 = Clock::now();
        if (!engine.Open(SOURCE_REC_FILE)) {
            std::fprintf(stderr, "bench_engine: the engine cannot open the ring\n");
            return 1;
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
        wall = std::chrono::duration<double>(Clock::now() - t0).count();
        engineCpu = CpuSeconds(RUSAGE_SELF) - cpu0;
        pictures = pane.FramesShown();
        recordedSeconds = lastTime - spec.startTime + 1;
        engine.Close();
        pane.SetDisplay(nullptr);
    }

    // ffmpeg on the same pictures: the encoder's stream before its plane headers were rewritten
    // for the player's table header (ffmpeg does not take that header's NEWPRED); the macroblock
    // data is the same.
    recfixture::Mpeg4StreamOptions encode;
    encode.width = 720;
    encode.height = 288;
    encode.fps = kFps;
    encode.seconds = kSeconds;
    encode.gop = options.gop;
    encode.quality = options.quality;
    encode.mpegQuant = true;
    const auto source = recfixture::EncodeTestMpeg4(encode, &error);
    const std::string streamPath = folder + "/stream.m4v";
    {
        std::ofstream out(streamPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(source.data()), static_cast<std::streamsize>(source.size()));
    }
    const double child0 = CpuSeconds(RUSAGE_CHILDREN);
    const int rc =
        std::system(("ffmpeg -v error -threads 1 -f m4v -i '" + streamPath + "' -f null - </dev/null").c_str());
    const double ffmpegCpu = CpuSeconds(RUSAGE_CHILDREN) - child0;

    std::printf(
        "engine: %d pictures of %d recorded seconds in %.2f s: %.3f s of processor time, %.2f %% of one core per "
        "second played (goal < 5 %%)\n",
        pictures, recordedSeconds, wall, engineCpu, 100.0 * engineCpu / wall);
    std::printf(
        "ffmpeg -threads 1 decoding the same %d s stream: %.3f s of processor time, %.2f %% of one core per second of "
        "video%s\n",
        kSeconds, ffmpegCpu, 100.0 * ffmpegCpu / kSeconds, rc == 0 ? "" : " (ffmpeg failed)");
    std::system(("rm -rf '" + folder + "'").c_str());
    return 0;
}
