#!/usr/bin/env bash
# The Debian package, made by scripts/package.sh from the build this test
# runs in: lintian finds no error and no warning that debian/ does not
# override with its reason, the AppStream metadata and the desktop entry
# pass their validators, and the package installs its files where they
# belong in a folder root of its own (dpkg --root), and removing and
# purging it leave nothing there.
#
#   package_test.sh SOURCE_DIR BUILD_DIR VERSION
#
# Exits 77 (skipped) with a line saying why where a tool is missing or
# dpkg refuses to work in a folder root.
set -euo pipefail
shopt -s nullglob
source_dir=$1
build_dir=$2
version=$3

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

for tool in dpkg-buildpackage dh fakeroot lintian appstreamcli desktop-file-validate; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps.sh test installs it)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/gravlin-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The manifest a plain install from this build wrote, which its uninstall
# reads, is left as it was.
manifest=$build_dir/install_manifest.txt
manifest_before=$( [ -f "$manifest" ] && md5sum <"$manifest" || echo none)

# Made by Debian's tools from the build's own program.
"$source_dir/scripts/package.sh" --work "$work" --prebuilt "$build_dir"
[ "$( [ -f "$manifest" ] && md5sum <"$manifest" || echo none)" = "$manifest_before" ] ||
    fail "packaging changed the build's install_manifest.txt"
arch=$(dpkg --print-architecture)
deb=$work/gravlin_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $(basename "$deb") was made; made: $(cd "$work" && ls)"
[ "$(dpkg-deb -f "$deb" Package)" = gravlin ] || fail "the package is not called gravlin"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not the project's $version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Worked out from the libraries the program and its archiver library link.
for library in libqt6widgets6 libqt6core6 liblhasa0 libsqlite3-0 libxxhash0 libc6; do
    grep -Eq "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends lacks $library"
done

echo "lintian:"
lintian --fail-on error,warning --info --display-experimental "$work/gravlin_${version}_${arch}.changes" ||
    fail "lintian reported an error or a warning"

contents=$work/contents
dpkg-deb -x "$deb" "$contents"
desktop-file-validate "$contents/usr/share/applications/gravlin.desktop" ||
    fail "desktop-file-validate refused the desktop entry"
# The metadata, and what it names in the package (its desktop entry).
appstreamcli validate --no-net "$contents/usr/share/metainfo/io.github.gravlin.Gravlin.metainfo.xml" ||
    fail "appstreamcli refused the metadata"
appstreamcli validate-tree --no-net "$contents" || fail "appstreamcli refused the installed tree"

# Installed into an empty root, which has none of the dependencies.
root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
: >"$admin/status"
dpkg_in_root=(dpkg --root="$root" --log=/dev/null --force-depends)
[ "$(id -u)" -eq 0 ] || dpkg_in_root+=(--force-not-root)
if ! "${dpkg_in_root[@]}" --install "$deb" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    [ "$(id -u)" -eq 0 ] && fail "dpkg could not install the package in a folder root"
    skip "dpkg refuses to install into a folder root without root's rights here"
fi
status=$(dpkg-query --admindir="$admin" -W -f='${Status}' gravlin)
[ "$status" = "install ok installed" ] || fail "after the install dpkg says: $status"

# Every file the package holds, and nothing else.
expected=(
    usr/bin/gravlin
    usr/lib/gravlin/gravlin
    usr/lib/gravlin/libgravlin_lha.so
    usr/share/applications/gravlin.desktop
    usr/share/doc/gravlin/changelog.gz
    usr/share/doc/gravlin/copyright
    usr/share/icons/hicolor/256x256/apps/gravlin.png
    usr/share/icons/hicolor/32x32/apps/gravlin.png
    usr/share/icons/hicolor/64x64/apps/gravlin.png
    usr/share/man/ja/man1/gravlin.1.gz
    usr/share/man/man1/gravlin.1.gz
    usr/share/metainfo/io.github.gravlin.Gravlin.metainfo.xml
)
for page in "$source_dir"/help/*.html "$source_dir"/help/*.css; do
    expected+=("usr/lib/gravlin/help/$(basename "$page")")
done
installed=$(cd "$root" && find . -path ./var -prune -o ! -type d -print | sed 's|^\./||' | LC_ALL=C sort)
wanted=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
if [ "$installed" != "$wanted" ]; then
    diff <(echo "$wanted") <(echo "$installed") || true
    fail "the installed files (+) differ from those the package should hold (-)"
fi

# The command is a link to the program in its own folder, beside its
# archiver library and help pages, which are those of the build.
[ "$(readlink "$root/usr/bin/gravlin")" = ../lib/gravlin/gravlin ] ||
    fail "usr/bin/gravlin does not lead to ../lib/gravlin/gravlin"
[ -x "$root/usr/lib/gravlin/gravlin" ] || fail "the program is not executable"
for page in "$source_dir"/help/*.html "$source_dir"/help/*.css; do
    cmp -s "$page" "$root/usr/lib/gravlin/help/$(basename "$page")" || fail "help page $(basename "$page") differs"
done
# Both link only libraries of the system (the dependencies above), none
# of a build folder.
for binary in gravlin libgravlin_lha.so; do
    needs=$(ldd "$root/usr/lib/gravlin/$binary") || fail "ldd cannot read $binary"
    ! grep -q 'not found' <<<"$needs" || fail "$binary needs a library the system lacks: $needs"
    readelf -d "$root/usr/lib/gravlin/$binary" | grep -Eq 'R(UN)?PATH' && fail "$binary carries a library search path"
done
cmp -s "$source_dir/app/gravlin.desktop" "$root/usr/share/applications/gravlin.desktop" ||
    fail "the desktop entry is not the tree's"
# The manual page in both languages, and the English one on its own.
zcat "$root/usr/share/man/man1/gravlin.1.gz" | grep -q '^\.SH NAME' || fail "the English manual page has no NAME"
zcat "$root/usr/share/man/ja/man1/gravlin.1.gz" | grep -q '^\.SH 名前' || fail "the Japanese manual page has no 名前"

# Removing takes every file and folder the package brought; purging then
# forgets it. Only dpkg's own records are left.
"${dpkg_in_root[@]}" --remove gravlin >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg could not remove the package"; }
left=$(cd "$root" && find . -mindepth 1 -path ./var -prune -o -print)
[ -z "$left" ] || fail "removing the package left: $left"
"${dpkg_in_root[@]}" --purge gravlin >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg could not purge the package"; }
left=$(cd "$root" && find . -mindepth 1 -path ./var -prune -o -print)
[ -z "$left" ] || fail "purging the package left: $left"
if status=$(dpkg-query --admindir="$admin" -W -f='${Status}' gravlin 2>/dev/null); then
    [ "$status" = "unknown ok not-installed" ] || [ "$status" = "purge ok not-installed" ] ||
        fail "after the purge dpkg says: $status"
fi
left=$(ls "$admin/info" | grep '^gravlin\.' || true)
[ -z "$left" ] || fail "purging left dpkg's records of the package: $left"
echo "The package installs, removes and purges cleanly."
