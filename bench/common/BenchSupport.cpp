/*
 * Runs two workloads against each other and turns their samples into medians, ratios and goal
 * lines. Compare puts the page cache into the requested state before each side, through PlainRead
 * or DropFromCache, and collects one ratio per round. Those ratios can be handed back to the
 * caller, who judges them with MedianAtLeast or MedianAtMost and passes the verdict to PrintGoal.
 * Nothing is kept between calls.
 */
#include "BenchSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace bench {

// Counts the calling thread alone; work done in other threads or child processes does not show up
// here.
double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Sample PlainRead(const std::vector<std::string>& paths, std::size_t chunk) {
    const long page = sysconf(_SC_PAGESIZE);
    // aligned_alloc wants a size that is a multiple of the alignment, so the chunk is rounded up:
    // 8224 bytes become 12288 with 4096-byte pages. The reads below still ask for `chunk` bytes.
    const std::size_t size =
        (chunk + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page) * static_cast<std::size_t>(page);
    // Memory from aligned_alloc must go back through free, hence the explicit deleter.
    std::unique_ptr<std::uint8_t, decltype(&std::free)> buffer(
        static_cast<std::uint8_t*>(std::aligned_alloc(static_cast<std::size_t>(page), size)), &std::free);
    Sample sample;
    std::uint64_t checksum = 0;
    const auto started = std::chrono::steady_clock::now();
    const double cpu = ThreadCpuSeconds();
    for (const std::string& path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // A file that cannot be opened is skipped and adds no bytes, so the sample covers only
        // what was really read.
        if (fd < 0) continue;
        ssize_t n;
        // Ends at the end of the file and equally on a read error; since n is positive inside, the
        // index n - 1 is valid.
        while ((n = ::read(fd, buffer.get(), chunk)) > 0) {
            sample.bytes += static_cast<double>(n);
            checksum += buffer.get()[n - 1];
        }
        ::close(fd);
    }
    sample.cpuSeconds = ThreadCpuSeconds() - cpu;
    sample.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (checksum == 1) std::printf(" ");  // keeps the reads from being optimised away
    return sample;
}

void DropFromCache(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // In the call below, length 0 means up to the end of the file. The kernel keeps pages not
        // yet written to the disk, so only data already flushed becomes cold.
        if (fd < 0) continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

const char* CacheName(Cache cache) { return cache == Cache::Warm ? "warm" : "cold"; }

// Takes a copy because it sorts, leaving the caller's round order alone. An even count averages
// the middle two: 1, 2, 4, 10 gives 3.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Compare(const std::string& title, const std::string& nameA, const std::string& nameB,
               const std::function<Sample()>& a, const std::function<Sample()>& b,
               const std::vector<std::string>& paths, Cache cache, int rounds, std::vector<double>* ratiosOut) {
    rounds = std::max(rounds, 5);
    auto prepare = [&] {
        if (cache == Cache::Warm)
            PlainRead(paths);
        else
            DropFromCache(paths);
    };
    std::vector<double> mbA, mbB, cpuA, cpuB, ratios;
    std::printf("%s (%s cache), %d rounds, alternating:\n", title.c_str(), CacheName(cache), rounds);
    for (int round = 0; round < rounds; ++round) {
        // The side that goes first changes every round, so neither always follows the other.
        Sample sa, sb;
        if (round % 2 == 0) {
            // Repeated before each side, since the side that just ran may have changed what is
            // cached. Its own reads are not part of either sample.
            prepare();
            sa = a();
            prepare();
            sb = b();
        } else {
            prepare();
            sb = b();
            prepare();
            sa = a();
        }
        mbA.push_back(sa.MBps());
        mbB.push_back(sb.MBps());
        cpuA.push_back(sa.MBperCpuSecond());
        cpuB.push_back(sb.MBperCpuSecond());
        // With a at 100 MB/s and b at 90 the ratio is 0.9. A side a without speed gives 0 instead
        // of a division by zero.
        ratios.push_back(sa.MBps() > 0 ? sb.MBps() / sa.MBps() : 0);
        std::printf("  round %d: %s %.0f MB/s (%.0f MB per CPU s), %s %.0f MB/s (%.0f MB per CPU s), ratio %.3f\n",
                    round + 1, nameA.c_str(), sa.MBps(), sa.MBperCpuSecond(), nameB.c_str(), sb.MBps(),
                    sb.MBperCpuSecond(), ratios.back());
    }
    // The median of the per-round ratios, which can differ from the quotient of the two median
    // speeds printed below.
    const double median = Median(ratios);
    if (ratiosOut) *ratiosOut = ratios;
    std::printf(
        "  median: %s %.0f MB/s (%.0f MB per CPU s), %s %.0f MB/s (%.0f MB per CPU s); %s / %s = %.3f "
        "(rounds from %.3f to %.3f)\n",
        nameA.c_str(), Median(mbA), Median(cpuA), nameB.c_str(), Median(mbB), Median(cpuB), nameB.c_str(),
        nameA.c_str(), median, *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()));
    return median;
}

void PrintGoal(const std::string& name, const std::vector<double>& perRound, bool met, const char* unit,
               int decimals) {
    // Must come before the lowest and highest are looked up, because min_element on an empty
    // vector returns an iterator that may not be dereferenced.
    if (perRound.empty()) {
        std::printf("goal %s: none (no round succeeded) not met\n", name.c_str());
        return;
    }
    std::printf("goal %s: %.*f%s (%.*f-%.*f) %s\n", name.c_str(), decimals, Median(perRound), unit, decimals,
                *std::min_element(perRound.begin(), perRound.end()), decimals,
                *std::max_element(perRound.begin(), perRound.end()), met ? "met" : "not met");
}

bool MedianAtLeast(const std::vector<double>& perRound, double goal) {
    return !perRound.empty() && Median(perRound) >= goal;
}

// The check for emptiness matters here: Median returns 0 for no figures, which would otherwise
// meet any goal of zero or more.
bool MedianAtMost(const std::vector<double>& perRound, double goal) {
    return !perRound.empty() && Median(perRound) <= goal;
}

std::string Uptime() {
    std::string text;
    // If the pipe cannot be opened, the text stays empty and is returned that way.
    if (FILE* p = popen("uptime", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, p)) text += line;
        pclose(p);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace bench
