#!/usr/bin/env bash
# Draws the About window's two hidden pictures with ImageMagick, as JPEG files:
# hidden1.jpg (250 x 188), a night stage with notes, and hidden2.jpg (141 x 188), a small
# figure with headphones. Run from anywhere; writes beside itself.
set -euo pipefail
cd "$(dirname "$0")"
FONT=DejaVu-Sans-Bold

convert -size 250x188 gradient:'#0b1a3a-#3a1a5e' \
  -fill '#fff6c8' -draw 'circle 205,38 205,22' \
  -fill '#3a1a5e' -draw 'circle 213,33 213,20' \
  -fill '#ffffff' -draw 'point 20,20' -draw 'point 60,12' -draw 'point 110,30' -draw 'point 150,16' \
  -draw 'point 35,60' -draw 'point 170,58' -draw 'point 90,8' -draw 'point 230,80' \
  -fill '#1d1030' -draw 'rectangle 0,150 250,188' \
  -fill '#f28c1e' -draw 'polygon 40,150 125,95 210,150' \
  -fill '#ffd27a' -draw 'polygon 70,150 125,112 180,150' \
  -fill '#f28c1e' -draw 'circle 60,75 60,68' -draw 'rectangle 66,45 68,75' \
  -draw 'circle 170,85 170,78' -draw 'rectangle 176,55 178,85' -draw 'polygon 178,55 190,62 178,66' \
  -font "$FONT" -pointsize 15 -fill '#ffffff' -gravity South -annotate +0+12 'Vizozi live' \
  -quality 90 hidden1.jpg

convert -size 141x188 gradient:'#e8eef8-#bcd0ee' \
  -fill '#1d3a6e' -draw 'ellipse 70,165 46,40 180,360' \
  -fill '#f4c9a0' -draw 'circle 70,80 70,48' \
  -fill '#4a2c16' -draw 'ellipse 70,58 33,14 180,360' \
  -fill '#222222' -draw 'circle 66,76 66,72' -draw 'circle 82,76 82,72' \
  -fill none -stroke '#222222' -strokewidth 2 -draw 'arc 58,84 86,100 20,160' \
  -stroke '#f28c1e' -strokewidth 5 -draw 'arc 32,40 108,110 180,360' \
  -stroke none -fill '#f28c1e' -draw 'roundrectangle 28,68 42,96 4,4' -draw 'roundrectangle 98,68 112,96 4,4' \
  -font "$FONT" -pointsize 12 -fill '#ffffff' -gravity South -annotate +0+10 'DJ Vizozi' \
  -quality 90 hidden2.jpg
