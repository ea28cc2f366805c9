#!/usr/bin/env bash
# The plain install (cmake --install) from the build this test runs in, into
# a folder of its own: its manifest names every file and link it made, and
# removing what the manifest names, as the README's uninstall does, leaves
# no file behind.
#
#   install_test.sh BUILD_DIR
set -euo pipefail
build_dir=$1

fail() { echo "FAILED: $*" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/gravlin-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
log=$scratch/install.log
work=$scratch/root
mkdir "$work"
prefix=/opt/gravlin-test
# The component of every install rule: its manifest goes to a file of its
# own, and the install_manifest.txt of a real install from this build stays.
manifest=$build_dir/install_manifest_Unspecified.txt
DESTDIR=$work cmake --install "$build_dir" --prefix "$prefix" --component Unspecified >"$log" ||
    { cat "$log"; fail "cmake --install failed"; }

made=$(cd "$work" && find . ! -type d | sed 's|^\.||' | LC_ALL=C sort)
listed=$(LC_ALL=C sort "$manifest")
if [ "$made" != "$listed" ]; then
    diff <(echo "$listed") <(echo "$made") || true
    fail "the manifest (-) does not name what the install made (+)"
fi
[ "$(readlink "$work$prefix/bin/gravlin")" = ../lib/gravlin/gravlin ] ||
    fail "bin/gravlin does not lead to ../lib/gravlin/gravlin"
[ -x "$work$prefix/lib/gravlin/gravlin" ] || fail "the program is not in lib/gravlin"

# The README's uninstall, with the folder the install went to in front.
sed "s|^|$work|" "$manifest" | xargs -d '\n' rm -f --
left=$(cd "$work" && find . ! -type d)
[ -z "$left" ] || fail "removing what the manifest names left: $left"
echo "The manifest names every file the install made."
