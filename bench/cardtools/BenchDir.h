/*
 * Gives a benchmark an emptied folder of its own and measures elapsed seconds on the steady clock.
 */
#pragma once
#include <chrono>
#include <cstdlib>
#include <filesystem>

// Where large fixtures go: $BENCH_DIR, else the system's temporary folder.
inline std::filesystem::path BenchDir(const char* sub) {
    const char* env = std::getenv("BENCH_DIR");
    std::filesystem::path dir =
        std::filesystem::path(env && *env ? env : std::filesystem::temp_directory_path().c_str()) / sub;
    // Whatever an earlier run left under the same `sub` goes, so two benchmarks running at once
    // need different names.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
