#!/usr/bin/env bash
# framesift-cli beside the ffmpeg command line, extracting every frame of the same
# clips to the same formats in the same run, file for file. Per format and clip:
#   time    wall seconds of each (median of RUNS runs) and ours / ffmpeg's
#   size    bytes of all pictures of each and ours / ffmpeg's
#   PSNR    of each against the source converted exactly to RGB (JPEG, GIF)
#   use     our wall time against our CPU seconds / cores (1.00: no core idle),
#           and our peak memory
#   stages  our CPU milliseconds a frame: decode, convert, encode, write
#   PNG only, last: MB of ffmpeg's PNG encoder given our pictures' pixels, and our
#           size against that (the same pixels both ways: ffmpeg's own RGB
#           conversion is rougher, and rougher pixels compress better)
#
#   bench/compare-ffmpeg.sh [BUILD_DIR] [FORMAT...]     (RUNS=3 by default)
# The clips are 1080p H.264, 10 s, tagged BT.709, made in the work folder on
# the first run: a clean test pattern, the same with light grain and with heavy.
set -euo pipefail
build=${1:-build}; shift || true
formats=("$@"); [ ${#formats[@]} -gt 0 ] || formats=(jpeg png gif)
runs=${RUNS:-3}
cli=$(readlink -f "$build/cli/framesift-cli")
stages=$(readlink -f "$build/bench/stage_bench")
[ -x "$cli" ] && [ -x "$stages" ] || { echo "build the framesift-cli and stage_bench targets first" >&2; exit 1; }
work=${FRAMESIFT_BENCH_DIR:-/tmp/framesift-bench}
mkdir -p "$work"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
cores=$(nproc)

# Grain decides how well pictures compress, and how many colours a GIF palette
# has to spread over: camera footage has some, synthetic pictures none.
declare -A grain=([clean]="" [light]=",noise=alls=6:allf=t" [heavy]=",noise=alls=20:allf=t")
kinds=(clean light heavy)
for kind in "${kinds[@]}"; do
  clip=$work/h264_1080p_10s_$kind.mp4
  [ -f "$clip" ] || ff -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=10${grain[$kind]}" \
    -vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p -c:v libx264 -preset veryfast -crf 23 \
    -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv "$clip"
done

bytes() { du -sb "$1" | cut -f1; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { echo "$1 / $2" | bc -l | xargs printf '%.2f'; }
# Runs a command, appending "wall cpu-seconds peak-KB" to the file given.
timed() {  # file command...
  local f=$1; shift
  /usr/bin/time -f '%e %U %S %M' -o "$f.one" "$@"
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$f.one" >> "$f"
}
# PSNR (RGB) of a picture sequence against the source, each read for what it
# means: the source through its BT.709 limited-range tags, exactly (no
# approximations in the conversion), the pictures through their own format's.
psnr() {  # clip input-options...
  local clip=$1; shift
  ffmpeg -nostdin -hide_banner -i "$clip" "$@" -lavfi \
    "[0:v]scale=in_color_matrix=bt709:in_range=tv:flags=accurate_rnd+full_chroma_int+bitexact,format=rgb24[a];[1:v]scale=flags=accurate_rnd+full_chroma_int,format=rgb24[b];[a][b]psnr=shortest=1" \
    -f null - 2>&1 | grep -o 'average:[0-9.inf]*' | cut -d: -f2
}

printf '%-6s %-6s %7s %7s %6s %9s %9s %6s %6s %6s %6s %6s %29s %9s %6s\n' format clip ffmpeg ours time "ff MB" "our MB" size \
  "ffPSNR" PSNR use "MB" "stages ms: dec conv enc write" "ffpx MB" "size"
for kind in "${kinds[@]}"; do
  clip=$work/h264_1080p_10s_$kind.mp4
  name=$(basename "$clip")
  rate=$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 "$clip")
  frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$clip")
  for fmt in "${formats[@]}"; do
    extra=()
    case $fmt in
      jpeg) extra=(-q:v 2) ;;
      # Named .gif, ffmpeg's image2 writes JPEG unless told the codec; and its GIF
      # encoder writes the file's header into the first picture only, and later
      # ones as changes to the one before unless told not to. The time is that
      # of the same work for every picture; its pictures' PSNR is taken from one
      # animation of whole pictures below, made the same way.
      gif) extra=(-c:v gif -gifflags 0) ;;
      # ffmpeg's default TIFF is PackBits and subsampled YCbCr: ours is RGB, LZW.
      tiff) extra=(-compression_algo lzw -pix_fmt rgb24) ;;
    esac
    out=$work/out; rm -rf "$out" "$work"/t.*; mkdir -p "$out"
    for ((r = 0; r < runs; ++r)); do
      rm -rf "$out/ff" "$out/fs"; mkdir -p "$out/ff"
      # -f image2: one file a frame, as ours writes (a .gif name alone makes
      # ffmpeg write one animation).
      timed "$work/t.ff" ffmpeg -nostdin -hide_banner -loglevel error -y -i "$clip" -fps_mode passthrough "${extra[@]}" -start_number 1 -f image2 \
        "$out/ff/Frame%d.$fmt"
      timed "$work/t.fs" "$cli" extract "$clip" -o "$out/fs" -f "$fmt" -q
    done
    ffs=$(cut -d' ' -f1 "$work/t.ff" | median)
    fss=$(cut -d' ' -f1 "$work/t.fs" | median)
    fscpu=$(cut -d' ' -f2 "$work/t.fs" | median)
    fsmem=$(cut -d' ' -f3 "$work/t.fs" | median)
    ffb=$(bytes "$out/ff"); fsb=$(bytes "$out/fs")
    n=$(ls "$out/fs/${name%.*}" | wc -l)
    [ "$n" = "$frames" ] || echo "!! framesift wrote $n pictures of $frames"
    ffp=-; fsp=-
    if [ "$fmt" = jpeg ] || [ "$fmt" = gif ]; then
      decoder=$fmt; [ "$fmt" = jpeg ] && decoder=mjpeg
      seq=(-framerate "$rate" -start_number 1 -f image2 -c:v $decoder)
      if [ "$fmt" = gif ]; then
        ff -i "$clip" -gifflags 0 "$out/ff.gif"
        ffp=$(psnr "$clip" -i "$out/ff.gif")
      else
        ffp=$(psnr "$clip" "${seq[@]}" -i "$out/ff/Frame%d.$fmt")
      fi
      fsp=$(psnr "$clip" "${seq[@]}" -i "$out/fs/${name%.*}/Frame%d.$fmt")
    fi
    st=$("$stages" "$clip" "$fmt" 100)
    samemb=; sameratio=
    if [ "$fmt" = png ]; then
      mkdir -p "$out/ffpx"
      ff -framerate "$rate" -start_number 1 -f image2 -c:v png -i "$out/fs/${name%.*}/Frame%d.png" -c:v png \
        -start_number 1 -f image2 "$out/ffpx/Frame%d.png"
      ffpxb=$(bytes "$out/ffpx")
      samemb=$(printf '%.1f' "$(echo "$ffpxb / 1000000" | bc -l)"); sameratio=$(ratio "$fsb" "$ffpxb")
    fi
    printf '%-6s %-6s %7.2f %7.2f %6s %9.1f %9.1f %6s %6s %6s %6s %6d %29s %9s %6s\n' "$fmt" "$kind" "$ffs" "$fss" \
      "$(ratio "$fss" "$ffs")" "$(echo "$ffb / 1000000" | bc -l)" "$(echo "$fsb / 1000000" | bc -l)" \
      "$(ratio "$fsb" "$ffb")" "${ffp:0:5}" "${fsp:0:5}" "$(ratio "$fss" "$(echo "$fscpu / $cores" | bc -l)")" \
      "$((fsmem / 1024))" "$st" "$samemb" "$sameratio"
  done
done
rm -rf "$work/out" "$work"/t.*
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $cores cores, medians of $runs runs"
