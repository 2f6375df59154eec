#!/bin/sh
# Renders kzbwriter.svg into the PNG sizes the program and the desktop entry use.
# Needs rsvg-convert (Debian: librsvg2-bin). The PNGs are committed.
set -eu
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" kzbwriter.svg -o "kzbwriter-$size.png"
done
