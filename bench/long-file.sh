#!/usr/bin/env bash
# Opening a long video costs what the user asks for, not what the file holds:
# `framesift-cli info` and a two-second extract near the end of a long MP4 and
# Matroska film, each from a cold page cache, beside ffprobe and `ffmpeg -ss`;
# and where the window_open_bench target is built, the window's opening of the film
# (first picture in the preview, opening ended), also from a cold cache.
#   bench/long-file.sh [BUILD_DIR] [JOINS]    (FRAMESIFT_BENCH_ROUNDS: rounds, default 2)
# The film is a 10 s 1080p H.264 clip with AAC audio joined JOINS times (default
# 60: 10 minutes; 360 makes an hour) by stream copy, made once under
# BUILD_DIR/long-file/. Run by hand; the figures vary with the machine's load.
set -euo pipefail
build=$(readlink -f "${1:-build}")
joins=${2:-60}
cli=$build/cli/framesift-cli
[ -x "$cli" ] || { echo "build the framesift-cli target first" >&2; exit 1; }
win=$build/bench/window_open_bench
work=$build/long-file
mkdir -p "$work"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

clip=$work/clip_1080p_10s.mp4
[ -f "$clip" ] || ff -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=10" \
  -c:v libx264 -preset ultrafast -bf 3 -g 250 -pix_fmt yuv420p -b:v 8M -c:a aac -b:a 128k "$clip"
list=$work/list.txt
for ((i = 0; i < joins; i++)); do echo "file '$clip'"; done > "$list"
films=()
for ext in mp4 mkv; do
  film=$work/film_${joins}x10s.$ext
  [ -f "$film" ] || ff -f concat -safe 0 -i "$list" -c copy "$film"
  films+=("$film")
done

# Drops the file's pages from the cache, so that each run reads it from the disk.
# Pages still to be written stay, so they are written first.
cold() { python3 -c 'import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY); os.fdatasync(fd)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED); os.close(fd)' "$1"; }
timed() {  # label command...
  local t0 t1
  t0=$(date +%s.%N)
  "${@:2}" >/dev/null 2>&1 || echo "  ($1 failed)"
  t1=$(date +%s.%N)
  printf '  %-34s %6.2f s\n' "$1" "$(echo "$t1 - $t0" | bc -l)"
}

for film in "${films[@]}"; do
  seconds=$((joins * 10))
  at=$((seconds - 62))
  out=$work/out
  echo "== $(basename "$film") ($(du -m "$film" | cut -f1) MB, $seconds s); extract from $at s to $((at + 2)) s"
  for ((round = 1; round <= ${FRAMESIFT_BENCH_ROUNDS:-2}; round++)); do
    echo "-- round $round (cold cache)"
    cold "$film"; timed "framesift-cli info" "$cli" info "$film"
    cold "$film"; timed "ffprobe" ffprobe -v error -show_format -show_streams "$film"
    if [ -x "$win" ]; then cold "$film"; echo "  $("$win" "$film" 2>/dev/null)"; fi
    rm -rf "$out"; cold "$film"
    timed "framesift-cli extract 2 s" "$cli" extract "$film" -o "$out" -f png --from "$at" --to "$((at + 2))" --quiet
    echo "     $(find "$out" -name '*.png' | wc -l) pictures"
    rm -rf "$out"; mkdir -p "$out"; cold "$film"
    timed "ffmpeg -ss -t 2" ffmpeg -nostdin -loglevel error -ss "$at" -i "$film" -t 2 "$out/%04d.png"
    echo "     $(find "$out" -name '*.png' | wc -l) pictures"
  done
done
rm -rf "$work/out"
