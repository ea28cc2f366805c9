#!/usr/bin/env bash
# The disk space each README command needs on a bare Debian 12: makes a
# minimal Debian 12 (debootstrap --variant=minbase) in a scratch folder,
# copies the source in, and runs there, as root, what scripts/run.sh and
# then scripts/test.sh do before they start the program or the tests (the
# packages, then the build), measuring the folder after each step.
#
#   bench/disk_space.sh [SCRATCH_FOLDER]     (as root; needs debootstrap
#                                             and the network)
#
# The builds run on three processors (taskset), which the scripts then see
# as all there are. Prints one line per step: the space in use, the growth
# over the bare system, and the parts that can be given back (apt's
# downloaded packages, the build folder).
set -euo pipefail
cd "$(dirname "$0")/.."
source=$(pwd)

[ "$(id -u)" -eq 0 ] || { echo "disk_space.sh runs as root (debootstrap, chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "disk_space.sh needs debootstrap: apt-get install debootstrap" >&2; exit 1; }

scratch=${1:-/var/tmp}
root=$(mktemp -d "$scratch/gravlin-disk.XXXXXX")
finish() {
    umount "$root/proc" 2>/dev/null || true
    rm -rf --one-file-system "$root"
}
trap finish EXIT

mib() { du -sxB1M "$1" 2>/dev/null | cut -f1; }
bare=0
measure() { # step
    local total apt build=0
    total=$(mib "$root")
    apt=$(mib "$root/var/cache/apt/archives")
    [ -d "$root/root/gravlin/build" ] && build=$(mib "$root/root/gravlin/build")
    [ "$bare" -ne 0 ] || bare=$total
    printf '%-44s %6s MiB in use  %+7d MiB  (apt downloads %s MiB, build folder %s MiB)\n' \
        "$1" "$total" $((total - bare)) "$apt" "$build"
}
in_root() { chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"; }

echo "Processors given to the builds: 3 (of $(nproc))."
debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >/dev/null
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
# What a bare system has: its package lists are not fetched yet.
in_root apt-get clean
measure "bare Debian 12 (minbase)"

mkdir -p "$root/root/gravlin"
git ls-files -z | tar -c --null -T - | tar -x -C "$root/root/gravlin"
measure "with the source"

in_root /root/gravlin/scripts/deps.sh build >/dev/null
measure "scripts/run.sh: packages"
in_root taskset -c 0-2 /root/gravlin/scripts/build.sh >/dev/null
measure "scripts/run.sh: program built"

in_root /root/gravlin/scripts/deps.sh test >/dev/null
measure "scripts/test.sh: packages"
in_root taskset -c 0-2 env GRAVLIN_BENCHMARKS=ON /root/gravlin/scripts/build.sh all >/dev/null
measure "scripts/test.sh: tests and benchmarks built"

in_root apt-get clean
measure "after apt-get clean"
