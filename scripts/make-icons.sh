#!/usr/bin/env bash
# Renders the program icon (app/icons/framesift.svg) into the PNG sizes that the
# desktop's icon theme and the window program use. Run after changing the SVG;
# the PNGs are kept in the repository so that a build needs no SVG renderer.
# Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../app/icons"
for size in 16 22 24 32 48 64 128 256 512; do
  rsvg-convert -w "$size" -h "$size" framesift.svg -o "framesift-$size.png"
done
