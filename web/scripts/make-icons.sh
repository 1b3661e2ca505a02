#!/usr/bin/env bash
# Draws the Murla logo (a white microphone on a deep-indigo rounded square) and
# writes every icon size the app and the web build use. The PNGs are committed;
# run this only after changing the drawing.
#   icons/icon.png        1024x1024, default window icon
#   icons/128x128.png     128x128
#   icons/32x32.png       32x32
#   web/shell/assets/icon-128.png   128x128, the main page's logo
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
magick=/usr/bin/convert
[[ -x $magick ]] || { echo "make-icons: ImageMagick's convert is required at $magick" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

size=1024
# Background: diagonal indigo-to-violet gradient clipped to a rounded square.
"$magick" -size ${size}x${size} -define gradient:angle=135 gradient:'#3730a3-#6d28d9' "$work/gradient.png"
"$magick" -size ${size}x${size} xc:none -fill white \
  -draw "roundrectangle 48,48 975,975 224,224" "$work/mask.png"
"$magick" "$work/gradient.png" "$work/mask.png" -alpha off -compose CopyOpacity -composite "$work/plate.png"

# Glyph: microphone capsule, the cradle (lower half of a ring with round ends),
# the stem and the foot.
"$magick" -size ${size}x${size} xc:none \
  -fill none -stroke white -strokewidth 60 -draw "circle 512,440 716,440" \
  \( -size ${size}x${size} xc:none -fill white -stroke none -draw "rectangle 0,440 1023,1023" \) \
  -compose DstIn -composite "$work/ring.png"
"$magick" "$work/ring.png" -compose Over \
  -fill white -stroke none \
  -draw "circle 308,440 308,470" -draw "circle 716,440 716,470" \
  -draw "roundrectangle 404,196 620,592 108,108" \
  -draw "rectangle 482,660 542,816" \
  -draw "roundrectangle 380,800 644,860 30,30" \
  "$work/glyph.png"

"$magick" "$work/plate.png" "$work/glyph.png" -compose Over -composite "$work/icon-1024.png"

write() { # size destination
  "$magick" "$work/icon-1024.png" -filter Lanczos -resize "$1x$1" -strip \
    -define png:color-type=6 -define png:bit-depth=8 "PNG32:$2"
}
mkdir -p "$root/icons" "$root/web/shell/assets"
write 1024 "$root/icons/icon.png"
write 128 "$root/icons/128x128.png"
write 32 "$root/icons/32x32.png"
write 128 "$root/web/shell/assets/icon-128.png"
echo "make-icons: wrote icons/icon.png, icons/128x128.png, icons/32x32.png, web/shell/assets/icon-128.png"
