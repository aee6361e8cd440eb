#!/usr/bin/env bash
# HDR to SDR: milliseconds per 1080p frame for framesift's conversion beside the
# ffmpeg command line's zscale + tonemap chain, on the same clip in the same run.
# ffmpeg's figure is its time with the chain less its time decoding alone, both on
# one thread (and the chain with ffmpeg's own threads, for reference).
#   bench/hdr-vs-ffmpeg.sh [BUILD_DIR] [FRAMES]
set -euo pipefail
build=${1:-build}
frames=${2:-50}
bench=$(readlink -f "$build/bench/hdr_bench")
[ -x "$bench" ] || { echo "build the hdr_bench target first" >&2; exit 1; }
work=${FRAMESIFT_BENCH_DIR:-/tmp/framesift-bench}
mkdir -p "$work"
clip="$work/hdr_pq_1080p.mkv"
# Moving colour bars and a ramp, white at 1000 cd/m2, as 10-bit HEVC BT.2020 PQ.
[ -f "$clip" ] || ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=4 \
  -vf "zscale=tin=709:min=709:pin=709:rin=tv:t=linear:p=709:npl=1000,format=gbrpf32le,zscale=p=2020:t=smpte2084:m=2020_ncl:r=tv:npl=1000,format=yuv420p10le" \
  -c:v libx265 -preset ultrafast -x265-params log-level=error \
  -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc "$clip"

"$bench" "$clip" "$frames"

now() { date +%s.%N; }
chain() {  # operator
  echo "zscale=t=linear:npl=203,format=gbrpf32le,zscale=p=709,tonemap=$1:desat=0:peak=$(echo '1000/203' | bc -l),zscale=t=709:m=709:r=full,format=rgb24"
}
best() {  # command...: the best wall time of three, in seconds
  local b=
  for _ in 1 2 3; do
    local t0 t1; t0=$(now); "$@"; t1=$(now)
    local d; d=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$d < $b" | bc -l)" = 1 ]; then b=$d; fi
  done
  echo "$b"
}
ff() { ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i "$clip" -frames:v "$frames" "$@" -f null -; }
decode=$(best ff)
printf '  ffmpeg    decode alone         %7.1f ms/frame\n' "$(echo "$decode * 1000 / $frames" | bc -l)"
for op in hable clip; do
  one=$(best ff -filter_threads 1 -vf "$(chain $op)")
  all=$(best ffmpeg -nostdin -hide_banner -loglevel error -i "$clip" -frames:v "$frames" -vf "$(chain $op)" -f null -)
  printf '  ffmpeg    %-20s %7.1f ms/frame (one thread), %.1f ms/frame all in (own threads)\n' "$op chain" \
    "$(echo "($one - $decode) * 1000 / $frames" | bc -l)" "$(echo "$all * 1000 / $frames" | bc -l)"
done
