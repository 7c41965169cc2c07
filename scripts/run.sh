#!/usr/bin/env bash
# Builds Vistrel in release form and starts it from its program folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "${JOBS:-$(nproc)}"
if [ ! -x build/release/bin/Vistrel ]; then
  echo "The Vistrel program window is not built yet; the libraries and their tests are." >&2
  exit 1
fi
exec build/release/bin/Vistrel "$@"
