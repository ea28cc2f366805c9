#!/usr/bin/env bash
# Draws Gravlin's own pictures with ImageMagick. The PNGs are kept in the
# repository; run this only to change them.
set -euo pipefail
cd "$(dirname "$0")"
C=convert

# Program icon: two sheets of paper, the front one under a magnifying glass.
for size in 256 64 32; do
  $C -size 256x256 xc:none \
    -fill '#dfe6ee' -stroke '#5a6b7d' -strokewidth 6 -draw 'roundrectangle 40,24 156,172 10,10' \
    -fill '#ffffff' -draw 'roundrectangle 76,60 192,208 10,10' \
    -stroke '#9aa9b8' -strokewidth 6 -draw 'line 96,96 172,96' -draw 'line 96,120 172,120' -draw 'line 96,144 150,144' \
    -stroke '#b8322a' -strokewidth 22 -draw 'line 196,196 236,236' \
    -fill '#bfe3ff80' -stroke '#1f4e79' -strokewidth 14 -draw 'circle 160,160 160,112' \
    -resize ${size}x${size} gravlin-$size.png
done

# Tool bar pictures, 25x25.
tb() { $C -size 25x25 xc:none "$@"; }
tb -fill none -stroke '#1f4e79' -strokewidth 3 -draw 'line 5,12 20,12' -draw 'line 5,12 11,6' -draw 'line 5,12 11,18' return.png
tb -fill '#bfe3ff' -stroke '#1f4e79' -strokewidth 2 -draw 'circle 10,10 10,4' -stroke '#b8322a' -strokewidth 3 -draw 'line 15,15 21,21' find.png
tb -fill '#1f4e79' -stroke none -draw 'rectangle 3,4 11,6' -draw 'rectangle 3,10 9,12' -draw 'rectangle 3,16 7,18' \
   -stroke '#b8322a' -strokewidth 2 -draw 'line 17,3 17,21' -draw 'line 17,21 13,16' -draw 'line 17,21 21,16' sort.png
tb -fill '#3c6e9f' -stroke '#1f3550' -strokewidth 1 -draw 'rectangle 3,3 21,21' -fill '#ffffff' -draw 'rectangle 7,3 17,10' \
   -fill '#1f3550' -draw 'rectangle 7,14 17,21' save.png
tb -fill '#ffffff' -stroke '#5a6b7d' -strokewidth 1 -draw 'rectangle 3,3 14,16' -draw 'rectangle 9,8 20,21' copy.png
tb -fill '#ffffff' -stroke '#5a6b7d' -strokewidth 1 -draw 'rectangle 3,3 13,17' \
   -stroke '#2e7d32' -strokewidth 3 -draw 'line 10,15 21,15' -draw 'line 21,15 17,11' -draw 'line 21,15 17,19' move.png
tb -fill '#c9d1d9' -stroke '#44505c' -strokewidth 1 -draw 'rectangle 6,7 18,21' -draw 'rectangle 4,5 20,7' -draw 'rectangle 10,3 14,5' \
   -stroke '#b8322a' -strokewidth 2 -draw 'line 8,10 16,19' -draw 'line 16,10 8,19' delete.png
tb -fill '#e8c07a' -stroke '#7a5a1f' -strokewidth 1 -draw 'rectangle 4,8 20,21' -draw 'polygon 4,8 8,3 16,3 20,8' \
   -stroke '#7a5a1f' -strokewidth 2 -draw 'line 12,8 12,21' compress.png
tb -fill '#1f3550' -stroke none -draw 'polygon 4,21 11,3 14,3 21,21 17,21 15,15 10,15 8,21' -fill none \
   -stroke '#b8322a' -strokewidth 2 -draw 'line 3,23 22,23' font.png
tb -fill '#3c6e9f' -stroke none -draw 'circle 12,12 12,2' -fill white -stroke white -strokewidth 3 \
   -draw 'arc 8,5 16,13 180,60' -draw 'line 13,12 12,15' -draw 'point 12,19' -draw 'rectangle 11,18 13,20' help.png

# The end button's picture.
$C -size 16x16 xc:none -fill '#b8322a' -stroke none -draw 'circle 8,8 8,1' \
   -stroke white -strokewidth 2 -draw 'line 5,5 11,11' -draw 'line 11,5 5,11' end.png

# Three animation frames, 32x32: a magnifying glass passing over a sheet.
for i in 1 2 3; do
  x=$((6 + (i - 1) * 8))
  $C -size 32x32 xc:none -fill '#ffffff' -stroke '#5a6b7d' -strokewidth 1 -draw 'rectangle 4,2 27,29' \
     -stroke '#9aa9b8' -draw 'line 8,8 23,8' -draw 'line 8,13 23,13' -draw 'line 8,18 23,18' -draw 'line 8,23 18,23' \
     -fill '#bfe3ff80' -stroke '#1f4e79' -strokewidth 2 -draw "circle $((x+5)),14 $((x+5)),8" \
     -stroke '#b8322a' -strokewidth 3 -draw "line $((x+9)),18 $((x+13)),23" anim$i.png
done
