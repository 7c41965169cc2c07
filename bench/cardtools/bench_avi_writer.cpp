// AVI writing throughput in frames per second at 720x576 for Microsoft Video 1 and MPEG-4.
#include "BenchDir.h"
#include "avi/CAviWriter.h"

#include <benchmark/benchmark.h>

namespace {

void WriteFrames(benchmark::State& state, std::uint32_t compressor) {
    const std::filesystem::path dir = BenchDir("avi");
    std::vector<std::uint8_t> pixels(720 * 576 * 4);
    // Multiplying by 31 alone would repeat every 256 bytes; the shifted term changes every 2048
    // bytes and breaks that up.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 11));
    const FrameImage image{pixels.data(), 720, 576, 720 * 4, 4};
    const WaveFormat sound{};
    std::int64_t frames = 0;
    for (auto _ : state) {
        CAviWriter writer;
        AviCompressOptions options;
        options.compressor = compressor;
        SetAviCompressOptions(options);
        writer.Open(dir / "bench.avi", 720, 576);
        writer.CreateVideoStream(25, 1, nullptr, &sound);
        for (int i = 0; i < 50; ++i) {
            // Inverts one byte per frame, up to index 49 * 4000 = 196000, well inside the 1658880
            // bytes. The next pass of the state loop inverts the same bytes back.
            pixels[static_cast<std::size_t>(i) * 4000] ^= 0xFF;  // frames differ
            writer.AddFrame(image);
        }
        if (!writer.Close()) state.SkipWithError("AVI write failed");
        frames += 50;
    }
    // kIsRate divides the frame total by the measured time, so opening and closing the file count
    // against the rate too.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    std::filesystem::remove_all(dir);
}

void BM_AviMicrosoftVideo1(benchmark::State& state) { WriteFrames(state, AVI_COMPRESSOR_MSVC); }
void BM_AviMpeg4(benchmark::State& state) { WriteFrames(state, MakeFourCC('F', 'M', 'P', '4')); }

}  // namespace

// Wall-clock time is the basis, so waits for the disk are included and not just this thread's CPU
// time.
BENCHMARK(BM_AviMicrosoftVideo1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AviMpeg4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
