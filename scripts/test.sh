#!/usr/bin/env bash
# Builds Gravlin, its tests and its benchmarks when needed and runs all
# tests. Arguments go to ctest (for example -R found_file).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
# The benchmarks are not run here, but built, so that they keep building.
echo "Building Gravlin with its tests and benchmarks (the first build takes a while)…"
GRAVLIN_BENCHMARKS=ON scripts/build.sh all
echo "Running the tests (each test program is stopped after 3 minutes at most)…"
cd build
# No test program runs longer than this; a hang costs no more.
ctest --output-on-failure --timeout 180 "$@"
