#pragma once
// Large rings for benchmarks are written once into $BENCH_DIR and reused by later runs as long
// as they were written from the same spec.
#include <string>

#include "RecFixture.h"

namespace recfixture {

// The folder $BENCH_DIR/<name> (bench-data/<name> without BENCH_DIR) holding the ring of spec
// (its folder is ignored). The ring is written when the folder does not hold a complete ring of
// the same spec. Empty on failure, with the reason in *error.
std::string WriteRingOnce(RecFixtureSpec spec, const std::string& name, std::string* error = nullptr);

}  // namespace recfixture
