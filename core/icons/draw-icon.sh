#!/usr/bin/env bash
# Draws the application icon (a zoning map of four parcels under a magnifier)
# at 128 × 128 and its double size, and the smaller sizes of the desktop's
# icon theme from the double size. Re-run after changing the drawing, and
# change scalable.svg (the same shapes) with it.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 256x256 xc:none \
  -fill '#171a21' -stroke '#2a2f3a' -strokewidth 6 -draw 'roundrectangle 8,8 247,247 52,52' \
  -stroke none -fill '#4f8cff' -draw 'roundrectangle 44,44 124,124 10,10' -draw 'roundrectangle 132,132 212,212 10,10' \
  -fill '#1e222b' -stroke '#3b6fd4' -strokewidth 6 -draw 'roundrectangle 132,44 212,124 10,10' -draw 'roundrectangle 44,132 124,212 10,10' \
  -fill none -stroke '#e6e8ec' -strokewidth 14 -draw 'circle 150,150 190,150' \
  -strokewidth 18 -draw 'stroke-linecap round line 180,180 214,214' \
  128x128@2x.png
convert 128x128@2x.png -resize 128x128 128x128.png
for size in 64 48; do convert 128x128@2x.png -resize ${size}x${size} ${size}x${size}.png; done
convert 48x48.png 64x64.png 128x128.png 128x128@2x.png plexora.ico
