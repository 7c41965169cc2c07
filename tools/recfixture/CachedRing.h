#pragma once
// Large rings for benchmarks are written once into $BENCH_DIR and reused by later runs as long
// as they were written from the same fixture description.
#include <string>

#include "RecFixture.h"

namespace recfixture {

// The folder $BENCH_DIR/<name> (bench-data/<name> without BENCH_DIR) holding the ring that
// `fixture` describes (its folder is ignored). The ring is written when the folder does not
// hold a complete ring of the same description. Empty on failure, with the reason in *error.
std::string WriteRingOnce(RecFixtureSpec fixture, const std::string& name, std::string* error = nullptr);

}  // namespace recfixture
