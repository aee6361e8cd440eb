#!/usr/bin/env bash
# "Extract all frames" of the main window (offscreen, its button clicked as a user
# clicks it) beside `framesift-cli extract` and the ffmpeg command line, on the same
# clip and formats in the same run: wall time, CPU time (user + system) and peak
# memory of each whole process, opening the video included, and for the window the
# time of the click alone. The tools take turns within each round, so a busy
# machine slows all three alike.
#   bench/window-extract.sh [BUILD_DIR] [ROUNDS]
# FRAMESIFT_BENCH_LONG=MINUTES adds a clip of that length (JPEG only: a BMP of every
# frame would fill the disk) to show that memory stays flat with the length.
set -euo pipefail
build=${1:-build}
rounds=${2:-2}
win=$(readlink -f "$build/bench/window_extract_bench")
cli=$(readlink -f "$build/cli/framesift-cli")
[ -x "$win" ] && [ -x "$cli" ] || { echo "build the window_extract_bench and framesift-cli targets first" >&2; exit 1; }
work=${FRAMESIFT_BENCH_DIR:-/tmp/framesift-bench}
mkdir -p "$work"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# Camera footage carries grain, which makes decoding and compressing costly.
grainy() {  # file seconds
  [ -f "$1" ] || ff -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$2" -vf noise=alls=20:allf=t \
    -c:v libx264 -preset veryfast -bf 3 -g 250 -pix_fmt yuv420p "$1"
}
runs=("$work/h264_1080p_20s_grain20.mp4:20:bmp jpeg png")
if [ -n "${FRAMESIFT_BENCH_LONG:-}" ]; then
  runs+=("$work/h264_1080p_${FRAMESIFT_BENCH_LONG}min_grain20.mp4:$((FRAMESIFT_BENCH_LONG * 60)):jpeg")
fi

seconds() {  # h:mm:ss.ss or m:ss.ss -> seconds
  echo "$1" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }'
}
# Runs a command under /usr/bin/time; sets wall, cpu (s) and rss (MB).
measure() {
  local log=$work/time.log
  if ! /usr/bin/time -v -o "$log" "$@" >"$work/stdout.log" 2>"$work/stderr.log"; then
    echo "failed: $*" >&2; cat "$work/stderr.log" "$log" >&2; exit 1
  fi
  wall=$(seconds "$(grep 'Elapsed (wall' "$log" | awk '{print $NF}')")
  cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { print s }' "$log")
  rss=$(awk -F': ' '/Maximum resident/ { printf "%.0f", $2 / 1024 }' "$log")
}

printf '%-28s %-5s %-6s %-10s %8s %8s %8s %9s %8s\n' clip format round tool wall_s cpu_s peak_MB frames click_s
for run in "${runs[@]}"; do
  IFS=: read -r clip length formats <<<"$run"
  grainy "$clip" "$length"
  name=$(basename "$clip" .mp4)
  frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$clip")
  for fmt in $formats; do
    for round in $(seq "$rounds"); do
      for tool in window cli ffmpeg; do
        out=$work/out; rm -rf "$out"; mkdir -p "$out"
        case $tool in
          window) measure "$win" "$clip" "$out" "$fmt"; dir=$out/$name ;;
          cli) measure "$cli" extract "$clip" -o "$out" -f "$fmt" -q; dir=$out/$name ;;
          ffmpeg) measure ffmpeg -nostdin -loglevel error -y -i "$clip" -start_number 1 "$out/Frame%d.$fmt"; dir=$out ;;
        esac
        n=$(find "$dir" -maxdepth 1 -name "Frame*.$fmt" | wc -l)
        [ "$n" = "$frames" ] || echo "!! $tool wrote $n pictures of $frames"
        click=""; [ "$tool" = window ] && click=$(grep -o 'in [0-9.]* s' "$work/stdout.log" | cut -d' ' -f2)
        printf '%-28s %-5s %-6s %-10s %8.2f %8.2f %8s %9s %8s\n' "$name" "$fmt" "$round" "$tool" "$wall" "$cpu" "$rss" "$n" "$click"
      done
    done
  done
done
rm -rf "$work/out"
