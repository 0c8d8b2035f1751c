#!/usr/bin/env bash
# Builds the release configuration and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
cmake --preset release -DORVANE_TESTS=ON -DORVANE_BENCH=ON
cmake --build --preset release
ctest --preset release --no-tests=error
