#!/usr/bin/env bash
# framesift-cli beside the ffmpeg command line, extracting every frame of the same
# clips to the same formats in the same run: wall time, frames per second, total
# bytes, and for JPEG the PSNR of the pictures against the decoded source.
#   bench/compare-ffmpeg.sh [BUILD_DIR] [FORMAT...]
set -euo pipefail
build=${1:-build}; shift || true
formats=("$@"); [ ${#formats[@]} -gt 0 ] || formats=(bmp jpeg png tiff gif)
cli=$(readlink -f "$build/cli/framesift-cli")
[ -x "$cli" ] || { echo "build the framesift-cli target first" >&2; exit 1; }
work=${FRAMESIFT_BENCH_DIR:-/tmp/framesift-bench}
mkdir -p "$work"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# Camera footage carries grain, which decides how well pictures compress: the
# 1080p clip has some; the 720p one is clean synthetic content.
clips=("$work/h264_1080p_20s_grain.mp4" "$work/h264_720p_bframes.mkv")
[ -f "${clips[0]}" ] || ff -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=20 -vf noise=alls=6:allf=t \
  -c:v libx264 -preset veryfast -bf 3 -g 250 -pix_fmt yuv420p "${clips[0]}"
[ -f "${clips[1]}" ] || ff -f lavfi -i "mandelbrot=size=1280x720:rate=25,trim=duration=20" \
  -c:v libx264 -preset medium -bf 3 -g 50 -pix_fmt yuv420p "${clips[1]}"

now() { date +%s.%N; }
secs() { echo "$2 - $1" | bc -l | xargs printf '%.2f'; }
bytes() { du -sb "$1" | cut -f1; }
# PSNR (RGB) of a picture sequence against the source, each read for what it means:
# the HD source through BT.709, JPEG through its own full-range BT.601.
psnr() {  # clip pattern
  ffmpeg -nostdin -hide_banner -i "$1" -start_number 1 -i "$2" -lavfi \
    "[0:v]scale=in_color_matrix=bt709:in_range=tv:flags=accurate_rnd+full_chroma_int,format=rgb24[a];[1:v]scale=flags=accurate_rnd+full_chroma_int,format=rgb24[b];[a][b]psnr" \
    -f null - 2>&1 | grep -o 'average:[0-9.inf]*' | cut -d: -f2
}

printf '%-22s %-6s %-10s %8s %9s %12s %7s %s\n' clip format tool seconds frames/s bytes PSNR ratio
for clip in "${clips[@]}"; do
  name=$(basename "$clip")
  frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$clip")
  t0=$(now); ffmpeg -nostdin -loglevel error -i "$clip" -f null -; t1=$(now)
  printf '%-22s %-6s %-10s %8s %9.1f\n' "$name" - "decode" "$(secs "$t0" "$t1")" "$(echo "$frames / ($t1 - $t0)" | bc -l)"
  for fmt in "${formats[@]}"; do
    ext=$fmt; extra=()
    [ "$fmt" = jpeg ] && extra=(-q:v 2)
    # The same picture on both sides: by default ffmpeg writes PackBits, and keeps
    # 4:2:0 video as a subsampled YCbCr TIFF that few readers show right; ours is
    # RGB with LZW.
    [ "$fmt" = tiff ] && extra=(-compression_algo lzw -pix_fmt rgb24)
    out=$work/out; rm -rf "$out"; mkdir -p "$out/ff"
    t0=$(now); ff -i "$clip" -fps_mode passthrough "${extra[@]}" -start_number 1 "$out/ff/Frame%d.$ext"; t1=$(now)
    ffs=$(secs "$t0" "$t1"); ffb=$(bytes "$out/ff"); ffp=""
    [ "$fmt" = jpeg ] && ffp=$(psnr "$clip" "$out/ff/Frame%d.$ext")
    t0=$(now); "$cli" extract "$clip" -o "$out/fs" -f "$fmt" -q; t1=$(now)
    fss=$(secs "$t0" "$t1"); fsb=$(bytes "$out/fs"); fsp=""
    [ "$fmt" = jpeg ] && fsp=$(psnr "$clip" "$out/fs/${name%.*}/Frame%d.jpeg")
    n=$(ls "$out/fs/${name%.*}" | wc -l)
    [ "$n" = "$frames" ] || echo "!! framesift wrote $n pictures of $frames"
    printf '%-22s %-6s %-10s %8s %9.1f %12s %7s\n' "$name" "$fmt" ffmpeg "$ffs" "$(echo "$frames / $ffs" | bc -l)" "$ffb" "$ffp"
    printf '%-22s %-6s %-10s %8s %9.1f %12s %7s time %.2fx size %.2fx\n' "$name" "$fmt" framesift "$fss" \
      "$(echo "$frames / $fss" | bc -l)" "$fsb" "$fsp" "$(echo "$fss / $ffs" | bc -l)" "$(echo "$fsb / $ffb" | bc -l)"
  done
done
rm -rf "$work/out"
