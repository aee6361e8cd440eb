#!/usr/bin/env bash
# Stepping back through a 1080p clip with the main window's slider, offscreen, one
# position (1 % of the duration) at a time: the latency from the key to the new
# frame painted, as median, 90th percentile and worst, and the peak memory. The
# clip: 40 s at 30 fps of a test picture with light grain, one key frame every
# 10 s (300 frames), B-frames, as x264 makes it at veryfast.
#   bench/scrub.sh [BUILD_DIR] [GAP_MS...]
# Each GAP_MS is the time the user looks at a frame before the next step (default
# 0, 100 and 250 ms); 0 steps again as soon as the frame shows. A last run, 250 ms
# apart, follows each step back with the frame step (Next Frame) and times it too;
# and another presses it three times in a row after each step back.
set -euo pipefail
build=${1:-build}
shift || true
gaps=("${@:-0 100 250}")
bench=$(readlink -f "$build/bench/scrub_bench")
[ -x "$bench" ] || { echo "build the scrub_bench target first" >&2; exit 1; }
work=${FRAMESIFT_BENCH_DIR:-/tmp/framesift-bench}
mkdir -p "$work"
clip=$work/h264_1080p_40s_gop300_grain6.mp4
[ -f "$clip" ] || ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=40" -vf noise=alls=6:allf=t \
  -c:v libx264 -preset veryfast -crf 23 -bf 3 -g 300 -keyint_min 300 -sc_threshold 0 -pix_fmt yuv420p "$clip"
for gap in ${gaps[*]}; do
  "$bench" "$clip" 100 "$gap"
done
"$bench" "$clip" 100 250 NEXT
"$bench" "$clip" 100 250 NEXT3
