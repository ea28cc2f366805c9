#!/usr/bin/env bash
# Configures and builds Gravlin incrementally into build/ (or the build
# folder of this user, see build_folder.sh), installing the
# Debian packages the build needs first. Without arguments it builds the
# program: gravlin, its archiver library and its help pages, which is what
# the install takes (the tests are left out even where GoogleTest is
# installed). With arguments, builds those targets instead (the test command
# builds "all"). The benchmarks are configured only with
# GRAVLIN_BENCHMARKS=ON (the test command sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
# Run by hand (not by run.sh or test.sh, which have chosen the folder).
by_hand=${GRAVLIN_CHOSEN_BUILD_DIR:-yes}
. scripts/build_folder.sh

# A first configure that failed (a package was missing) leaves a cache
# without a build system; starting over lets the generator be chosen again.
if [ -f "$build_dir/CMakeCache.txt" ] && [ ! -f "$build_dir/build.ninja" ] && [ ! -f "$build_dir/Makefile" ]; then
    rm -rf "$build_dir/CMakeCache.txt" "$build_dir/CMakeFiles"
fi
generator=()
if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
fi
mkdir -p "$build_dir"
# Configuring again is quick and picks up packages installed since.
if ! cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DGRAVLIN_BENCHMARKS="${GRAVLIN_BENCHMARKS:-OFF}" >"$build_dir/configure.log" 2>&1; then
    cat "$build_dir/configure.log" >&2
    if [ ! -f "$build_dir/build.ninja" ] && [ ! -f "$build_dir/Makefile" ]; then
        rm -rf "$build_dir/CMakeCache.txt" "$build_dir/CMakeFiles"
    fi
    echo "Configuring the build failed (the messages above say why; full log: $build_dir/configure.log)." >&2
    exit 1
fi
[ $# -gt 0 ] || set -- gravlin gravlin_lha gravlin_help
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build_dir" --parallel "$(nproc)" "${targets[@]}"
if [ "$by_hand" = yes ] && [ $# -eq 3 ] && [ "$*" = "gravlin gravlin_lha gravlin_help" ]; then
    echo "Gravlin is built in $build_dir/. To install it: cmake --install $build_dir --strip --prefix /usr/local (as root), or --prefix ~/.local for this user only."
fi
