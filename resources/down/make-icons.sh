#!/bin/sh
# Makes the download window's three 16 x 16 state icons with ImageMagick:
#   downloading.png  a blue arrow pointing down onto a tray
#   done.png         a green tick
#   failed.png       a red cross
# Run from anywhere; the pictures are written beside this script. -strip keeps the files
# free of time stamps, so a second run gives the same bytes.
set -e
cd "$(dirname "$0")"

convert -size 16x16 xc:none \
  -fill '#1f5fbf' -stroke '#123a75' -strokewidth 1 \
  -draw 'polygon 6,1 9,1 9,7 12,7 7.5,12 3,7 6,7' \
  -stroke none -fill '#404040' -draw 'rectangle 2,13 13,14' \
  -strip PNG32:downloading.png

convert -size 16x16 xc:none \
  -fill none -stroke '#1e8f2a' -strokewidth 3 \
  -draw 'polyline 2,8 6,12 14,3' \
  -strip PNG32:done.png

convert -size 16x16 xc:none \
  -fill none -stroke '#c8201e' -strokewidth 3 \
  -draw 'line 3,3 12,12' -draw 'line 12,3 3,12' \
  -strip PNG32:failed.png
