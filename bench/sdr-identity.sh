#!/usr/bin/env bash
# Hashes the pictures a framesift-cli writes of the SDR test media, every format,
# every 7th frame: run it with the program before and after a change of the colour
# code and compare the two lists (they must be equal byte for byte).
#   bench/sdr-identity.sh build/cli/framesift-cli build/media > after.md5
set -euo pipefail
cli=${1:?usage: sdr-identity.sh FRAMESIFT_CLI MEDIA_DIR}
media=${2:?usage: sdr-identity.sh FRAMESIFT_CLI MEDIA_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 8-bit 4:2:0 with B-frames, HD untagged (the size rule), 10-bit, 4:4:4 of odd
# size, full range, tagged BT.601 and BT.709, 4:2:2 MJPEG, VP9, a rotation.
fixtures=(h264_bframes.mp4 bars_untagged_hd.mkv h264_10bit.mkv odd_size.mkv bars_full.mkv
          bars_601.mkv bars_709.mkv mjpeg.mov vp9.webm rotate90.mp4 bars_10bit.mkv)
formats=(bmp gif jpeg png tiff wmf emf pcx tga ras j2k)

for f in "${fixtures[@]}"; do
  for fmt in "${formats[@]}"; do
    out="$work/$fmt"
    "$cli" extract "$media/$f" -o "$out" -f "$fmt" --every 7 -q
  done
done
cd "$work"
find . -type f | LC_ALL=C sort | xargs md5sum
