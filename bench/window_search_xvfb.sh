#!/bin/sh
# Runs window_search_bench on a private X server (Xvfb with openbox) and a
# private session bus with an accessibility bus, so that each round times the
# search through the windows with Qt's accessibility bridge off and on, and
# find, on the same display:
#
#   bench/window_search_xvfb.sh TREE [--rounds R] [other window_search_bench options]
#
# --listener adds a stand-in for a screen reader that asks for the events
# (without one, the bridge drops them unsent). BENCH names the benchmark
# program (default build/bench/window_search_bench); PERF_RECORD=FILE runs it
# under `perf record -g -o FILE` (every process it starts is recorded too:
# `perf report -i FILE --sort pid` tells them apart).
set -eu

bench=${BENCH:-build/bench/window_search_bench}
[ -x "$bench" ] || { echo "no $bench: build with -DGRAVLIN_BENCHMARKS=ON" >&2; exit 2; }

# The first display number nobody holds.
n=77
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
display=":$n"

Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
wm=
cleanup() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null
    kill "$xvfb" 2>/dev/null
    wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

tries=0
until DISPLAY=$display xdpyinfo >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || { echo "Xvfb did not come up on $display" >&2; exit 2; }
    sleep 0.1
done
DISPLAY=$display openbox >/dev/null 2>&1 &
wm=$!

export DISPLAY="$display" QT_QPA_PLATFORM=xcb BENCH="$bench"
# The accessibility bus lives beside a session bus of its own; the bridge
# finds it through the session bus (org.a11y.Bus).
exec_in_session='
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
launcher=$!
tries=0
until dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || { echo "no accessibility bus" >&2; kill $launcher; exit 2; }
    sleep 0.1
done
status=0
if [ -n "${PERF_RECORD:-}" ]; then
    perf record -g -o "$PERF_RECORD" -- "$BENCH" "$@" --bridge || status=$?
else
    "$BENCH" "$@" --bridge || status=$?
fi
kill $launcher 2>/dev/null
wait $launcher 2>/dev/null
exit $status
'
status=0
dbus-run-session -- sh -c "$exec_in_session" sh "$@" || status=$?
exit $status
