#!/usr/bin/env bash
# Builds Vistrel with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test,
# then builds the suites labelled "tsan" with ThreadSanitizer and runs them.
# Any sanitizer report fails the run; so does a test program whose declared labels or
# time-out did not reach CTest (tests/check_ctest_properties.py).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=${JOBS:-$(nproc)}

# The tests' environment (offscreen windows, SDL's dummy sound driver unless SDL_AUDIODRIVER is set,
# TZ=UTC unless set, the sanitizer options and suppressions) comes from CTest: see
# cmake/VistrelTesting.cmake.

phase() { echo "== $(date -u +%H:%M:%S) $*"; }

# run_suite DIR SANITIZER TARGET [LABEL]: configures, builds TARGET, checks what CTest knows and
# runs the tests (those labelled LABEL when one is given), as many at once as there are cores,
# the longest first (tests/ctest-costs.txt seeds CTest's scheduling on a fresh tree; CTest then
# keeps its own). More at once starves the thread tests that watch a queue's writer wait.
run_suite() {
  local dir=$1 sanitize=$2 target=$3 label=${4:-}
  phase "configure $dir"
  # The test builds trust the test key pair of tests/update-keys (its secret half is here too).
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_SANITIZE="$sanitize" \
    -DVISTREL_UPDATE_PUBLIC_KEY_FILE="$top/tests/update-keys/test-public.key" -DVISTREL_TRUST_TEST_UPDATE_KEY=ON \
    >/dev/null
  phase "build $dir ($target)"
  cmake --build "$dir" -j "$jobs" --target "$target"
  python3 tests/check_ctest_properties.py "$dir" ${label:+--label "$label"}
  mkdir -p "$dir/Testing/Temporary"
  [ -f "$dir/Testing/Temporary/CTestCostData.txt" ] || cp tests/ctest-costs.txt "$dir/Testing/Temporary/CTestCostData.txt"
  phase "test $dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" ${label:+-L "$label"}
  phase "done $dir"
}

run_suite build/asan asan all
run_suite build/tsan tsan tsan_suites tsan
