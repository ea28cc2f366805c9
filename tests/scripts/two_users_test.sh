#!/usr/bin/env bash
# The build scripts where two users share one source folder: each builds in
# a folder it can write and says which, and where none will do, says in
# plain words what to do. The scripts run from a copy of scripts/ as root
# and as the user nobody, with stand-ins for cmake, ctest, xdpyinfo,
# dpkg-buildpackage and the program, so that nothing is really built,
# packaged or installed.
# Usage: two_users_test.sh SOURCE_FOLDER; exit 77 when it cannot run here.
set -euo pipefail
source_dir=$1

skip() {
    echo "SKIPPED: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "running the scripts as another user needs root"
command -v setpriv >/dev/null || skip "setpriv (util-linux) is not installed"
id nobody >/dev/null 2>&1 || skip "there is no user nobody"
user_group=$(id -g nobody)

work=$(mktemp -d /tmp/gravlin-two-users.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
setpriv --reuid=nobody --regid="$user_group" --clear-groups test -x "$work" ||
    skip "nobody cannot reach $work"

# The stand-ins. cmake makes a build system (a file) when it configures
# and, when it builds, a program that says who ran it.
tools=$work/tools
mkdir -p "$tools"
cat >"$tools/cmake" <<'TOOL'
#!/usr/bin/env bash
if [ "$1" = --build ]; then
    mkdir -p "$2/bin" "$2/tests"
    printf '#!/bin/sh\necho "gravlin ran as $(id -un) from $0"\n' >"$2/bin/gravlin"
    chmod +x "$2/bin/gravlin"
    : >"$2/tests/command_line_test"
    echo "[1/1] Linking CXX executable bin/gravlin"
    exit 0
fi
while [ $# -gt 0 ]; do
    if [ "$1" = -B ]; then dir=$2; fi
    shift
done
echo "-- Configuring done"
: >"$dir/CMakeCache.txt"
: >"$dir/build.ninja"
TOOL
printf '#!/bin/sh\necho "ctest ran as $(id -un) in $(pwd)"\n' >"$tools/ctest"
printf '#!/bin/sh\nexit 0\n' >"$tools/dpkg-buildpackage"
printf '#!/bin/sh\nexit 0\n' >"$tools/xdpyinfo"
chmod 755 "$tools"/*

# A copy of the scripts in a folder of its own belonging to @p owner; the
# Debian packages are taken as installed.
trees=0
make_tree() { # owner
    trees=$((trees + 1))
    tree=$work/tree$trees
    mkdir -p "$tree"
    cp -r "$source_dir/scripts" "$tree/"
    printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/deps.sh"
    # What the package script reads of the source.
    grep '^project(Gravlin VERSION' "$source_dir/CMakeLists.txt" >"$tree/CMakeLists.txt"
    mkdir -p "$tree/debian"
    grep '^Maintainer: ' "$source_dir/debian/control" >"$tree/debian/control"
    chmod -R a+rX "$tree"
    chown -R "$1" "$tree"
}

environment=(env -i PATH="$tools:/usr/bin:/bin" DISPLAY=:5 LC_ALL=C.UTF-8)
mkdir -p "$work/home-root" "$work/home-nobody"
chown nobody "$work/home-nobody"
as_root() { (cd "$tree" && "${environment[@]}" HOME="$work/home-root" "$@" 2>&1); }
as_nobody() {
    (cd "$tree" && setpriv --reuid=nobody --regid="$user_group" --clear-groups \
        "${environment[@]}" HOME="$work/home-nobody" "$@" 2>&1)
}

failures=0
# Runs a script, keeping what it said and its exit code.
run() { # as_root|as_nobody script...
    set +e
    said=$("$@")
    status=$?
    set -e
}
check() { # what expected-status text...
    local what=$1 expected=$2 text
    shift 2
    if [ "$status" -ne "$expected" ]; then
        echo "FAIL ($what): exit code $status, not $expected; it said:"
        printf '%s\n' "$said"
        failures=$((failures + 1))
    fi
    for text in "$@"; do
        if [[ $said != *"$text"* ]]; then
            echo "FAIL ($what): no \"$text\" in:"
            printf '%s\n' "$said"
            failures=$((failures + 1))
        fi
    done
    for text in "Permission denied" "Could NOT find"; do
        if [[ $said == *"$text"* ]]; then
            echo "FAIL ($what): it said \"$text\":"
            printf '%s\n' "$said"
            failures=$((failures + 1))
        fi
    done
}

# The tests as root, then the program as the user, in the user's folder.
make_tree nobody
run as_root scripts/test.sh
check "tests as root in the user's folder" 0 \
    "This source folder belongs to nobody; root builds in build-root/ of its own" \
    "(the first build takes a while)" "ctest ran as root in $tree/build-root"
run as_nobody scripts/run.sh
check "the user's first run after root" 0 "Building Gravlin in build/ (the first build takes a few minutes)" \
    "gravlin ran as nobody from $tree/build/bin/gravlin"
run as_nobody scripts/run.sh
check "the user's second run" 0 "Building what changed" "gravlin ran as nobody from $tree/build/bin/gravlin"
if [[ $said == *"first build"* ]]; then
    echo "FAIL (the user's second run): it spoke of a first build:"
    printf '%s\n' "$said"
    failures=$((failures + 1))
fi
run as_root scripts/test.sh
check "the tests as root again" 0 "Building what changed" "ctest ran as root in $tree/build-root"

# The package as root, then as the user: each in a work folder of its own.
run as_root scripts/package.sh
check "the package as root in the user's folder" 0 \
    "This source folder belongs to nobody; root builds in build-deb-root/ of its own, so that build-deb/ stays theirs." \
    "The package: $tree/build-deb-root/gravlin_"
run as_nobody scripts/package.sh
check "the package as the user after root" 0 "The package: $tree/build-deb/gravlin_"

# A build/ that root made in the user's folder (before the scripts kept
# their folders apart): the user builds beside it and is told how to get
# it back.
make_tree nobody
mkdir "$tree/build"
echo "-- Could NOT find XKB" >"$tree/build/configure.log"
run as_nobody scripts/run.sh
check "the user's run beside root's build/" 0 \
    "build/ was made by root; nobody builds in build-nobody/ instead (to use build/ again, remove it as root: sudo rm -rf '$tree/build')" \
    "gravlin ran as nobody from $tree/build-nobody/bin/gravlin"
run as_nobody scripts/build.sh
check "the user's build by hand" 0 "To install it: cmake --install build-nobody --strip"

# Files of root inside the user's own build/: the user is told how to
# have them back.
make_tree nobody
mkdir -p "$tree/build/bin"
chown nobody "$tree/build" "$tree/build/bin"
echo "-- Could NOT find XKB" >"$tree/build/configure.log"
run as_nobody scripts/build.sh
check "root's files in the user's build/" 1 "build/ holds files that root made (for example build/" \
    "sudo chown -R nobody: '$tree/build'"

# root's folder, which the user cannot write: the user is told to copy it.
make_tree root
run as_nobody scripts/run.sh
check "the user in root's folder" 1 \
    "Gravlin cannot make its build folder build-nobody/ here: $tree belongs to root and nobody cannot write into it." \
    "cp -r '$tree' ~/gravlin"
# root itself builds in build/ there.
run as_root scripts/test.sh
check "root in its own folder" 0 "ctest ran as root in $tree/build"

if [ "$failures" -ne 0 ]; then
    echo "$failures checks failed"
    exit 1
fi
echo "All checks passed."
