// The REC backup's copy speed beside `dd bs=1M` copying the same byte ranges (warm page cache,
// five alternating rounds, medians), and the AVI export's speed as a multiple of real time beside
// ffmpeg converting the same video to the same codec and size, in the same run (one round of the
// export unless a count is given: `bench_backup avi 3`; `bench_backup avi 1 60` exports 60 seconds
// instead of ten minutes; each side's best round counts). `bench_backup rec 9` runs nine rounds
// of the copy.
// The rings are written once into $BENCH_DIR and reused.
//
// Goals, each printed as `goal <name>: <median> (<lowest>-<highest>) met|not met`: REC copy at
// least 0.9 of dd's MB/s; AVI export at least 0.7 of ffmpeg's speed.
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/CRecBackupJob.h"
#include "common/BenchSupport.h"
#include "rec/RecRing.h"
#include "platform/MessageBox.h"
#include "platform/MessageWindow.h"
#include "recfixture/CachedRing.h"
#include "recfixture/RecFixture.h"
#include "recfixture/RecorderLikeStream.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

RecRingInfo OpenRing(const std::string& folder, int files) {
    RecRing ring;
    if (!ring.OpenRecRing(folder + "/" + recfixture::RingMemberName(1, files))) {
        std::fprintf(stderr, "bench_backup: %s\n", ring.LastError().c_str());
        std::exit(1);
    }
    return ring.Info();
}

// Wakes the event loop every two milliseconds (a window timer), so that a wait for events sees
// the job end.
class Waker : public platform::MessageWindow {
public:
    Waker() { SetTimer(1, 2); }

protected:
    platform::LResult WindowProc(platform::MessageId, platform::WParam, platform::LParam) override { return 0; }
};

// Runs one job to its end, serving its calls into the user-interface thread at once, as the
// program's event loop does (no window; the closing box is answered at once).
BackupResult RunJob(CRecBackupJob& job, bool avi) {
    if (!(avi ? job.StartAviExport() : job.StartRecBackup())) return {};
    Waker waker;
    while (job.IsRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    job.StopAndWait();
    return job.LastResult();
}

// CPU seconds of the process (its threads) and of its ended children so far.
double ProcessCpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BenchRecCopy(const fs::path& work, int rounds) {
    constexpr int kFiles = 4, kBlocks = 16384;  // 4 x 16384 x 8224 bytes = 539 MB
    recfixture::RecFixtureSpec spec;
    spec.fileCount = kFiles;
    spec.blocksPerFile = kBlocks;
    spec.recordedBlocks = static_cast<std::int64_t>(kFiles) * kBlocks - 100;
    spec.videoBlocksPerSecond = 30;
    std::string error;
    const std::string folder = recfixture::WriteRingOnce(spec, "backup-rec-ring", &error);
    if (folder.empty()) {
        std::fprintf(stderr, "bench_backup: %s\n", error.c_str());
        std::exit(1);
    }
    const RecRingInfo info = OpenRing(folder, kFiles);
    CRecBackupJob job(nullptr);
    job.AttachRing(info);
    job.SetRangeByTime(info.range.start.time - 1, info.range.end.time + 1);
    const double bytes = static_cast<double>(job.SelectedBytes());
    const BackupSelection sel = job.Selection();
    std::vector<std::string> paths;
    for (const RecFileEntry& file : info.files) paths.push_back(file.path);

    // dd cuts the same pieces in 1 MiB reads and writes: the start file from the start block,
    // the files in between, the end file up to the end block.
    std::string ddCommand = "{";
    std::int64_t left = job.SelectedBlocks();
    for (std::int32_t f = sel.startFile, b = sel.startBlock; left > 0; f = (f + 1) % info.fileCount, b = 0) {
        const std::int64_t take = std::min<std::int64_t>(left, info.files[static_cast<std::size_t>(f)].blockCount - b);
        ddCommand += " dd if=" + Quote(info.files[static_cast<std::size_t>(f)].path) +
                     " bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(b * std::int64_t{REC_BLOCK_SIZE}) +
                     " count=" + std::to_string(take * std::int64_t{REC_BLOCK_SIZE}) + " status=none;";
        left -= take;
    }
    const fs::path ddOut = work / "dd.rec";
    ddCommand += " } > " + Quote(ddOut.string());

    int round = 0;
    const auto copy = [&] {
        const fs::path out = work / ("copy-" + std::to_string(++round) + ".rec");
        job.SetOutputPathAndCheckSpace(out.string());
        bench::Sample sample;
        sample.bytes = bytes;
        const double cpu = ProcessCpuSeconds(RUSAGE_SELF);
        const auto t0 = Clock::now();
        const BackupResult result = RunJob(job, false);
        sample.seconds = Seconds(t0);
        sample.cpuSeconds = ProcessCpuSeconds(RUSAGE_SELF) - cpu;
        if (result.outcome != BackupOutcome::Finished) {
            std::fprintf(stderr, "bench_backup: the copy failed: %s\n", result.error.c_str());
            std::exit(1);
        }
        fs::remove(out);
        fs::remove(CRecBackupJob::CsvPathFor(out.string()));
        return sample;
    };
    const auto dd = [&] {
        bench::Sample sample;
        sample.bytes = bytes;
        const double cpu = ProcessCpuSeconds(RUSAGE_CHILDREN);
        const auto t0 = Clock::now();
        if (std::system(ddCommand.c_str()) != 0) std::exit(1);
        sample.seconds = Seconds(t0);
        sample.cpuSeconds = ProcessCpuSeconds(RUSAGE_CHILDREN) - cpu;
        if (fs::file_size(ddOut) != job.SelectedBytes()) {
            std::fprintf(stderr, "bench_backup: dd copied %ju bytes, not %ju\n", fs::file_size(ddOut),
                         static_cast<std::uintmax_t>(job.SelectedBytes()));
            std::exit(1);
        }
        fs::remove(ddOut);
        return sample;
    };
    std::vector<double> ratios;
    bench::Compare("REC copy of " + std::to_string(static_cast<long>(bytes / 1e6)) + " MB beside dd bs=1M", "dd",
                   "REC copy", dd, copy, paths, bench::Cache::Warm, rounds, &ratios);
    bench::PrintGoal("rec-copy-of-dd", ratios, bench::MedianAtLeast(ratios, 0.9));
}

void BenchAviExport(const fs::path& work, int rounds, double kSeconds) {
    // kSeconds (ten minutes unless given) of a 720 x 288 recording at 25 frames a second.
    std::string error;
    recfixture::RecFixtureSpec spec;
    spec.video = recfixture::EncodeRecorderLikeMpeg4({.videoMode = 14, .seconds = 20.0, .gop = 25}, &error);
    if (spec.video.empty()) {
        std::fprintf(stderr, "bench_backup: %s\n", error.c_str());
        std::exit(1);
    }
    // The blocks of a second carry one second of the stream.
    const double streamSeconds = 20.0;
    spec.videoBlocksPerSecond =
        std::max<int>(1, static_cast<int>(spec.video.size() / REC_PAYLOAD_SIZE / streamSeconds + 1));
    const std::int64_t blocksPerSecond = 1 + spec.videoBlocksPerSecond + 2;
    spec.fileCount = 4;
    spec.blocksPerFile = static_cast<int>(kSeconds * blocksPerSecond / 4 + 64);
    spec.recordedBlocks = static_cast<std::int64_t>(kSeconds * blocksPerSecond);
    const std::string folder =
        recfixture::WriteRingOnce(spec, "backup-avi-ring-" + std::to_string(static_cast<int>(kSeconds)), &error);
    if (folder.empty()) {
        std::fprintf(stderr, "bench_backup: %s\n", error.c_str());
        std::exit(1);
    }
    const RecRingInfo info = OpenRing(folder, spec.fileCount);
    CRecBackupJob job(nullptr);
    job.AttachRing(info);
    job.SetRangeByTime(info.range.start.time - 1, info.range.end.time + 1);
    const double recorded = static_cast<double>(info.range.end.time - info.range.start.time);

    // ffmpeg's side: the same stream behind its table header, decoded, doubled to 720 x 576 and
    // encoded with the same codec (Microsoft Video 1) into AVI.
    const fs::path m4v = work / "stream.m4v";
    {
        FILE* f = std::fopen(m4v.c_str(), "wb");
        const VolHeader& header = VOL_HEADER_TABLE[VIDEO_MODE_PAL_FIELD];
        std::fwrite(header.data(), 1, header.size(), f);
        const auto frames = static_cast<int>(recorded / streamSeconds + 1);
        for (int i = 0; i < frames; ++i) std::fwrite(spec.video.data(), 1, spec.video.size(), f);
        std::fclose(f);
    }
    double bestJob = 0, bestFfmpeg = 0;
    for (int round = 0; round < rounds; ++round) {
        const fs::path out = work / ("export-" + std::to_string(round) + ".avi");
        job.SetOutputPathAndCheckSpace(out.string());
        auto t0 = Clock::now();
        const BackupResult result = RunJob(job, true);
        if (result.outcome != BackupOutcome::Finished) {
            std::fprintf(stderr, "bench_backup: the export failed: %s\n", result.error.c_str());
            std::exit(1);
        }
        const double jobSeconds = Seconds(t0);
        const double pictures = job.DecodedPictures();
        fs::remove(out);

        const fs::path ffOut = work / "ffmpeg.avi";
        const std::string command = "ffmpeg -nostdin -v error -y -r 25 -f m4v -i " + Quote(m4v.string()) +
                                    " -frames:v " + std::to_string(static_cast<long>(pictures)) +
                                    " -vf scale=720:576 -c:v msvideo1 -g 1 " + Quote(ffOut.string());
        t0 = Clock::now();
        if (std::system(command.c_str()) != 0) std::exit(1);
        const double ffSeconds = Seconds(t0);
        fs::remove(ffOut);
        const double jobSpeed = pictures / 25.0 / jobSeconds, ffSpeed = pictures / 25.0 / ffSeconds;
        bestJob = std::max(bestJob, jobSpeed);
        bestFfmpeg = std::max(bestFfmpeg, ffSpeed);
        std::printf("round %d: AVI export %.0f pictures %.2fx real time, ffmpeg %.2fx\n", round + 1, pictures, jobSpeed,
                    ffSpeed);
    }
    std::printf("AVI export of %.0f s: %.2fx real time beside ffmpeg %.2fx (best rounds)\n", recorded, bestJob,
                bestFfmpeg);
    const std::vector<double> best{bestJob / bestFfmpeg};
    bench::PrintGoal("avi-export-of-ffmpeg", best, bench::MedianAtLeast(best, 0.7));
}

}  // namespace

int main(int argc, char** argv) {
    // The export draws its date with Qt's fonts, without a screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    platform::SetBoxAnswerer([](const platform::BoxRequest&) { return platform::BoxAnswer::Ok; });
    const char* dir = std::getenv("BENCH_DIR");
    const fs::path work = fs::path(dir ? dir : "bench-data") / "backup-out";
    fs::create_directories(work);
    const std::string which = argc > 1 ? argv[1] : "all";
    if (which == "all" || which == "rec") BenchRecCopy(work, which == "rec" && argc > 2 ? std::atoi(argv[2]) : 5);
    if (which == "all" || which == "avi")
        BenchAviExport(work, argc > 2 ? std::max(1, std::atoi(argv[2])) : 1,
                       argc > 3 ? std::max(10, std::atoi(argv[3])) : 600);
    return 0;
}
