#!/bin/sh
# Draws the updater's pictures with ImageMagick: the logo and the 16 x 16 step icons
# (waiting, working, done, failed) and the application icon. Run from this folder.
set -e
S="-size 16x16 xc:none -strokewidth 1"

# waiting: a hollow grey ring
convert $S -fill '#e8e8e8' -stroke '#8c8c8c' -draw 'circle 7.5,7.5 7.5,1.5' icon-waiting.png
# working: an orange disc with a white arrow pointing right
convert $S -fill '#f59a23' -stroke '#b8650a' -draw 'circle 7.5,7.5 7.5,1' \
  -fill white -stroke none -draw 'polygon 5,4 11,7.5 5,11' icon-working.png
# done: a green disc with a white tick
convert $S -fill '#3aa845' -stroke '#1f6e28' -draw 'circle 7.5,7.5 7.5,1' \
  -fill none -stroke white -strokewidth 2 -draw 'polyline 4,8 7,11 11.5,4.5' icon-done.png
# failed: a red disc with a white cross
convert $S -fill '#d9352b' -stroke '#8e1c15' -draw 'circle 7.5,7.5 7.5,1' \
  -fill none -stroke white -strokewidth 2 -draw 'line 5,5 10,10' -draw 'line 10,5 5,10' icon-failed.png
# application icon: a blue rounded square with a white note and a down arrow
convert $S -fill '#2a62b8' -stroke '#173c75' -draw 'roundrectangle 0.5,0.5 15.5,15.5 3,3' \
  -fill white -stroke none -draw 'ellipse 5,11.5 2.5,2 0,360' -draw 'rectangle 6.5,3 7.5,11.5' \
  -draw 'polygon 7.5,3 11.5,5 7.5,6' -draw 'polygon 10,9 14,9 12,12' icon-application.png

# logo: 210 x 103, a blue band with the product name and a note, its foot left free for
# the window's "automatic update" line drawn over it
convert -size 210x103 xc:white \
  -fill '#2a62b8' -stroke none -draw 'roundrectangle 0,4 209,78 14,14' \
  -fill '#5b8fe0' -draw 'roundrectangle 6,10 203,40 10,10' \
  -fill white -draw 'ellipse 28,56 9,7 0,360' -draw 'rectangle 34,18 37,56' \
  -draw 'polygon 37,18 54,26 37,32' \
  -font DejaVu-Sans-Bold -pointsize 23 -fill white -annotate +62+53 'Melodrove' \
  -font DejaVu-Sans -pointsize 13 -fill '#dce8fb' -annotate +64+71 'Vizozi' \
  logo.png
