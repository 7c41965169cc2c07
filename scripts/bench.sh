#!/usr/bin/env bash
# Builds the benchmarks in release form and runs them. Large fixtures go to $BENCH_DIR (default: build/bench-data).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "${JOBS:-$(nproc)}"
export BENCH_DIR=${BENCH_DIR:-$top/build/bench-data}
mkdir -p "$BENCH_DIR"
for b in build/release/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
