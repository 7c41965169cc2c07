#pragma once
// Large rings for benchmarks are written once into $BENCH_DIR and reused by later runs as long
// as they were written from the same fixture description.
#include <string>

#include "RecFixture.h"

namespace recfixture {

// The folder <root>/<name> holding the ring that `fixture` describes (its folder is ignored);
// root is $BENCH_DIR (bench-data without it) unless given. The ring is written when the folder
// does not hold a complete ring of the same description. Processes that ask at once (the rows
// of one test program, run side by side) wait for each other: one writes, the others reuse.
// Empty on failure, with the reason in *error.
std::string WriteRingOnce(RecFixtureSpec fixture, const std::string& name, std::string* error = nullptr,
                          const std::string& root = {});

}  // namespace recfixture
