// bench_decoder: pictures per second of processor time of the player's video path on 720 x 288
// recorder-like streams, beside ffmpeg producing the same output from the same bytes in the
// same run: the stream decoded in one thread, doubled to 720 x 576 and converted to 32-bit BGRA
// (`ffmpeg -threads 1 -filter_threads 1 -i STREAM -vf scale=720:576 -pix_fmt bgra -f null -`),
// once with ffmpeg's default scaler and once with its fastest bilinear one. ffmpeg's decode
// alone is a further line: it bounds what any whole path can reach.
//
// Two streams: today's small pictures (constant quality 6, about 1.5 KB a picture) and one at a
// recorder's bit rate (2000 kbit/s, about 10 KB a picture). The sides take turns, round by
// round; each round of every side runs the stream `kLoops` times (ffmpeg with -stream_loop, so
// its start-up weighs little). Processor time rather than wall-clock time is compared, because
// the machine may be shared; medians over the rounds and the spread of the per-round ratio are
// printed, with the load average. Goal: the player's path at least 1.3 times ffmpeg producing
// the same output. Unknown arguments are ignored; "--rounds N" sets the rounds (at least 5).
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/BenchSupport.h"
#include "engine/CVideoDecoderThread.h"
#include "engine/CVideoDisplay.h"
#include "engine/CXvidDecoder.h"
#include "rec/RecBlock.h"
#include "recfixture/Mpeg4TestStream.h"
#include "recfixture/RecorderLikeStream.h"

namespace {

constexpr int kLoops = 3;

struct Host : IDisplayHost, IVideoWindow {
    int width = 0, fieldHeight = 0;
    int paneWidth = 720, paneHeight = 576;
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
        w = paneWidth;
        h = paneHeight;
    }
    void FrameReady() override {}
};

// One round of the player's path: processor seconds of each stage and in all.
struct PathRound {
    double decode = 0, doubling = 0, render = 0, cpu = 0;
    int pictures = 0;
};

struct FfmpegRound {
    double cpu = 0;  // user + system of the ffmpeg process
    int frames = 0;
};

FfmpegRound RunFfmpeg(const std::string& command) {
    FfmpegRound r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        double u = 0, sys = 0, real = 0;
        int f = 0;
        if (std::sscanf(line, "bench: utime=%lfs stime=%lfs rtime=%lfs", &u, &sys, &real) == 3) r.cpu = u + sys;
        // The progress line is rewritten with carriage returns: the last count wins.
        for (const char* at = std::strstr(line, "frame="); at; at = std::strstr(at + 1, "frame="))
            if (std::sscanf(at, "frame=%d", &f) == 1) r.frames = f;
    }
    pclose(p);
    return r;
}

double Rate(int pictures, double cpu) { return cpu > 0 ? pictures / cpu : 0; }

void Spread(const char* what, const std::vector<double>& ratios, double goal) {
    const double median = bench::Median(ratios);
    std::printf("  ratio %s: median %.2f (lowest %.2f, highest %.2f) -> goal >= %.1f %s\n", what, median,
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()), goal,
                median >= goal ? "MET" : "NOT MET");
}

int RunStream(const char* name, const recfixture::RecorderLikeOptions& options, const std::string& folder, int rounds) {
    std::string error;
    const auto planes = recfixture::EncodeRecorderLikeMpeg4(options, &error);
    if (planes.empty()) {
        std::fprintf(stderr, "bench_decoder: cannot make the stream: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::uint8_t> stream(VOL_HEADER_TABLE[VIDEO_MODE_PAL_FIELD].begin(),
                                     VOL_HEADER_TABLE[VIDEO_MODE_PAL_FIELD].end());
    stream.insert(stream.end(), planes.begin(), planes.end());
    const std::string path = folder + "/bench_decoder_" + name + ".m4v";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
        if (!out) {
            std::fprintf(stderr, "bench_decoder: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    const auto units = recfixture::SplitIntoUnits(stream);

    Host host;
    CVideoDisplay display(&host);
    display.Open();
    // The pane's picture: it gives its previous one back at every hand-over, as the video pane does.
    QImage front;
    auto runPath = [&] {
        PathRound r;
        CXvidDecoder decoder;
        if (!decoder.Create()) return r;
        const double start = bench::ThreadCpuSeconds();
        for (int loop = 0; loop < kLoops; ++loop) {
            for (const recfixture::StreamUnit& u : units) {
                const bool fits = display.Holds(host.width, host.fieldHeight);
                XvidDecodeStats stats;
                const double t0 = bench::ThreadCpuSeconds();
                const int used =
                    decoder.Decode(stream.data() + u.offset, static_cast<int>(u.length),
                                   fits ? display.DecodeBuffer() : nullptr, display.DecodeStride(), &stats);
                const double t1 = bench::ThreadCpuSeconds();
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
                display.DoubleDecodedField(host.width, host.fieldHeight, CVideoDecoderThread::kLumaOffset);
                const double t2 = bench::ThreadCpuSeconds();
                r.doubling += t2 - t1;
                display.RenderFrame();
                // The pane's side of the hand-over (a swap).
                display.TakePresentedFrame(front);
                r.render += bench::ThreadCpuSeconds() - t2;
                ++r.pictures;
            }
        }
        r.cpu = bench::ThreadCpuSeconds() - start;
        return r;
    };
    const std::string ffmpeg = "ffmpeg -hide_banner -nostdin -benchmark -threads 1 -filter_threads 1 -stream_loop " +
                               std::to_string(kLoops - 1) + " -i '" + path + "' ";
    const std::string sameOutput = ffmpeg + "-vf scale=720:576 -pix_fmt bgra -f null - 2>&1";
    const std::string sameOutputFast = ffmpeg + "-vf scale=720:576:flags=fast_bilinear -pix_fmt bgra -f null - 2>&1";
    const std::string decodeOnly = ffmpeg + "-f null - 2>&1";

    std::vector<double> path_, full, fast, dec, ratioFull, ratioFast, ratioDecode;
    std::vector<PathRound> pathRounds;
    const std::string loadBefore = bench::Uptime();
    for (int round = 0; round < rounds; ++round) {
        const PathRound p = runPath();
        const FfmpegRound f = RunFfmpeg(sameOutput);
        const FfmpegRound b = RunFfmpeg(sameOutputFast);
        const FfmpegRound d = RunFfmpeg(decodeOnly);
        if (p.pictures == 0 || f.frames == 0 || b.frames == 0 || d.frames == 0) {
            std::fprintf(stderr, "bench_decoder: a side produced nothing (ffmpeg command: %s)\n", sameOutput.c_str());
            return 1;
        }
        pathRounds.push_back(p);
        path_.push_back(Rate(p.pictures, p.cpu));
        full.push_back(Rate(f.frames, f.cpu));
        fast.push_back(Rate(b.frames, b.cpu));
        dec.push_back(Rate(d.frames, d.cpu));
        ratioFull.push_back(path_.back() / full.back());
        ratioFast.push_back(path_.back() / fast.back());
        ratioDecode.push_back(path_.back() / dec.back());
        std::printf(
            "  round %d: vistrel %.0f, ffmpeg same output %.0f (fast bilinear %.0f), ffmpeg decode only %.0f "
            "pictures per CPU second\n",
            round + 1, path_.back(), full.back(), fast.back(), dec.back());
    }
    const std::string loadAfter = bench::Uptime();
    std::vector<double> decodeMs, doubleMs, renderMs;
    for (const PathRound& p : pathRounds) {
        decodeMs.push_back(1000 * p.decode / p.pictures);
        doubleMs.push_back(1000 * p.doubling / p.pictures);
        renderMs.push_back(1000 * p.render / p.pictures);
    }
    std::printf("%s stream: %zu bytes, %.1f KB a picture, %d pictures a round, %d rounds\n", name, stream.size(),
                stream.size() / 1000.0 / (pathRounds.front().pictures / kLoops), pathRounds.front().pictures, rounds);
    std::printf("  load before: %s\n  load after:  %s\n", loadBefore.c_str(), loadAfter.c_str());
    std::printf(
        "  vistrel path (decode, double, convert into the pane's picture, text, hand-over): median %.0f pictures per "
        "CPU second\n",
        bench::Median(path_));
    std::printf("    per picture (CPU): decode %.3f ms, double %.3f ms, convert + text + hand-over %.3f ms\n",
                bench::Median(decodeMs), bench::Median(doubleMs), bench::Median(renderMs));
    std::printf("  ffmpeg same output (scale=720:576, bgra): median %.0f; with flags=fast_bilinear %.0f\n",
                bench::Median(full), bench::Median(fast));
    std::printf("  ffmpeg decode only (yuv420p fields, no output): median %.0f\n", bench::Median(dec));
    Spread("vistrel / ffmpeg same output", ratioFull, 1.3);
    Spread("vistrel / ffmpeg same output, fast bilinear", ratioFast, 1.3);
    const double bound = bench::Median(ratioDecode);
    std::printf("  ratio vistrel / ffmpeg decode only: median %.2f (ffmpeg's decode alone bounds a whole path)\n",
                bound);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(5, std::atoi(argv[i + 1]));
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    const char* benchDir = std::getenv("BENCH_DIR");
    const std::string folder = benchDir && *benchDir ? benchDir : "/tmp";

    recfixture::RecorderLikeOptions small;
    small.videoMode = VIDEO_MODE_PAL_FIELD;
    small.seconds = 20;
    recfixture::RecorderLikeOptions recorder = small;
    recorder.bitRateKbps = 2000;
    if (RunStream("small-pictures", small, folder, rounds) != 0) return 1;
    return RunStream("recorder-bit-rate", recorder, folder, rounds);
}
