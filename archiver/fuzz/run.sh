#!/usr/bin/env bash
# Builds one of the libFuzzer targets with clang (in build-fuzz/) and runs it
# on one core for a bounded time:
#   archiver/fuzz/run.sh [seconds] [target]     (defaults: 60, lha_fuzzer)
# New inputs go to a scratch folder; a crash leaves its input in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
# clang and its sanitizer runtime are needed here only.
scripts/deps.sh fuzz
target=${2:-lha_fuzzer}
if [ ! -f build-fuzz/CMakeCache.txt ]; then
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DGRAVLIN_FUZZ=ON >/dev/null
fi
cmake --build build-fuzz --target "$target" -j2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build-fuzz/bin/"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/"$target"- "$work" archiver/fuzz/corpus
