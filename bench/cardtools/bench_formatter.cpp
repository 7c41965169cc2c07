// Record-area formatter write throughput beside dd writing the same amount in the same run
// (goal: formatter / dd at least 0.9). Two full-size record files (about 1 GB) are written.
#include "BenchDir.h"
#include "rec/RecBlock.h"
#include "formatter/CRecordAreaFormatter.h"
#include "platform/FakeVolumeService.h"

#include <cstdio>
#include <string>

int main() {
    const std::filesystem::path dir = BenchDir("formatter");
    const std::filesystem::path card = dir / "card";
    std::filesystem::create_directories(card);
    constexpr int files = 2;
    const std::uint64_t bytes = std::uint64_t(files) * REC_FILE_BLOCKS * REC_BLOCK_SIZE;

    platform::FakeVolumeService fake;
    fake.Declare(card, platform::VolumeType::Removable, (FORMAT_RESERVE_MIB << 20) + bytes + (1 << 20));
    platform::ScopedVolumeService scope(fake);
    CRecordAreaFormatter formatter(platform::WindowHandle(), WM_FORMAT_DONE, WM_FORMAT_PROGRESS);
    // dd with the same chunk size and a flush of each file to the disk, as the formatter does.
    const std::string ddOne = "dd if=/dev/zero bs=" + std::to_string(FORMAT_CHUNK_BLOCKS * REC_BLOCK_SIZE) +
                              " count=" + std::to_string(REC_FILE_BLOCKS / FORMAT_CHUNK_BLOCKS) +
                              " conv=fsync status=none of=";

    // Alternate the two three times and keep the best of each, so that neither gains from
    // running while the machine happens to be quieter.
    double formatterSeconds = 1e9, ddSeconds = 1e9;
    for (int round = 0; round < 3; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < files; ++i)
            if (std::system((ddOne + (dir / ("dd" + std::to_string(i))).string()).c_str()) != 0) return 1;
        ddSeconds = std::min(ddSeconds, SecondsSince(start));
        for (int i = 0; i < files; ++i) std::filesystem::remove(dir / ("dd" + std::to_string(i)));

        start = std::chrono::steady_clock::now();
        const vistrel::CardCheck check = vistrel::CardCheck::Of(card, {});
        const int result = check.Ok() ? formatter.Run(*check.card) : -1;
        formatterSeconds = std::min(formatterSeconds, SecondsSince(start));
        std::filesystem::remove_all(card / "Records");
        if (result != files) {
            std::fprintf(stderr, "formatter result %d, expected %d\n", result, files);
            return 1;
        }
    }
    std::filesystem::remove_all(dir);

    const double mb = bytes / 1e6;
    std::printf("formatter: %.0f MB in %.2f s = %.1f MB/s\n", mb, formatterSeconds, mb / formatterSeconds);
    std::printf("dd:        %.0f MB in %.2f s = %.1f MB/s\n", mb, ddSeconds, mb / ddSeconds);
    std::printf("formatter / dd = %.2f (goal >= 0.90)\n", ddSeconds / formatterSeconds);
    return 0;
}
