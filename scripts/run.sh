#!/usr/bin/env bash
# Builds Vistrel in release form and starts it from its program folder. Builds the programs
# (Vistrel, VistrelUpdate, libMapvane.so) and the tools of the README's sample lines
# (make_rec_ring, mapfolder) only: no tests, benchmarks or fuzz drivers.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "${JOBS:-$(nproc)}" --target Vistrel VistrelUpdate Mapvane make_rec_ring mapfolder_cli
exec build/release/bin/Vistrel "$@"
