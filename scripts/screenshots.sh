#!/usr/bin/env bash
# Makes the README's screenshots from the real program: builds it, starts it
# on a virtual X display (Xvfb) under a window manager (openbox), drives it
# with the keyboard as a user would (xdotool) through a first search of a
# small sample folder, and saves the main window, the condition dialog and
# the filled result list into docs/images/.
#
# Needs: xvfb openbox xdotool imagemagick x11-utils fonts-noto-cjk.
# Run it again after a change to the windows; it touches nothing outside the
# build folder, docs/images/ and its own temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

for tool in Xvfb openbox xdotool import xwininfo; do
    if ! command -v "$tool" >/dev/null; then
        echo "screenshots.sh needs $tool: apt-get install -y xvfb openbox xdotool imagemagick x11-utils" >&2
        exit 1
    fi
done

. scripts/build_folder.sh
scripts/build.sh >/dev/null

display=${GRAVLIN_SCREENSHOT_DISPLAY:-:97}
# Named to come first in /tmp, right under it in the folder tree.
work=$(mktemp -d /tmp/0-gravlin-demo.XXXXXX)
images=$root/docs/images
mkdir -p "$images"
pids=()

# The program keeps its settings beside itself; the screenshots show the
# defaults, and the user's own settings come back afterwards.
settings=$root/$build_dir/bin/gravlin.INI
saved=$root/$build_dir/gravlin.INI.saved
if [ -f "$settings" ]; then mv "$settings" "$saved"; fi

finish() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -f "$settings"
    if [ -f "$saved" ]; then mv "$saved" "$settings"; fi
    rm -rf "$work"
}
trap finish EXIT

# A small folder to search: the same files kept twice, one of them also in
# an old LZH archive.
demo=$work
make_file() { # path size date
    mkdir -p "$(dirname "$demo/$1")"
    head -c "$2" /dev/urandom >"$demo/$1"
    touch -d "$3" "$demo/$1"
}
make_file "文書/見積書.xlsx" 48213 "2024-03-08 10:21:44"
make_file "文書/letter.txt" 6000 "2002-02-02 12:00:00"
make_file "文書/会議メモ.txt" 2731 "2025-11-20 17:05:12"
make_file "写真/IMG_0012.JPG" 3145728 "2023-08-14 09:30:02"
make_file "写真/旅行/IMG_0012.JPG" 3145728 "2023-08-14 09:30:02"
make_file "写真/旅行/IMG_0013.JPG" 2987341 "2023-08-14 09:31:40"
make_file "バックアップ/2019/見積書.xlsx" 48213 "2024-03-08 10:21:44"
make_file "バックアップ/2019/letter.txt" 6000 "2002-02-02 12:00:00"
cp tests/data/lzh-samples/s1_level0_lh5.lzh "$demo/バックアップ/古い手紙.lzh"

Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

# The program speaks Japanese; its dates follow the locale.
(cd "$demo" && LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 "$root/$build_dir/bin/gravlin" >/dev/null 2>&1) &
pids+=($!)

# Waits until the active window's title starts with this text (the desktop
# adds " — Gravlin" to dialog titles; xdotool cannot search for Japanese
# titles) and prints its id.
window() {
    local id name
    for _ in $(seq 300); do
        id=$(xdotool getactivewindow 2>/dev/null || true)
        name=$(xdotool getwindowname "$id" 2>/dev/null || true)
        if [ -n "$id" ] && [[ $name == "$1"* ]]; then
            sleep 1
            echo "$id"
            return
        fi
        sleep 0.1
    done
    echo "screenshots.sh: no window \"$1\" came up" >&2
    exit 1
}

# Saves a window with its frame: the screen cut to the window manager's
# frame around it.
shoot() { # window-id file
    local frame=$1 parent x y w h
    parent=$(xwininfo -id "$1" -tree | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')
    if [ -n "$parent" ] && ! xwininfo -id "$parent" | grep -q '(the root window)'; then
        frame=$parent
    fi
    eval "$(xwininfo -id "$frame" | awk '/Absolute upper-left X/{print "x="$4} /Absolute upper-left Y/{print "y="$4}
                                          /  Width:/{print "w="$2} /  Height:/{print "h="$2}')"
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$images/$2"
    echo "wrote docs/images/$2"
}

key() { xdotool key --delay 100 "$@"; sleep 0.4; }
type_text() { xdotool type --delay 80 "$1"; sleep 0.4; }

# Main window: open the sample folder in the folder tree by keyboard, add it
# with "→", and search its subfolders and LZH archives too.
main=$(window Gravlin)
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove $((X + 120)) $((Y + 90)) click 1   # into the folder tree
sleep 0.4
key Home                      # "/"
type_text tmp
key Right                     # open /tmp
sleep 1
key Right
type_text "${work#/tmp/}"
key Tab space                 # → adds the folder
key Tab Tab Tab space         # 下位のフォルダ内も検索する
key Tab space                 # LZH内のファイルも検索する
shoot "$main" main-window.png
key Tab space                 # OK

# Condition dialog: "同一ファイル名".
condition=$(window 検索条件の指定)
key space
shoot "$condition" condition-dialog.png
key Return

# Result list: mark two files by moving down the Mark column.
list=$(window 選択モード)
key Down Down
shoot "$list" result-list.png
key Escape
