#!/usr/bin/env bash
# Builds Gravlin and every test when needed and runs all tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
scripts/build.sh
cd build
ctest --output-on-failure --timeout 600 "$@"
