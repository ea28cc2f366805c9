#!/usr/bin/env bash
# Builds the Debian package gravlin_<version>_<arch>.deb from this tree with
# dpkg-buildpackage and the debian/ folder, installing the Debian packages
# that needs first (scripts/deps.sh package).
#
#   scripts/package.sh [--work DIR] [--prebuilt BUILD]
#
# --work DIR      where the copy of the tree is built and the package is
#                 left (default build-deb/, or build-deb-<name>/ for a user
#                 other than the source folder's owner); a copy from an
#                 earlier run is replaced.
# --prebuilt BUILD  package the program of a CMake build folder that is
#                 built already, instead of building it afresh.
#
# The version is the project's (CMakeLists.txt); the changelog the package
# needs is written from it into the copy, dated by the last commit.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

work=
prebuilt=
while [ $# -gt 0 ]; do
    case "$1" in
        --work) work=$2; shift 2 ;;
        --prebuilt) prebuilt=$(cd "$2" && pwd); shift 2 ;;
        *) echo "usage: scripts/package.sh [--work DIR] [--prebuilt BUILD]" >&2; exit 2 ;;
    esac
done

scripts/deps.sh package
# build-deb/ belongs to one user as build/ does: another one works in a
# folder of their own (build_folder.sh).
if [ -z "$work" ]; then
    build_base=build-deb
    . scripts/build_folder.sh
    work=$top/$build_dir
fi

version=$(sed -n 's/^project(Gravlin VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
    echo "CMakeLists.txt names no version in its project() line." >&2
    exit 1
fi
arch=$(dpkg --print-architecture)
maintainer=$(sed -n 's/^Maintainer: //p' debian/control)

mkdir -p "$work"
work=$(cd "$work" && pwd)
source=$work/gravlin-$version
rm -rf "$source"
mkdir -p "$source"
# The tree without its build folders and version control; the work folder
# too, where it lies inside the tree.
excludes=(--exclude-vcs --exclude='./build*' --exclude=./bench/out)
case "$work" in
    "$top"/*) excludes+=(--exclude="./${work#"$top"/}") ;;
esac
tar -C "$top" -cf - "${excludes[@]}" . | tar -C "$source" -xf -

# Dated by the last commit, so that two builds of one commit are alike.
when=${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct 2>/dev/null || date +%s)}
cat >"$source/debian/changelog" <<EOF
gravlin ($version) unstable; urgency=medium

  * Gravlin $version.

 -- $maintainer  $(LC_ALL=C date -u -R -d "@$when")
EOF

echo "Building the package gravlin $version for $arch in $work…"
export SOURCE_DATE_EPOCH=$when
export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=$(nproc)}
if [ -n "$prebuilt" ]; then
    export GRAVLIN_PREBUILT_BUILD=$prebuilt
fi
rm -f "$work/gravlin_${version}_${arch}".{deb,changes,buildinfo}
(cd "$source" && dpkg-buildpackage --build=binary --no-sign) >"$work/build.log" 2>&1 || {
    tail -n 40 "$work/build.log" >&2
    echo "Building the package failed (the lines above say why; full log: $work/build.log)." >&2
    exit 1
}
echo "The package: $work/gravlin_${version}_${arch}.deb"
