#!/usr/bin/env bash
# Builds Gravlin when needed (in build/, or the build folder of this user,
# see build_folder.sh) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
# Without a desktop there is nothing to show: say so before building.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Gravlin needs a graphical desktop: no display found (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
    exit 1
fi

# Whether the X display named by DISPLAY answers: asked with xdpyinfo or
# xset where one is installed, else by looking for the server's socket (a
# local display) or connecting to its port (a display on another host).
x_display_answers() {
    if command -v xdpyinfo >/dev/null; then
        xdpyinfo >/dev/null 2>&1
        return
    fi
    if command -v xset >/dev/null; then
        xset q >/dev/null 2>&1
        return
    fi
    local host=${DISPLAY%:*} number=${DISPLAY##*:}
    number=${number%%.*}
    case "$number" in '' | *[!0-9]*) return 1 ;; esac
    if [ -z "$host" ] || [ "$host" = unix ]; then
        [ -S "/tmp/.X11-unix/X$number" ] ||
            grep -qF "@/tmp/.X11-unix/X$number" /proc/net/unix 2>/dev/null
    else
        timeout 5 bash -c "exec 3<>/dev/tcp/$host/$((6000 + number))" 2>/dev/null
    fi
}

# Whether the Wayland display named by WAYLAND_DISPLAY has its socket.
wayland_display_answers() {
    local socket=$WAYLAND_DISPLAY
    [ "${socket#/}" != "$socket" ] || socket=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$socket
    [ -S "$socket" ]
}

if [ -n "${DISPLAY:-}" ]; then
    if ! x_display_answers; then
        {
            echo "Gravlin cannot show its windows: the display $DISPLAY (named by DISPLAY) does not answer."
            echo "No X server runs there, or it does not let this user in. Start Gravlin from a"
            echo "terminal of your desktop, or start a display first (for example: Xvfb $DISPLAY &)."
        } >&2
        exit 1
    fi
elif ! wayland_display_answers; then
    echo "Gravlin cannot show its windows: the Wayland display $WAYLAND_DISPLAY (named by WAYLAND_DISPLAY) has no socket; is the desktop still running?" >&2
    exit 1
fi
scripts/deps.sh build
. scripts/build_folder.sh

if [ -x "$build_dir/bin/gravlin" ]; then
    echo "Building what changed in Gravlin since the last build…"
else
    echo "Building Gravlin in $build_dir/ (the first build takes a few minutes)…"
fi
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
scripts/build.sh 2>&1 | show_progress
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
    tail -n 40 "$log" >&2
    echo "Gravlin could not be built (full log: $log)." >&2
    exit 1
fi
rm -f "$log"
echo "Starting Gravlin."
exec "$build_dir/bin/gravlin" "$@"
