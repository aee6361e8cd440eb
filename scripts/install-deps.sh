#!/usr/bin/env bash
# Installs what Framesift needs to build, test and run, from Debian's apt.
# Quiet and quick when everything is already there.
set -euo pipefail

# Build: compilers, CMake and GoogleTest are expected on the machine.
build_pkgs=(
  pkg-config ninja-build
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  libffms2-dev
  libturbojpeg0-dev libimagequant-dev libopenjp2-7-dev libdeflate-dev
  libwebp-dev  # WebP pictures, for the command-line tool
  libgtest-dev
  libzimg-dev  # HDR video: linear light, gamut and transfer functions
  fonts-liberation2  # the face the windows are laid out for
)
# Tests: fixtures are made with the ffmpeg command line; pictures are checked
# with independent readers (libwmf needs the URW fonts even for a metafile
# without text); window tests run offscreen, and the one that needs a window
# manager runs under Xvfb with openbox, as do manual checks.
test_pkgs=(
  ffmpeg imagemagick python3-pil libopenjp2-tools libwmf-bin fonts-urw-base35 emf2svg
  xvfb xauth x11-utils openbox
  mkvtoolnix  # mkvpropedit: Matroska HDR metadata that ffmpeg's muxer cannot write
)
# End to end: the window driven by xdotool under Xvfb (screenshots by ImageMagick's
# import), and the Debian packages built by cpack, checked by lintian and installed
# into a clean root that debootstrap makes.
# info --json checked against its JSON Schema by Python's jsonschema.
test_pkgs+=(python3-jsonschema)
test_pkgs+=(xdotool python3 dpkg-dev file desktop-file-utils lintian appstream man-db debootstrap)

# Tests of the scale-out examples: a one-node Slurm cluster started on this
# host, and the Kubernetes manifest read with a YAML parser.
test_pkgs+=(slurmctld slurmd slurm-client munge python3-yaml)

# Tests: the fuzzers are built with clang's libFuzzer (its runtime is in
# libclang-rt); the sanitizer builds use GCC's runtimes, which come with g++.
test_pkgs+=(clang libclang-rt-14-dev)

want=("${build_pkgs[@]}")
if [ "${1:-}" = "--test" ]; then want+=("${test_pkgs[@]}"); fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
