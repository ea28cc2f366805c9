#!/usr/bin/env bash
# Builds Gravlin when needed and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
# Without a desktop there is nothing to show: say so before building.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Gravlin needs a graphical desktop: no display found (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
    exit 1
fi
scripts/deps.sh build

echo "Building Gravlin (the first build takes a few minutes)…"
log=$(mktemp)
# The build's progress lines ("[12/150] Building …") as one line that
# updates itself on a terminal, one line each otherwise; everything goes to
# the log.
show_progress() {
    local line shown=0 width
    width=$(tput cols 2>/dev/null || echo 80)
    while IFS= read -r line; do
        printf '%s\n' "$line" >>"$log"
        case "$line" in
            \[[0-9]*/[0-9]*\]* | \[*%\]*)
                if [ -t 1 ]; then
                    printf '\r\033[K%s' "${line:0:$(( width - 1 ))}"
                    shown=1
                else
                    printf '%s\n' "$line"
                fi
                ;;
        esac
    done
    [ "$shown" -eq 0 ] || printf '\r\033[K'
}
set +e
scripts/build.sh gravlin gravlin_lha gravlin_help 2>&1 | show_progress
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
    tail -n 40 "$log" >&2
    echo "Gravlin could not be built (full log: $log)." >&2
    exit 1
fi
rm -f "$log"
echo "Starting Gravlin."
exec build/bin/gravlin "$@"
