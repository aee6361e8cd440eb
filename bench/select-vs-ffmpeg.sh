#!/usr/bin/env bash
# Choosing frames beside the ffmpeg command line on the same clip, in one run:
# key frames only (ffmpeg -skip_frame nokey) and shot starts (ffmpeg's scene
# select), both writing JPEG. Wall time, peak memory and pictures written.
#   bench/select-vs-ffmpeg.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
cli=$build/cli/framesift-cli
[ -x "$cli" ] || { echo "build the framesift-cli target first" >&2; exit 1; }
work=${FRAMESIFT_BENCH_DIR:-/tmp/framesift-bench}
mkdir -p "$work"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# Ten minutes of 720p at 25 frames a second, a key frame every 2 s (50 frames).
clip=$work/h264_720p_10min_key2s.mkv
[ -f "$clip" ] || ff -f lavfi -i testsrc2=size=1280x720:rate=25:duration=600 \
  -c:v libx264 -preset ultrafast -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p "$clip"

# name | command...: wall seconds, peak resident memory, files in the output folder
measure() {
  local name=$1 out=$2; shift 2
  rm -rf "$out"; mkdir -p "$out"
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@"
  read -r secs kb < "$work/time.txt"
  printf "%-44s %7.2f s %6d MB %6d pictures\n" "$name" "$secs" $((kb / 1024)) "$(find "$out" -type f | wc -l)"
}

echo "== $(basename "$clip"): $(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$clip") frames"
for round in 1 2; do
  echo "-- round $round"
  measure "framesift-cli --keyframes -f jpeg" "$work/keys_ours" \
    "$cli" extract "$clip" -o "$work/keys_ours" --keyframes -f jpeg -q
  measure "ffmpeg -skip_frame nokey -fps_mode passthrough" "$work/keys_ffmpeg" \
    ffmpeg -nostdin -hide_banner -loglevel error -skip_frame nokey -i "$clip" -fps_mode passthrough -q:v 2 \
    "$work/keys_ffmpeg/%d.jpg"
  measure "framesift-cli --scene -f jpeg" "$work/scene_ours" \
    "$cli" extract "$clip" -o "$work/scene_ours" --scene -f jpeg -q
  measure "ffmpeg select='gt(scene,0.3)'" "$work/scene_ffmpeg" \
    ffmpeg -nostdin -hide_banner -loglevel error -i "$clip" -vf "select='gt(scene,0.3)'" -fps_mode passthrough \
    -q:v 2 "$work/scene_ffmpeg/%d.jpg"
done
