#!/usr/bin/env bash
# Builds Gravlin, its tests and its benchmarks when needed (in build/, or
# the build folder of this user, see build_folder.sh) and runs all tests.
# Arguments go to ctest (for example -R found_file).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
. scripts/build_folder.sh
# The tests were built here before when one of their programs is there.
if [ -f "$build_dir/tests/command_line_test" ]; then
    echo "Building what changed in Gravlin, its tests and benchmarks since the last build…"
else
    echo "Building Gravlin with its tests and benchmarks in $build_dir/ (the first build takes a while)…"
fi
# The benchmarks are not run here, but built, so that they keep building.
GRAVLIN_BENCHMARKS=ON scripts/build.sh all
echo "Running the tests (each test program is stopped after 3 minutes at most)…"
cd "$build_dir"
# No test program runs longer than this; a hang costs no more.
ctest --output-on-failure --timeout 180 "$@"
