#!/usr/bin/env bash
# The main job: builds the host runner and the extension, then shows what the host sees.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
cmake --preset release -DORVANE_TESTS=OFF -DORVANE_BENCH=OFF >/dev/null
cmake --build --preset release --target vxrun OrvaneExtension
bin=build/release/bin
"$bin/vxrun" types
for t in $("$bin/vxrun" types); do
  "$bin/vxrun" schema "$t"
done
