#!/usr/bin/env bash
# Draws the main window's pictures with ImageMagick: the logo (main window and loader) and the
# application icon. Run from anywhere; writes beside itself.
set -euo pipefail
cd "$(dirname "$0")"
FONT=DejaVu-Sans-Bold
FONT_LIGHT=DejaVu-Sans

logo() { # width height file
  local w=$1 h=$2 out=$3
  local big=$(( h * 22 / 100 )) small=$(( h * 13 / 100 ))
  convert -size "${w}x${h}" gradient:'#ffffff-#e8eef8' \
    -fill '#f28c1e' -draw "circle $(( w*16/100 )),$(( h*40/100 )) $(( w*16/100 + h*22/100 )),$(( h*40/100 ))" \
    -fill white -draw "rectangle $(( w*16/100 + 1 )),$(( h*20/100 )) $(( w*16/100 + 4 )),$(( h*46/100 ))" \
    -fill white -draw "ellipse $(( w*16/100 - 3 )),$(( h*47/100 )) 6,4 0,360" \
    -fill white -draw "polygon $(( w*16/100 + 4 )),$(( h*20/100 )) $(( w*16/100 + 13 )),$(( h*27/100 )) $(( w*16/100 + 4 )),$(( h*31/100 ))" \
    -font "$FONT" -pointsize "$big" -fill '#1d3a6e' -gravity NorthWest \
    -annotate "+$(( w*34/100 ))+$(( h*16/100 ))" 'Melodrove' \
    -font "$FONT" -pointsize "$big" -fill '#f28c1e' \
    -annotate "+$(( w*34/100 ))+$(( h*42/100 ))" 'Vizozi' \
    -font "$FONT_LIGHT" -pointsize "$small" -fill '#6b7a90' \
    -annotate "+$(( w*6/100 ))+$(( h*76/100 ))" 'MP3 katalog' \
    -fill '#1d3a6e' -draw "rectangle 0,$(( h - 3 )) $w,$h" \
    "$out"
}

logo 210 103 logo.png
logo 250 116 logo_loader.png

convert -size 32x32 xc:none -fill '#f28c1e' -draw 'circle 16,16 16,1' \
  -fill white -draw 'rectangle 17,7 19,21' -draw 'ellipse 14,22 5,4 0,360' \
  -draw 'polygon 19,7 25,11 19,13' ikony.png
