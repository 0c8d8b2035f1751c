#!/usr/bin/env bash
# Builds the release configuration and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
cmake --preset release -DORVANE_TESTS=ON -DORVANE_BENCH=ON
cmake --build --preset release
ctest --preset release --no-tests=error
# Every test again on the scalar reference kernels, forced through the library's one switch (the
# FFT's start-up choice test checks the unforced choice).
ORVANE_KERNELS=scalar ctest --preset release --no-tests=error -E StartupChoiceIsTheBestSupported
