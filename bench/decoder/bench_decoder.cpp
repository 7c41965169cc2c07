// bench_decoder: frames per second of the player's video path on a 720 x 288 recorder-like
// stream, beside `ffmpeg -threads 1 -i STREAM -f null -` on the same bytes in the same run.
// ffmpeg only decodes into YV12 fields and throws them away, so two ratios are printed: the
// whole path (decode, double to 720 x 576, convert to BGRA, crop, text, hand-over) against
// ffmpeg, and xvidcore's decode alone against ffmpeg, which bounds what the whole path can reach.
// ffmpeg loops the stream as often as the player's path runs it, so its start-up weighs little.
// Prints the memory peak (maximum resident set) of both. Unknown arguments are ignored.
#include <QGuiApplication>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "engine/CVideoDisplay.h"
#include "engine/CXvidDecoder.h"
#include "engine/DoubleFieldLines.h"
#include "engine/RecBlock.h"
#include "recfixture/Mpeg4TestStream.h"
#include "recfixture/RecorderLikeStream.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Host : IDisplayHost, IVideoWindow {
    int width = 0, fieldHeight = 0;
    int frames = 0;
    IVideoWindow* GetVideoWindow() override { return this; }
    void GetPictureSize(int& w, int& h) override {
        w = width;
        h = fieldHeight;
    }
    int GetDisplayMode() override { return 0; }
    std::int32_t GetFrameTime() override { return 1700000000; }
    DisplayOsdState GetOsdState() override {
        DisplayOsdState osd;
        osd.bitRateText = "Bit Rate: 2048 kbit/s";
        osd.frameRateText = "25 fps";
        osd.speedText = "     88.00 Km/Hr";
        osd.positionText = "22.54321 N 114.12345 E";
        osd.playRate = osd.streamFps = 25;
        osd.running = true;
        return osd;
    }
    void GetOutputSize(int& w, int& h) override { w = h = 0; }
    bool IsExporting() override { return false; }
    void GetClientSize(int& w, int& h) const override {
        w = 720;
        h = 576;
    }
    void FrameReady() override { ++frames; }
};

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    (void)argc;

    const char* benchDir = std::getenv("BENCH_DIR");
    const std::string folder = benchDir && *benchDir ? benchDir : "/tmp";
    recfixture::RecorderLikeOptions options;
    options.videoMode = VIDEO_MODE_PAL_FIELD;
    options.seconds = 20;
    std::string error;
    const auto planes = recfixture::EncodeRecorderLikeMpeg4(options, &error);
    if (planes.empty()) {
        std::fprintf(stderr, "bench_decoder: cannot make the stream: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::uint8_t> stream(VOL_HEADER_TABLE[VIDEO_MODE_PAL_FIELD].begin(),
                                     VOL_HEADER_TABLE[VIDEO_MODE_PAL_FIELD].end());
    stream.insert(stream.end(), planes.begin(), planes.end());
    const std::string path = folder + "/bench_decoder_720x288.m4v";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
        if (!out) {
            std::fprintf(stderr, "bench_decoder: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    const auto units = recfixture::SplitIntoUnits(stream);
    const long rssBefore = PeakRssKiB();

    Host host;
    CVideoDisplay display(&host);
    display.Open();
    CXvidDecoder decoder;
    if (!decoder.Create()) {
        std::fprintf(stderr, "bench_decoder: no xvidcore decoder\n");
        return 1;
    }
    // The machine may be shared: the player's path and ffmpeg take turns, and each side's
    // fastest round counts. A round of the player's path is one pass over the stream; a round
    // of ffmpeg decodes the stream `loops` times in one process, so its start-up weighs little.
    const int rounds = 5, loops = 3;
    struct PathRound {
        Clock::duration decode{}, doubling{}, render{}, wall{};
        int pictures = 0;
        double Fps() const { return pictures / std::max(std::chrono::duration<double>(wall).count(), 1e-9); }
    };
    struct FfmpegRound {
        double seconds = 0;
        long rssKiB = 0;
        int frames = 0;
        double Fps() const { return seconds > 0 ? frames / seconds : 0; }
    };
    auto runPath = [&] {
        PathRound r;
        const auto start = Clock::now();
        for (const recfixture::StreamUnit& u : units) {
            const bool fits = display.Holds(host.width, host.fieldHeight);
            XvidDecodeStats stats;
            auto t0 = Clock::now();
            const int used = decoder.Decode(stream.data() + u.offset, static_cast<int>(u.length),
                                            fits ? display.DecodeBuffer() : nullptr, display.DecodeStride(), &stats);
            auto t1 = Clock::now();
            r.decode += t1 - t0;
            if (used < 0) continue;
            if (stats.type == XVID_OUTPUT_VOL) {
                if (stats.width != host.width || stats.height != host.fieldHeight) {
                    host.width = stats.width;
                    host.fieldHeight = stats.height;
                    display.CreateSurfaces();
                }
                continue;
            }
            if (stats.type <= 0 || !fits) continue;
            DoubleFieldLines(display.DecodeBuffer(), display.DoubledBuffer(), host.width, host.fieldHeight,
                             display.DecodeStride(), 20);
            auto t2 = Clock::now();
            r.doubling += t2 - t1;
            display.RenderFrame();
            r.render += Clock::now() - t2;
            ++r.pictures;
        }
        r.wall = Clock::now() - start;
        return r;
    };
    const std::string command = "ffmpeg -hide_banner -nostdin -benchmark -threads 1 -stream_loop " +
                                std::to_string(loops - 1) + " -i '" + path + "' -f null - 2>&1";
    auto runFfmpeg = [&] {
        FfmpegRound r;
        FILE* p = popen(command.c_str(), "r");
        if (!p) return r;
        char line[1024];
        while (std::fgets(line, sizeof line, p)) {
            double u = 0, sys = 0, real = 0;
            long kib = 0;
            int f = 0;
            if (std::sscanf(line, "bench: utime=%lfs stime=%lfs rtime=%lfs", &u, &sys, &real) == 3) r.seconds = real;
            if (std::sscanf(line, "bench: maxrss=%ldKiB", &kib) == 1 ||
                std::sscanf(line, "bench: maxrss=%ldkB", &kib) == 1)
                r.rssKiB = kib;
            const char* fr = std::strstr(line, "frame=");
            if (fr && std::sscanf(fr, "frame=%d", &f) == 1) r.frames = f;
            if (const char* last = std::strrchr(line, '\r'); last && std::sscanf(last + 1, "frame=%d", &f) == 1)
                r.frames = f;
        }
        pclose(p);
        return r;
    };
    PathRound best;
    FfmpegRound bestFfmpeg;
    int pictures = 0;
    for (int round = 0; round < rounds; ++round) {
        const PathRound r = runPath();
        pictures += r.pictures;
        if (best.pictures == 0 || r.Fps() > best.Fps()) best = r;
        const FfmpegRound f = runFfmpeg();
        if (f.Fps() > bestFfmpeg.Fps()) bestFfmpeg = f;
    }
    const long rssAfter = PeakRssKiB();

    // The colour conversion alone, on the last doubled frame (fastest of the rounds).
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(720 * 4) * 580);
    double convertMs = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto c0 = Clock::now();
        for (int i = 0; i < 50; ++i)
            XvidConvertYv12ToBgra(display.DoubledBuffer(), display.DoubledStride(), bgra.data(), 720 * 4, 720, 576);
        const double roundMs = std::chrono::duration<double, std::milli>(Clock::now() - c0).count() / 50;
        if (round == 0 || roundMs < convertMs) convertMs = roundMs;
    }

    auto ms = [&](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / std::max(best.pictures, 1);
    };
    const double fps = best.Fps();
    std::printf("stream: %s, %zu bytes, 720x288 fields (frames 720x576), %d pictures in %d passes\n", path.c_str(),
                stream.size(), pictures, rounds);
    std::printf(
        "vistrel path (decode + double + convert + compose + text + hand-over), fastest pass: %.1f fps, "
        "%.2fx real time (25 fps)\n",
        fps, fps / 25.0);
    std::printf(
        "  per picture: decode %.3f ms, double %.3f ms, convert+compose+present %.3f ms (convert alone %.3f ms)\n",
        ms(best.decode), ms(best.doubling), ms(best.render), convertMs);
    std::printf("  peak resident set: %.1f MiB (%.1f MiB before the playback path)\n", rssAfter / 1024.0,
                rssBefore / 1024.0);
    if (bestFfmpeg.Fps() <= 0) {
        std::printf("ffmpeg: no benchmark figures (command: %s)\n", command.c_str());
        return 0;
    }
    const double ffmpegFps = bestFfmpeg.Fps();
    std::printf(
        "ffmpeg -threads 1 -f null decode (yuv420p fields, nothing shown), fastest of %d runs: %d frames in "
        "%.3f s = %.1f fps, peak resident set %.1f MiB\n",
        rounds, bestFfmpeg.frames, bestFfmpeg.seconds, ffmpegFps, bestFfmpeg.rssKiB / 1024.0);
    std::printf("ratio whole path / ffmpeg: %.2f (goal at least 0.70)\n", fps / ffmpegFps);
    const double decodeFps = best.pictures / std::max(std::chrono::duration<double>(best.decode).count(), 1e-9);
    std::printf("decode only (the work ffmpeg does): xvidcore %.1f fps, ratio xvidcore / ffmpeg %.2f\n", decodeFps,
                decodeFps / ffmpegFps);
    // xvidcore's decode and its colour conversion are the part of the path this program cannot
    // speed up; their sum bounds the whole path's ratio.
    const double xvidMs = ms(best.decode) + convertMs;
    std::printf("bound of the whole path by xvidcore's decode + conversion alone (%.3f ms): ratio %.2f\n", xvidMs,
                1000.0 / xvidMs / ffmpegFps);
    return 0;
}
