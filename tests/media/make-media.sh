#!/usr/bin/env bash
# Makes the test media with the ffmpeg command line: tiny pictures, a few dozen
# frames, many containers and codecs. Beside each video goes ffmpeg's own list of
# its frames (framemd5, decoder's pixel format, no rotation applied), which the
# tests hold the engine to. Runs again only when this script changes.
set -euo pipefail
script=$(readlink -f "${BASH_SOURCE[0]}")
out=${1:?usage: make-media.sh OUTDIR}
mkdir -p "$out"
cd "$out"
stamp=$(sha1sum "$script" | cut -d" " -f1)
[ -f .stamp ] && [ "$(cat .stamp)" = "$stamp" ] && exit 0
rm -f ./*

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
# A moving test picture with a frame counter, so that every frame differs.
src() { echo "testsrc2=size=$1:rate=${2:-25}:duration=${3:-2}"; }

# name | ffmpeg arguments after the input
video() {
  local name=$1 size=$2; shift 2
  ff -f lavfi -i "$(src "$size")" "$@" "$name"
}

video h264_bframes.mp4   96x64 -c:v libx264 -preset ultrafast -bf 3 -g 12 -pix_fmt yuv420p
video h264_bframes.mkv   96x64 -c:v libx264 -preset medium -bf 3 -g 12 -pix_fmt yuv420p
video mpeg4.avi          96x64 -c:v mpeg4 -bf 2 -g 12 -q:v 4
video mpeg1.mpg          96x64 -c:v mpeg1video -bf 2 -g 12 -q:v 4 -f mpeg
video mpeg2.mpg          96x64 -c:v mpeg2video -bf 2 -g 12 -q:v 4 -f vob
video mpeg2_interlaced.ts 96x64 -c:v mpeg2video -flags +ilme+ildct -top 1 -bf 2 -g 12 -q:v 4 -f mpegts
video wmv2.asf           96x64 -c:v wmv2 -g 12 -q:v 4
video mjpeg.mov          96x64 -c:v mjpeg -q:v 4
video vp9.webm           96x64 -c:v libvpx-vp9 -deadline realtime -g 12 -b:v 200k
video hevc.mkv           96x64 -c:v libx265 -preset ultrafast -x265-params log-level=error:bframes=3:keyint=12
video h264_10bit.mkv     96x64 -c:v libx264 -preset ultrafast -bf 2 -g 12 -pix_fmt yuv420p10le
video h263.3gp           128x96 -c:v h263 -g 12 -q:v 4
video flv1.flv           96x64 -c:v flv1 -g 12 -q:v 4
video theora.ogv         96x64 -c:v libtheora -g 12 -q:v 6
video odd_size.mkv       66x34 -vf scale=33:17 -c:v libx264 -preset ultrafast -bf 2 -g 12 -pix_fmt yuv444p
# Open GOPs: non-IDR key frames whose leading B-frames refer back across them.
video h264_opengop.mkv   96x64 -c:v libx264 -preset medium -bf 3 -x264-params open-gop=1:keyint=12:min-keyint=12:scenecut=0:b-pyramid=normal
# Variable frame rate: gaps of one, two and three frame periods.
ff -f lavfi -i "$(src 96x64 25 2)" -vf "setpts='(N+floor(N/4)+floor(N/7))/25/TB'" \
   -fps_mode vfr -c:v libx264 -preset ultrafast -bf 2 -g 12 vfr.mkv
# A video whose first frame is not at time zero.
ff -f lavfi -i "$(src 96x64)" -output_ts_offset 1.5 -c:v libx264 -preset ultrafast -bf 2 -g 12 offset.mkv
# An edit list that starts the video half a second into its media.
ff -f lavfi -i "$(src 96x64 25 3)" -c:v libx264 -preset ultrafast -bf 2 -g 12 -f mp4 editlist_src.mp4
ff -ss 0.52 -i editlist_src.mp4 -c copy editlist.mp4
rm -f editlist_src.mp4
# A display rotation tag: ffmpeg 5.1 writes it only when copying the stream.
ff -f lavfi -i "$(src 96x64 25 1)" -c:v libx264 -preset ultrafast -g 12 rotate_src.mp4
ff -i rotate_src.mp4 -c copy -metadata:s:v:0 rotate=90 rotate90.mp4
rm -f rotate_src.mp4
# Video with audio.
ff -f lavfi -i "$(src 96x64)" -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" \
   -c:v libx264 -preset ultrafast -g 12 -c:a aac -b:a 64k -shortest with_audio.mp4

# A single frame; and enough frames (400) that the position slider, in whole
# percent of the duration, stays at 0 over the first three.
ff -f lavfi -i "$(src 96x64 25 0.04)" -frames:v 1 -c:v libx264 -preset ultrafast one_frame.mkv
ff -f lavfi -i "$(src 48x32 25 16)" -c:v libx264 -preset ultrafast -bf 2 -g 50 h264_400frames.mkv

# NTSC rates.
ff -f lavfi -i "testsrc2=size=96x64:rate=30000/1001:duration=0.5" -c:v libx264 -preset ultrafast ntsc.mp4
ff -f lavfi -i "testsrc2=size=96x64:rate=24000/1001:duration=0.5" -c:v libx264 -preset ultrafast film.mkv
# Above 1000 frames a second, frames share a millisecond; MP4's time base (1/16000 s)
# keeps their times apart.
ff -f lavfi -i "testsrc2=size=96x64:rate=2000:duration=0.025" -c:v libx264 -preset ultrafast -bf 2 -g 12 rate2000.mp4

# Shots of different test pictures joined at known frames (25 a second): cuts at
# frames 21, 36, 61, 81 and 91, and motion within the shots that is no cut.
shot() { echo "-t $2 -f lavfi -i $1=size=160x90:rate=25"; }
ff $(shot testsrc2 0.8) $(shot smptehdbars 0.6) $(shot mandelbrot 1) $(shot testsrc 0.8) \
   $(shot rgbtestsrc 0.4) $(shot testsrc2 0.8) \
   -filter_complex "[0][1][2][3][4][5]concat=n=6:v=1:a=0,format=yuv420p" \
   -c:v libx264 -preset ultrafast -g 30 -sc_threshold 0 shots.mkv

# Audio only.
ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1" -c:a aac -b:a 64k audio.m4a
ff -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=1" -ac 2 -c:a pcm_s16le audio.wav

# Colour bars for the RGB conversion, encoded without loss of chroma detail.
bars() {  # name size pix_fmt [extra args]
  local name=$1 size=$2 pix=$3; shift 3
  ff -f lavfi -i "smptehdbars=size=$size:rate=25:duration=0.2" -c:v libx264 -qp 0 -preset ultrafast \
     -pix_fmt "$pix" "$@" "$name"
}
bars bars_601.mkv     320x240  yuv420p -colorspace bt470bg -color_primaries bt470bg -color_trc bt709 -color_range tv
bars bars_709.mkv     320x240  yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv
bars bars_untagged_hd.mkv 1280x720 yuv420p
bars bars_untagged_sd.mkv 320x240 yuv420p
bars bars_full.mkv    320x240  yuvj420p -colorspace bt470bg -color_range pc
bars bars_10bit.mkv   320x240  yuv420p10le -colorspace bt709 -color_range tv

# Not videos.
printf 'This is a text file, not a video.\n' > text.txt
: > empty.mp4
ff -f lavfi -i "$(src 96x64)" -c:v libx264 -preset ultrafast truncated_src.mp4
head -c 3000 truncated_src.mp4 > truncated.mp4
rm -f truncated_src.mp4
head -c 2048 /dev/urandom > noise.avi
ff -f lavfi -i "$(src 96x64 25 0.04)" -frames:v 1 still.png
ff -f lavfi -i "$(src 96x64 25 0.04)" -frames:v 1 still.jpg

# Odd layouts of MP4 and Matroska, for the frame table read from the containers'
# own tables: each must give the packet scan's table or none.
x264() { echo "-c:v libx264 -preset ultrafast -bf ${1:-2} -g 12 -pix_fmt yuv420p"; }
ff -f lavfi -i "$(src 96x64)" $(x264) -movflags +faststart quick_faststart.mp4
ff -f lavfi -i "$(src 96x64)" $(x264) -movflags frag_keyframe+empty_moov quick_fragmented.mp4
ff -f lavfi -i "$(src 96x64)" $(x264) -output_ts_offset 1.5 quick_offset.mp4
ff -f lavfi -i "$(src 96x64)" $(x264) -movflags +negative_cts_offsets quick_negcts.mp4
ff -f lavfi -i "$(src 96x64)" $(x264) -use_editlist 0 quick_noedit.mp4
ff -f lavfi -i "$(src 96x64)" -c:v mpeg4 -bf 2 -g 12 -q:v 4 quick_mpeg4.mp4
ff -f lavfi -i "$(src 96x64)" -c:v libx265 -preset ultrafast -x265-params log-level=error:bframes=3:keyint=12 \
   -tag:v hvc1 quick_hevc.mp4
ff -f lavfi -i "$(src 96x64)" -c:v libx264 -preset medium -bf 3 \
   -x264-params open-gop=1:keyint=12:min-keyint=12:scenecut=0 quick_opengop.mp4
ff -f lavfi -i "$(src 96x64 25 2)" -vf "setpts='(N+floor(N/4)+floor(N/7))/25/TB'" -fps_mode vfr $(x264) quick_vfr.mp4
ff -f lavfi -i "$(src 96x64)" -c:v libvpx -deadline good -auto-alt-ref 1 -lag-in-frames 16 -b:v 200k quick_vp8.webm
ff -f lavfi -i "$(src 96x64)" -c:v libvpx-vp9 -deadline realtime -g 12 -b:v 200k -f matroska quick_vp9.mkv
# Clips with audio joined by stream copy: the video after an empty edit of
# 21 ms (the audio's priming), 268.8 ticks of the video's time base.
ff -f lavfi -i "$(src 96x64 25 1)" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" \
   $(x264 3) -c:a aac quick_clip.mp4
printf "file '%s'\n" "$PWD/quick_clip.mp4" "$PWD/quick_clip.mp4" > quick_joined.txt
ff -f concat -safe 0 -i quick_joined.txt -c copy quick_joined.mp4
ff -f concat -safe 0 -i quick_joined.txt -c copy quick_joined.mkv
rm -f quick_clip.mp4 quick_joined.txt
# Matroska from another muxer: no cues, key frames in block groups, audio laced.
ff -f lavfi -i "$(src 96x64)" -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" \
   $(x264) -c:a libvorbis quick_mux_src.mkv
mkvmerge -q --no-cues -o quick_nocues.mkv quick_mux_src.mkv
rm -f quick_mux_src.mkv
# A live stream's Matroska: no size for the segment, none for the clusters.
ff -f lavfi -i "$(src 96x64)" $(x264) -live 1 -f matroska quick_live.mkv
python3 -c 'import sys
d = bytearray(open(sys.argv[1], "rb").read()); at = 0
while True:
    at = d.find(b"\x1f\x43\xb6\x75", at)
    if at < 0: break
    n = 1
    while not d[at + 4] & (0x80 >> (n - 1)): n += 1
    d[at + 4] |= 0xff >> n
    for i in range(1, n): d[at + 4 + i] = 0xff
    at += 4
open(sys.argv[1], "wb").write(d)' quick_live.mkv

# ffmpeg's list of each video's frames: count, times and hashes.
for f in *.mp4 *.mkv *.avi *.mpg *.ts *.asf *.mov *.webm *.3gp *.flv *.ogv; do
  case $f in empty.mp4|truncated.mp4|noise.avi) continue ;; esac
  ff -noautorotate -i "$f" -map 0:v:0 -fps_mode passthrough -f framemd5 "$f.framemd5"
done
# ffmpeg's own RGB of the first frame of each bar picture: as tagged, or with the
# matrix and range forced where the file has none.
rgb() {  # name matrix range
  ff -noautorotate -i "$1" -frames:v 1 -vf "scale=in_color_matrix=$2:in_range=$3:flags=bicubic+accurate_rnd+full_chroma_int,format=rgb24" \
     -f rawvideo "$1.rgb"
}
rgb bars_601.mkv bt601 tv
rgb bars_709.mkv bt709 tv
rgb bars_untagged_hd.mkv bt709 tv
rgb bars_untagged_sd.mkv bt601 tv
rgb bars_full.mkv bt601 pc
rgb bars_10bit.mkv bt709 tv
ff -i rotate90.mp4 -frames:v 1 -vf "scale=in_color_matrix=bt601:in_range=tv:flags=bicubic+accurate_rnd+full_chroma_int,format=rgb24" \
   -f rawvideo rotate90.mp4.rgb

# Damaged pictures, each a single flipped byte at a fixed place inside one
# picture's packet, where the decoder refuses the picture with an error of its
# own (ProRes: "Operation not permitted", H.263 in FLV: "Invalid argument").
# ffmpeg skips such a picture and goes on; its framemd5 says how many it decodes.
flip() {  # file byte-offset
  python3 -c 'import sys; f = open(sys.argv[1], "r+b"); o = int(sys.argv[2]); f.seek(o); b = f.read(1)[0]; f.seek(o); f.write(bytes([b ^ 0xFF]))' "$1" "$2"
}
packet_pos() {  # file packet-number (from 1)
  ffprobe -v error -select_streams v:0 -show_entries packet=pos -of csv=p=0 "$1" | sed -n "$2p"
}
damaged() {  # name source packet-number offset-inside-packet
  cp "$2" "$1"
  flip "$1" $(( $(packet_pos "$2" "$3") + $4 ))
  ff -noautorotate -i "$1" -map 0:v:0 -fps_mode passthrough -f framemd5 "$1.framemd5"
}
ff -f lavfi -i "$(src 96x64 25 1)" -c:v prores_ks -profile:v 0 prores_src.mov
ff -f lavfi -i "$(src 96x64 25 1)" -c:v flv1 -g 12 -q:v 4 flv_src.flv
damaged prores_damaged.mov prores_src.mov 7 20
damaged prores_damaged_first.mov prores_src.mov 1 20  # no picture before the damaged one
damaged flv1_damaged.flv flv_src.flv 4 16
rm -f prores_src.mov flv_src.flv
# Damaged H.264: three bytes flipped inside each of six pictures, which the decoder
# conceals rather than refuses. Concealment with frame threads races the decoding
# of the pictures it copies from, and it keeps state from one concealed picture to
# the next: ffmpeg's reference decodes each group of pictures on its own, from its
# key frame, by one thread, as a share of a split run starting there decodes it.
ff -f lavfi -i "$(src 320x180 25 2)" -vf noise=alls=20:allf=t -c:v libx264 -preset ultrafast -bf 2 -g 25 h264_src.mkv
cp h264_src.mkv h264_concealed.mkv
ffprobe -v error -select_streams v:0 -show_entries packet=size,pos -of csv=p=0 h264_src.mkv > h264_src.packets
for n in 5 12 20 31 38 44; do
  IFS=, read -r size pos < <(sed -n "${n}p" h264_src.packets)
  for third in 1 2 3; do flip h264_concealed.mkv $(( pos + size * third / 4 )); done
done
ff -i h264_concealed.mkv -map 0:v:0 -c copy -f segment -segment_time 0.5 -reset_timestamps 0 h264_gop%d.mkv
for g in h264_gop*.mkv; do
  ff -threads 1 -copyts -noautorotate -i "$g" -map 0:v:0 -fps_mode passthrough -f framemd5 "$g.framemd5"
done
{ grep '^#' h264_gop0.mkv.framemd5; for g in $(ls h264_gop*.mkv.framemd5 | sort -V); do grep -v '^#' "$g"; done; } \
  > h264_concealed.mkv.framemd5
rm -f h264_src.mkv h264_src.packets h264_gop*

# HDR video: colour bars with white at 1000 cd/m2, coded as BT.2020 with the PQ
# and HLG transfers, 10-bit HEVC and VP9, tagged; the HEVC PQ one with mastering
# display and content light metadata that name a peak of 2000 cd/m2 (in its
# pictures, as HDR10 carries it), so that reading it shows in the picture.
hdr() {  # name transfer [encoder args]
  local name=$1 trc=$2; shift 2
  ff -f lavfi -i "smptehdbars=size=320x180:rate=25:duration=0.2" \
     -vf "zscale=tin=709:min=709:pin=709:rin=tv:t=linear:p=709:npl=1000,format=gbrpf32le,zscale=p=2020:t=$trc:m=2020_ncl:r=tv:npl=1000,format=yuv420p10le" \
     "$@" -color_primaries bt2020 -color_trc "$trc" -colorspace bt2020nc "$name"
}
hdr hdr_pq_hevc.mkv smpte2084 -c:v libx265 -preset ultrafast \
    -x265-params "log-level=error:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(20000000,50):max-cll=2000,400"
hdr hdr_hlg_hevc.mkv arib-std-b67 -c:v libx265 -preset ultrafast -x265-params log-level=error
hdr hdr_pq_vp9.webm smpte2084 -c:v libvpx-vp9 -profile:v 2 -deadline realtime -crf 20 -b:v 0
hdr hdr_hlg_vp9.webm arib-std-b67 -c:v libvpx-vp9 -profile:v 2 -deadline realtime -crf 20 -b:v 0
# The VP9 PQ video again, in Matroska whose mastering display names a peak no
# display has, with MaxCLL 0: +inf, and 3.4e38 (near the largest 32-bit float).
# mkvpropedit writes a sound value as a 32-bit float; the bytes are then put
# in its place, since it refuses such numbers itself.
peak_past_belief() {  # name float
  ff -i hdr_pq_vp9.webm -c copy "$1"
  mkvpropedit -q "$1" --edit track:v1 --set min-luminance=0.005 --set max-luminance=1000 --set max-content-light=0
  python3 -c 'import struct, sys
f = open(sys.argv[1], "r+b"); d = f.read(); at = d.index(b"\x55\xd9\x84") + 3  # LuminanceMax, 4 bytes
f.seek(at); f.write(struct.pack(">f", float(sys.argv[2])))' "$1" "$2"
}
peak_past_belief hdr_pq_peak_inf.mkv inf
peak_past_belief hdr_pq_peak_huge.mkv 3.4e38
# Deep colour: 10-bit ramps whose values are not 8-bit values scaled up, as RGB
# (FFV1) and as 4:4:4 YUV (lossless HEVC), for 16-bit pictures.
ff -f lavfi -i "nullsrc=size=256x64:rate=25:duration=0.2,format=gbrp10le,geq=r='X*4+mod(Y\,4)':g='1023-X*4':b='Y*16+mod(X\,3)'" \
   -c:v ffv1 deep_gbr.mkv
ff -f lavfi -i "nullsrc=size=256x64:rate=25:duration=0.2,format=yuv444p10le,geq=lum='64+X*3+mod(Y\,4)':cb='64+Y*14':cr='960-X*3'" \
   -c:v libx265 -preset ultrafast -x265-params log-level=error:lossless=1 -colorspace bt709 -color_range tv deep_444.mkv

echo "$stamp" > .stamp
