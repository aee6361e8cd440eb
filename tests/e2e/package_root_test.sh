#!/usr/bin/env bash
# Installs the two Debian packages with apt into a clean Debian root, as a server
# or container image would take them: framesift-cli alone first, which must bring
# no Qt and no display library beyond those Debian's FFmpeg libraries need
# themselves, and must run there; then the window program, framesift, on top;
# then both are purged and must leave nothing behind.
#
# The root is a minimal system made by debootstrap from the Debian mirror apt uses
# here, of this system's release, with the same package sources. It is kept as a
# tarball under the build tree, with apt's downloaded packages, so that later runs
# only unpack it. Entering it with chroot needs root, and apt needs the mirror:
# without either the test is skipped (status 77).
# usage: package_root_test.sh BUILD_DIR VIDEO
set -euo pipefail
build=$(readlink -f "${1:?usage: package_root_test.sh BUILD_DIR VIDEO}")
video=$(readlink -f "${2:?usage: package_root_test.sh BUILD_DIR VIDEO}")
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "skipped: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "entering a clean root with chroot needs root"
command -v debootstrap >/dev/null ||
  fail "debootstrap is not installed (scripts/install-deps.sh --test installs it)"

# The release and the sources apt uses here: every Debian source of this release
# (its updates and security suites too), so the root resolves the same versions
# the programs were built and linked against.
. /etc/os-release
codename=${VERSION_CODENAME:?/etc/os-release names no release}
sources=$(apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' |
  awk -v c="$codename" '$2 == c || index($2, c "-") == 1 { print "deb " $0 }' | sort -u)
mirror=$(awk -v c="$codename" '$3 == c { print $2; exit }' <<<"$sources")
[ -n "$mirror" ] || skip "apt has no source for $codename here"
wget -q -T 20 -t 2 --spider "${mirror%/}/dists/$codename/InRelease" ||
  skip "the Debian mirror $mirror cannot be reached"

cache=$build/package-root
mkdir -p "$cache/archives/partial"
# A run stopped by force (the test's time limit) leaves its root behind.
rm -rf "$cache"/run.*
tmp=$(mktemp -d "$cache/run.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The clean root, made once: a minimal base system and nothing else.
base=$cache/$codename-minbase.tar.gz
if [ ! -f "$base" ]; then
  echo "making a clean $codename root from $mirror (once; kept in $base)"
  debootstrap --variant=minbase "$codename" "$tmp/base" "$mirror" >"$tmp/debootstrap.log" 2>&1 ||
    { tail -n 30 "$tmp/debootstrap.log" >&2; fail "debootstrap"; }
  rm -f "$tmp"/base/var/cache/apt/archives/*.deb
  tar -C "$tmp/base" -czf "$base.part" . && mv "$base.part" "$base"
  rm -rf "$tmp/base"
fi

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log" >&2; fail "cpack"; }
cli_deb=$(ls "$tmp"/out/framesift-cli_*.deb 2>/dev/null) || fail "cpack made no framesift-cli package"
window_deb=$(ls "$tmp"/out/framesift_*.deb 2>/dev/null) || fail "cpack made no framesift package"

root=$tmp/root
mkdir "$root"
tar -C "$root" -xzf "$base"
printf '%s\n' "$sources" >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir "$root/test"
cp "$cli_deb" "$window_deb" "$video" "$root/test/"
video_in=/test/$(basename "$video")

# The window test that measures every caption against its control, run in the
# root below: it reads the skin from the source tree and a video from the test
# media, both mounted into the root at the paths it was built with.
src=$(readlink -f "$(dirname "$0")/../..")
media_dir=$(dirname "$video")
captions_test=$build/tests/app/desktop_test
[ -x "$captions_test" ] || fail "$captions_test is not built"
cp "$captions_test" "$root/test/"

# Everything below runs in a mount namespace of its own: the mounts into the root
# go away with it, whatever happens.
export cache root video_in src media_dir cli=/test/$(basename "$cli_deb") window=/test/$(basename "$window_deb")
unshare --mount --fork bash -euo pipefail <<'EOF'
fail() { echo "FAIL: $*" >&2; exit 1; }
mount -t proc proc "$root/proc"
mount --bind "$cache/archives" "$root/var/cache/apt/archives"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive HOME=/root "$@"; }
installed() { in_root dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort; }
apt_install() {
  in_root apt-get install -y -q --no-install-recommends "$@" >"$root/test/apt.log" 2>&1 ||
    { tail -n 40 "$root/test/apt.log" >&2; fail "apt-get install $*"; }
}
# Qt, and what displays pictures: X, GL, Wayland, keyboard maps, fonts.
display_libs='^(lib)?qt6|^libx(11|cb|au|dmcp|ext|fixes|render|i[0-9]|kb|randr|cursor|shm)|^x11-|^libgl(1|x|vnd|api)|^libegl|^libopengl|^libwayland|^libdrm|^libva|^libvdpau|^libfontconfig|^libfreetype|^fonts-|^libcairo|^libpango'

in_root apt-get update -q >"$root/test/update.log" 2>&1 ||
  { cat "$root/test/update.log" >&2; fail "apt-get update in the root"; }
installed >"$root/test/before"

# What Debian's FFmpeg libraries bring by themselves (libavutil alone links X and
# VA-API for hardware decoding): the tool may bring no display library beyond it.
ffmpeg=$(in_root dpkg-deb --field "$cli" Depends | tr ',' '\n' | awk '{ print $1 }' | grep -E '^lib(av|sw)' || true)
[ -n "$ffmpeg" ] || fail "framesift-cli's Depends names no FFmpeg library"
in_root apt-get install -s --no-install-recommends $ffmpeg | awk '/^Inst / { print $2 }' | sort >"$root/test/ffmpeg"

apt_install "$cli"
installed >"$root/test/with-cli"
brought=$(comm -13 "$root/test/before" "$root/test/with-cli")
echo "framesift-cli brought $(wc -l <<<"$brought") packages"
qt=$(grep -E '^(lib)?qt6' <<<"$brought" || true)
[ -z "$qt" ] || fail "installing framesift-cli brought Qt:
$qt"
beyond=$(grep -E "$display_libs" <<<"$brought" | comm -23 - "$root/test/ffmpeg" || true)
[ -z "$beyond" ] || fail "installing framesift-cli brought display libraries that FFmpeg does not need:
$beyond"
[ ! -e "$root/usr/lib/framesift" ] || fail "framesift-cli installed the window program's folder"

# The tool runs in the root: facts, and a few frames written as pictures.
in_root framesift-cli info "$video_in" >"$root/test/info.txt" || fail "framesift-cli info in the root"
grep -Eq '^FrameCount +50$' "$root/test/info.txt" || { cat "$root/test/info.txt"; fail "framesift-cli info does not give the 50 frames"; }
in_root framesift-cli extract "$video_in" -o /test/frames -f png --every 10 ||
  fail "framesift-cli extract in the root"

# The window program on top: it brings Qt, and every library it links is found.
apt_install "$window"
installed >"$root/test/with-window"
echo "framesift brought $(comm -13 "$root/test/with-cli" "$root/test/with-window" | wc -l) more packages"
grep -qx libqt6widgets6 "$root/test/with-window" || fail "installing framesift did not bring Qt"
in_root ldd /usr/lib/framesift/framesift >"$root/test/ldd" || fail "ldd of the window program"
if grep 'not found' "$root/test/ldd"; then fail "the window program's libraries above are missing"; fi
# Installed without its Recommends (no Liberation fonts), the window draws its
# captions in whatever face the root's fontconfig falls back to: each must still
# fit its control.
! grep -qx fonts-liberation2 "$root/test/with-window" || fail "the Liberation fonts came without the Recommends"
apt_install libqt6test6
for d in "$src" "$media_dir"; do
  mkdir -p "$root$d"
  mount --bind "$d" "$root$d"
done
in_root env QT_QPA_PLATFORM=offscreen /test/desktop_test captionsFit >"$root/test/captions.log" 2>&1 ||
  { cat "$root/test/captions.log" >&2; fail "captions cut in the window installed without its Recommends"; }
grep -E '^PASS +: .*captionsFit\(program.s font\)' "$root/test/captions.log" >/dev/null ||
  { cat "$root/test/captions.log" >&2; fail "the caption test did not run in the root"; }
for d in "$media_dir" "$src"; do umount "$root$d"; done
in_root dpkg --audit >"$root/test/audit" && [ ! -s "$root/test/audit" ] ||
  { cat "$root/test/audit"; fail "dpkg --audit"; }

# Purged, the two leave nothing of theirs.
in_root apt-get purge -y -q framesift framesift-cli >"$root/test/purge.log" 2>&1 ||
  { cat "$root/test/purge.log" >&2; fail "apt-get purge"; }
for p in /usr/bin/framesift /usr/bin/framesift-cli /usr/lib/framesift /usr/share/doc/framesift \
  /usr/share/doc/framesift-cli /usr/share/man/man1/framesift.1.gz /usr/share/man/man1/framesift-cli.1.gz \
  /usr/share/applications/framesift.desktop; do
  [ ! -e "$root$p" ] && [ ! -L "$root$p" ] || fail "$p is left after purging"
done
# The kept downloads: only what the mirror still has, so they do not pile up.
in_root apt-get autoclean -q >/dev/null
EOF

# The pictures written in the root: frames 1, 11, 21, 31 and 41, PNGs of the
# video's size.
size=$(awk '$1 == "FrameWidth" { w = $2 } $1 == "FrameHeight" { h = $2 } END { print w "x" h }' "$root/test/info.txt")
frames=$root/test/frames/$(basename "${video%.*}")
names=$(cd "$frames" && ls | sort -V | tr '\n' ' ')
[ "$names" = "Frame1.png Frame11.png Frame21.png Frame31.png Frame41.png " ] ||
  fail "framesift-cli extract --every 10 wrote: $names"
for f in "$frames"/*; do
  [ "$(identify -format '%m %wx%h' "$f")" = "PNG $size" ] || fail "$f is not a $size PNG"
done
echo "framesift-cli installed alone with no Qt and ran; framesift installed on top; both purged cleanly"
