#!/usr/bin/env bash
# The video engine beside the ffmpeg command line on the same files, in one run:
# sequential decoding speed, opening (index) time, seek time and peak memory.
#   bench/engine-vs-ffmpeg.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
bench=$build/bench/engine_bench
[ -x "$bench" ] || { echo "build the engine_bench target first" >&2; exit 1; }
work=${FRAMESIFT_BENCH_DIR:-/tmp/framesift-bench}
mkdir -p "$work"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

clip=$work/h264_1080p_20s.mp4
long=$work/h264_720p_10min.mkv
[ -f "$clip" ] || ff -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=20 \
  -c:v libx264 -preset veryfast -bf 3 -g 250 -pix_fmt yuv420p "$clip"
[ -f "$long" ] || ff -f lavfi -i testsrc2=size=1280x720:rate=25:duration=600 \
  -c:v libx264 -preset ultrafast -bf 3 -g 250 -pix_fmt yuv420p "$long"

ffmpeg_fps() {  # frames per second of `ffmpeg -f null`, decoding only
  local frames t0 t1
  frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1")
  t0=$(date +%s.%N)
  ffmpeg -nostdin -hide_banner -loglevel error -i "$1" -map 0:v:0 -f null -
  t1=$(date +%s.%N)
  echo "ffmpeg -f null: $frames frames in $(echo "$t1 - $t0" | bc -l | cut -c1-5) s = $(echo "$frames / ($t1 - $t0)" | bc -l | cut -c1-6) frames/s"
}

for f in "$clip" "$long"; do
  echo "== $(basename "$f") ($(du -m "$f" | cut -f1) MB)"
  for round in 1 2; do
    echo "-- round $round"
    ffmpeg_fps "$f"
    "$bench" "$f" read
  done
  "$bench" "$f" open seek
done
