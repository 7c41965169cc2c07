#!/usr/bin/env bash
# Runs every fuzz target with libFuzzer for the given number of seconds each (default 60).
#   scripts/fuzz.sh [seconds] [target ...]
# Builds with clang, AddressSanitizer and UndefinedBehaviorSanitizer in build/fuzz (installing
# clang when missing). Each target starts from its seed corpus in fuzz/corpus/<target> and keeps
# what it learns in build/fuzz/corpus/<target>; an input that makes a target fail is kept as
# fuzz/crashes/<target>/crash-* (add it to fuzz/corpus/<target> once the fault is mended, so that
# every later test run replays it). Ends with one line per target: executions per second and
# coverage. Exits non-zero when any target found a fault.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=${1:-60}
shift || true
if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed"; then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=($(ls fuzz/targets | sed -n 's/\.cpp$//p'))
fi
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVISTREL_SANITIZE=asan -DVISTREL_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "${JOBS:-$(nproc)}" --target $(printf 'fuzz_%s ' "${targets[@]}")

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
# A target that reads another target's input keeps no corpus of its own (fuzz/CMakeLists.txt).
corpus_of() { case $1 in rec_scan) echo rec_ring ;; *) echo "$1" ;; esac; }
summary=()
failed=0
for t in "${targets[@]}"; do
  work="build/fuzz/corpus/$t"
  crashes="fuzz/crashes/$t"
  mkdir -p "$work" "$crashes"
  log="build/fuzz/$t.log"
  echo "== $t: ${seconds}s"
  if ! build/fuzz/bin/fuzz_$t "$work" "fuzz/corpus/$(corpus_of "$t")" -max_total_time="$seconds" -timeout=25 \
      -rss_limit_mb=4096 -artifact_prefix="$crashes/" -print_final_stats=1 >"$log" 2>&1; then
    failed=1
    echo "   FAULT: see $log and $crashes/"
  fi
  execs=$(sed -n "s/^stat::average_exec_per_sec: *//p" "$log" | tail -1 || true)
  cov=$(grep -o "cov: [0-9]*" "$log" | tail -1 || true)
  summary+=("$t: ${execs:-?} exec/s, ${cov:-cov: ?}")
  rmdir "$crashes" 2>/dev/null || true
done
printf '%s\n' "${summary[@]}"
exit $failed
