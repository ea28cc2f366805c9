#!/usr/bin/env bash
# Configures and builds Gravlin incrementally into build/, installing the
# Debian packages the build needs first. Without arguments it builds the
# program: gravlin, its archiver library and its help pages, which is what
# the install takes (the tests are left out even where GoogleTest is
# installed). With arguments, builds those targets instead (the test command
# builds "all"). The benchmarks are configured only with
# GRAVLIN_BENCHMARKS=ON (the test command sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build

# A first configure that failed (a package was missing) leaves a cache
# without a build system; starting over lets the generator be chosen again.
if [ -f build/CMakeCache.txt ] && [ ! -f build/build.ninja ] && [ ! -f build/Makefile ]; then
    rm -rf build/CMakeCache.txt build/CMakeFiles
fi
generator=()
if [ ! -f build/CMakeCache.txt ] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
fi
mkdir -p build
# Configuring again is quick and picks up packages installed since.
if ! cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DGRAVLIN_BENCHMARKS="${GRAVLIN_BENCHMARKS:-OFF}" >build/configure.log 2>&1; then
    cat build/configure.log >&2
    if [ ! -f build/build.ninja ] && [ ! -f build/Makefile ]; then
        rm -rf build/CMakeCache.txt build/CMakeFiles
    fi
    echo "Configuring the build failed (the messages above say why; full log: build/configure.log)." >&2
    exit 1
fi
[ $# -gt 0 ] || set -- gravlin gravlin_lha gravlin_help
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build --parallel "$(nproc)" "${targets[@]}"
