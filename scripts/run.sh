#!/usr/bin/env bash
# Builds Gravlin when needed and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
log=$(mktemp)
if ! scripts/build.sh gravlin gravlin_lha gravlin_help >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "Gravlin could not be built (full log: $log)." >&2
    exit 1
fi
rm -f "$log"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Gravlin needs a graphical desktop: no display found (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
    exit 1
fi
exec build/bin/gravlin "$@"
