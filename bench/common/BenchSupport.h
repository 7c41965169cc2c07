#pragma once
// What every card-reading benchmark compares against, and how comparisons are run.
//
// The baseline is a plain read of the same files: 1 MiB reads into a page-aligned buffer (an
// unaligned buffer slows the kernel's copy several-fold and flatters whatever is compared with
// it), printed beside 8224-byte reads. Each figure is taken with a warm page cache and a cold one
// (the benchmark's own files dropped with posix_fadvise). A comparison alternates its two sides
// over several rounds in one run and reports medians, the spread of the per-round ratio, and the
// CPU time of the thread that did the work.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// CPU seconds of the calling thread.
double ThreadCpuSeconds();

// One side's result for one round.
struct Sample {
    double bytes = 0;       // bytes handled
    double seconds = 0;     // wall clock
    double cpuSeconds = 0;  // CPU of the thread(s) doing the work
    double MBps() const { return seconds > 0 ? bytes / seconds / 1e6 : 0; }
    double MBperCpuSecond() const { return cpuSeconds > 0 ? bytes / cpuSeconds / 1e6 : 0; }
};

// Reads every file from start to end in `chunk`-byte reads into a page-aligned buffer.
Sample PlainRead(const std::vector<std::string>& paths, std::size_t chunk = 1 << 20);

// Drops the files' pages from the page cache so that the next read comes from the disk.
void DropFromCache(const std::vector<std::string>& paths);

enum class Cache { Warm, Cold };
const char* CacheName(Cache cache);

// Runs `a` and `b` in turn for `rounds` rounds (at least 5); before each side the cache is made
// warm (by a read of `paths`) or cold. Prints each round, the medians of both sides' MB/s and
// MB per CPU second, and the median, lowest and highest per-round ratio b / a. Returns the median
// ratio; the per-round ratios go to `ratios` when given.
double Compare(const std::string& title, const std::string& nameA, const std::string& nameB,
               const std::function<Sample()>& a, const std::function<Sample()>& b,
               const std::vector<std::string>& paths, Cache cache, int rounds = 5,
               std::vector<double>* ratios = nullptr);

double Median(std::vector<double> values);

// A goal's line, `goal <name>: <median> (<lowest>-<highest>) met|not met`, from per-round
// figures with `decimals` decimals; `met` says whether the goal is met. `unit` follows the
// median (" ms"). Without figures the goal is not met.
void PrintGoal(const std::string& name, const std::vector<double>& perRound, bool met, const char* unit = "",
               int decimals = 2);
// Whether the median of `perRound` is at least `goal`, or at most it.
bool MedianAtLeast(const std::vector<double>& perRound, double goal);
bool MedianAtMost(const std::vector<double>& perRound, double goal);

// What `uptime` prints (the load average beside each figure), without the line end.
std::string Uptime();

}  // namespace bench
