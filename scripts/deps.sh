#!/usr/bin/env bash
# Installs the Debian packages Gravlin needs, when they are missing:
#   scripts/deps.sh build   to build and run the program (the default)
#   scripts/deps.sh test    also to run its tests
#   scripts/deps.sh package also to build its Debian package (scripts/package.sh)
#   scripts/deps.sh fuzz    also to build the archiver's fuzz target (clang)
#   scripts/deps.sh bench   also to compare with the content hashers and
#                           the dedupe tools (bench/content_bench,
#                           bench/dedupe_bench)
# As root it installs them with apt-get, showing apt's own progress;
# otherwise it prints the command to run. GRAVLIN_DEPS_DRY_RUN=1 only says
# what it would do.
#
# apt's Recommends are left out: neither the program nor its tests need
# them (Qt's GTK 3 platform theme and VNC plugin, and further down systemd
# and mesa's Vulkan drivers among others), and they make a first install of
# the build set about a third larger. What the program needs is a Depends of the packages
# named here: the X11 platform plugin comes with libqt6gui6, the fonts for
# Japanese with fonts-noto-cjk.
set -euo pipefail

build=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools
       libgl-dev liblhasa-dev libxxhash-dev libsqlite3-dev fonts-noto-cjk qt6-translations-l10n
       qt6-image-formats-plugins libqt6svg6 libxcb1-dev)
# qt6-image-formats-plugins and libqt6svg6: the WebP and SVG pictures of the
# result list's preview (JPEG, PNG, GIF and BMP come with libqt6gui6).
# libxcb1-dev: the progress windows write their own window manager hints
# (a border without title bar buttons, common/buttonless_frame.h).
# fonts-dejavu-extra: the slanted faces (Oblique) of the fixed-width family
# the grid shows, DejaVu Sans Mono, whose upright ones come with fontconfig;
# the font tests open the font dialog on each of the four.
# xvfb, openbox, xdotool, x11-utils (xprop) and xclip: the desktop tests
# run the real program on an X server of their own and drive it by keys.
# dpkg-dev, debhelper and fakeroot build the Debian package (scripts/package.sh).
package=(dpkg-dev debhelper fakeroot)
# The package's test checks what it built with lintian, appstream
# (appstreamcli) and desktop-file-utils (desktop-file-validate).
tests=(googletest libgtest-dev lhasa jlha-utils btrfs-progs xfsprogs bindfs dosfstools fusefat fonts-dejavu-extra
       xvfb openbox xdotool x11-utils xclip
       "${package[@]}" lintian appstream desktop-file-utils)
fuzz=(clang libclang-rt-14-dev)
# debootstrap: bench/disk_space.sh measures the commands' disk space in a
# bare Debian 12 of its own.
bench=(jdupes rdfind fdupes rmlint duperemove btrfs-progs debootstrap)

set_name=${1:-build}
case "$set_name" in
    build) packages=("${build[@]}") ;;
    test) packages=("${build[@]}" "${tests[@]}") ;;
    package) packages=("${build[@]}" "${package[@]}") ;;
    fuzz) packages=("${build[@]}" "${fuzz[@]}") ;;
    bench) packages=("${build[@]}" "${bench[@]}") ;;
    *)
        echo "usage: scripts/deps.sh [build|test|package|fuzz|bench]" >&2
        exit 2
        ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

dry_run=${GRAVLIN_DEPS_DRY_RUN:-}
run() {
    if [ -n "$dry_run" ]; then
        echo "(dry run) would run: $*"
    else
        "$@"
    fi
}

install=(apt-get install -y --no-install-recommends)

# What apt would fetch for them, dependencies included: "<count> <bytes>".
# Needs current package lists; prints nothing when apt cannot tell.
download_estimate() {
    "${install[@]}" --print-uris -qq "${missing[@]}" 2>/dev/null |
        awk "/^'/ { n++; bytes += \$3 } END { if (n) printf \"%d %d\\n\", n, bytes }" || true
}

if [ ${#missing[@]} -eq 1 ]; then
    needs="Gravlin needs 1 Debian package that is not installed: ${missing[*]}"
else
    needs="Gravlin needs ${#missing[@]} Debian packages that are not installed: ${missing[*]}"
fi

if [ "$(id -u)" -ne 0 ]; then
    list="${missing[*]}"
    {
        echo "$needs"
        echo "Install them as root, then run this command again:"
        echo "    sudo sh -c 'apt-get update && ${install[*]} $list'"
        echo "or, where sudo is not set up, with the root password:"
        echo "    su -c 'apt-get update && ${install[*]} $list'"
    } >&2
    exit 1
fi

echo "$needs"
export DEBIAN_FRONTEND=noninteractive
echo "Updating the package lists…"
run apt-get update
estimate=$(download_estimate)
if [ -n "$estimate" ]; then
    read -r count bytes <<<"$estimate"
    echo "To install: $count packages with what they need, about $(( (bytes + 500000) / 1000000 )) MB to download."
else
    echo "To install: these and what they need (on a bare system this is several hundred MB and takes some minutes)."
fi
echo "apt shows its progress below."
run "${install[@]}" "${missing[@]}"
[ -n "$dry_run" ] || echo "The Debian packages Gravlin needs are installed."
