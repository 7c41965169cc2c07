#!/usr/bin/env bash
# Builds the benchmarks in release form and runs them. Large fixtures go to $BENCH_DIR (default:
# build/bench-data); the README says how long a run takes and how much disk it needs.
#
#   scripts/bench.sh [NAME ...] [--rounds N] [--seconds S] [--cpus LIST] [--benchmark_...=...]
#
# NAMEs (bench_reader or reader) run only those benchmarks. Each benchmark is given only the
# options it takes: --rounds to bench_decoder, bench_engine, bench_open_seek and bench_playback,
# --seconds to bench_engine and bench_playback, --cpus to bench_playback, Google Benchmark's own
# --benchmark_* options to the benchmarks built on it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

usage() {
  sed -n 's/^#   //p' "$0" >&2
  exit 2
}

names=() rounds=() seconds=() cpus=() google=()
while [ $# -gt 0 ]; do
  case $1 in
    --rounds | --seconds | --cpus)
      [ $# -ge 2 ] || usage
      case $1 in
        --rounds) rounds=(--rounds "$2") ;;
        --seconds) seconds=(--seconds "$2") ;;
        --cpus) cpus=(--cpus "$2") ;;
      esac
      shift 2
      ;;
    --benchmark_*) google+=("$1"); shift ;;
    -*) usage ;;
    *) names+=("bench_${1#bench_}"); shift ;;
  esac
done

# options_for NAME: sets `options` to the options that benchmark takes.
options_for() {
  options=()
  case $1 in
    bench_avi_writer | bench_mapdb | bench_rec_ring | bench_segments) options=("${google[@]}") ;;
    bench_decoder | bench_open_seek) options=("${rounds[@]}") ;;
    bench_engine) options=("${rounds[@]}" "${seconds[@]}") ;;
    bench_playback) options=("${rounds[@]}" "${seconds[@]}" "${cpus[@]}") ;;
  esac
}

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
if [ ${#names[@]} -gt 0 ]; then
  cmake --build build/release -j "${JOBS:-$(nproc)}" --target "${names[@]}"
else
  cmake --build build/release -j "${JOBS:-$(nproc)}" --target benchmarks
fi
export BENCH_DIR=${BENCH_DIR:-$top/build/bench-data}
mkdir -p "$BENCH_DIR"
for b in build/release/bin/bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  if [ ${#names[@]} -gt 0 ] && [[ " ${names[*]} " != *" $name "* ]]; then
    continue
  fi
  echo "== $name"
  options_for "$name"
  "$b" "${options[@]}"
done
