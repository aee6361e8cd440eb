#!/usr/bin/env bash
# Builds the two Debian packages from an existing build tree and checks them: their
# control data and contents (dpkg-deb), Debian's policy checker (lintian: errors
# fail, the rest is printed), the menu entry (desktop-file-validate), and the
# installed programs run from where the packages put them. framesift-cli is the
# command-line tool alone and must depend on no Qt or X library; framesift, the
# window program, depends on it. Here the packages are unpacked with dpkg-deb -x
# (the layout is relocatable: the program finds its files beside its own
# executable), and apt-get simulates installing them on this system;
# package_root_test.sh installs them into a clean root.
# usage: package_test.sh BUILD_DIR VIDEO
# FRAMESIFT_PACKAGE_TEST_DISPLAY=N puts the X server on display :N rather than a
# free one Xvfb picks.
set -euo pipefail
build=$(readlink -f "${1:?usage: package_test.sh BUILD_DIR VIDEO}")
video=$(readlink -f "${2:?usage: package_test.sh BUILD_DIR VIDEO}")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log" >&2; fail "cpack"; }
debs=$(cd "$tmp/out" && ls -- *.deb | sort | tr '\n' ' ')
version=$(dpkg-deb --field "$(ls "$tmp"/out/framesift_*.deb 2>/dev/null | head -n 1)" Version 2>/dev/null || true)
[ -n "$version" ] && [ "$debs" = "framesift-cli_${version}_$(dpkg --print-architecture).deb framesift_${version}_$(dpkg --print-architecture).deb " ] ||
  fail "cpack made $debs rather than framesift-cli and framesift"
cli_deb=$tmp/out/framesift-cli_${version}_$(dpkg --print-architecture).deb
window_deb=$tmp/out/framesift_${version}_$(dpkg --print-architecture).deb
for deb in "$cli_deb" "$window_deb"; do echo "built $(basename "$deb") ($(du -k "$deb" | cut -f1) kB)"; done

# The control data: the dependencies come from the linked libraries, each package's
# from its own programs. The tool's name FFmpeg but no Qt, X or GL library (it
# goes on servers and into containers); the window's name Qt and the tool of the
# same version.
depends() { dpkg-deb --field "$1" Depends | tr ',' '\n' | sed 's/^ *//'; }
depends "$cli_deb" >"$tmp/cli.depends"
depends "$window_deb" >"$tmp/window.depends"
echo "framesift-cli Depends: $(paste -sd, "$tmp/cli.depends")"
echo "framesift Depends: $(paste -sd, "$tmp/window.depends")"
for lib in libavcodec libavformat libswscale libffms2 libwebp7 libc6; do
  grep -q "^$lib" "$tmp/cli.depends" || fail "framesift-cli's Depends lacks $lib"
done
if grep -E '^(lib)?qt|^lib(x11|xcb|xkbcommon|xext|xrender|xfixes|xi[0-9]|gl[0-9x]|gl-|egl|opengl|wayland|fontconfig|freetype)' \
  "$tmp/cli.depends"; then
  fail "framesift-cli depends on the display libraries above"
fi
for lib in libqt6widgets6 libqt6gui6 libc6; do
  grep -q "^$lib" "$tmp/window.depends" || fail "framesift's Depends lacks $lib"
done
grep -qx "framesift-cli (= $version)" "$tmp/window.depends" ||
  fail "framesift does not depend on framesift-cli (= $version)"
[ "$(dpkg-deb --field "$cli_deb" Package)" = framesift-cli ] || fail "the tool's package name"
[ "$(dpkg-deb --field "$window_deb" Package)" = framesift ] || fail "the window's package name"
[ "$(dpkg-deb --field "$window_deb" Recommends)" = "fonts-liberation2, xdg-utils" ] ||
  fail "framesift's Recommends: $(dpkg-deb --field "$window_deb" Recommends)"
[ -z "$(dpkg-deb --field "$cli_deb" Recommends)" ] || fail "framesift-cli recommends what only the window uses"
# The contacts are the ones configured, or none: never a stand-in address.
for deb in "$cli_deb" "$window_deb"; do
  case "$(dpkg-deb --field "$deb" Maintainer)" in
    "Framesift developers" | "Framesift developers <"*@*">") ;;
    *) fail "$(basename "$deb")'s Maintainer: $(dpkg-deb --field "$deb" Maintainer)" ;;
  esac
  if dpkg-deb --field "$deb" | grep -i 'example\.'; then fail "$(basename "$deb") names the stand-in above"; fi
  if dpkg-deb --fsys-tarfile "$deb" | tar -xO --wildcards '*/copyright' | grep -i 'example\.'; then
    fail "$(basename "$deb")'s copyright names the stand-in above"
  fi
done

# The contents: each file in the package it belongs to, and in no other.
contents() { dpkg-deb --contents "$1" | awk '$1 !~ /^d/ { sub(/ -> .*/, ""); print $NF }' | sort; }
contents "$cli_deb" >"$tmp/cli.files"
contents "$window_deb" >"$tmp/window.files"
both=$(comm -12 "$tmp/cli.files" "$tmp/window.files")
[ -z "$both" ] || fail "files in both packages:
$both"
cli_files=(./usr/bin/framesift-cli ./usr/share/man/man1/framesift-cli.1.gz
  ./usr/share/doc/framesift-cli/copyright ./usr/share/doc/framesift-cli/changelog.gz
  ./usr/share/doc/framesift-cli/README.md ./usr/share/doc/framesift-cli/cli.md)
window_files=(./usr/lib/framesift/framesift ./usr/lib/framesift/zel.skn ./usr/lib/framesift/Load.spl
  ./usr/lib/framesift/framesift_help.html ./usr/lib/framesift/zel_about.png
  ./usr/bin/framesift ./usr/share/applications/framesift.desktop
  ./usr/share/icons/hicolor/32x32/apps/framesift.png ./usr/share/icons/hicolor/512x512/apps/framesift.png
  ./usr/share/icons/hicolor/scalable/apps/framesift.svg ./usr/share/metainfo/framesift.metainfo.xml
  ./usr/share/doc/framesift/copyright ./usr/share/doc/framesift/changelog.gz
  ./usr/share/man/man1/framesift.1.gz)
for f in "${cli_files[@]}"; do grep -qx "$f" "$tmp/cli.files" || fail "framesift-cli lacks $f"; done
for f in "${window_files[@]}"; do grep -qx "$f" "$tmp/window.files" || fail "framesift lacks $f"; done
# The tool's package holds only what the tool needs: nothing under lib/framesift,
# no menu entry or icon.
if grep -vE '^\./usr/(bin/framesift-cli|share/man/man1/framesift-cli\.1\.gz|share/doc/framesift-cli/.*)$' "$tmp/cli.files"; then
  fail "framesift-cli holds the files above, which are not the tool's"
fi
for deb in "$cli_deb" "$window_deb"; do
  if dpkg-deb --contents "$deb" | grep -Ev '^([-d]rw[-x]r-[-x]r-[-x]|lrwxrwxrwx) root/root '; then
    fail "the files above in $(basename "$deb") are not root's or not readable by all"
  fi
done

# Debian's policy checker: errors fail the test; warnings and notes are shown.
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$cli_deb" "$window_deb" >"$tmp/lintian" 2>&1 || true
  if [ -s "$tmp/lintian" ]; then
    echo "lintian says:"
    sed 's/^/  /' "$tmp/lintian"
  else
    echo "lintian: no findings"
  fi
  # A build given no e-mail address names its maintainer without one (it makes up
  # none), which Debian's policy asks for a package in its archive: that is the one
  # error allowed then. A package for an archive is built with FRAMESIFT_EMAIL set.
  allowed='^$'
  if [ "$(dpkg-deb --field "$window_deb" Maintainer)" = "Framesift developers" ]; then
    allowed='^E: framesift(-cli)?: malformed-contact Maintainer '
  fi
  if grep '^E:' "$tmp/lintian" | grep -qvE "$allowed"; then fail "lintian errors"; fi
else
  fail "lintian is not installed (scripts/install-deps.sh --test installs it)"
fi

# Unpacked where they will not be found otherwise, run from there: the tool alone,
# as on a server, then the window program beside it.
cli_root=$tmp/cli-root
dpkg-deb -x "$cli_deb" "$cli_root"
root=$tmp/root
dpkg-deb -x "$cli_deb" "$root"
dpkg-deb -x "$window_deb" "$root"
desktop-file-validate "$root/usr/share/applications/framesift.desktop"
# The software centre's description. Its id is the program's name, as the menu
# entry's: the program has no domain of its own to write it in reverse-DNS form.
appstreamcli validate --no-net --override=cid-desktopapp-is-not-rdns=info \
  "$root/usr/share/metainfo/framesift.metainfo.xml" || fail "appstreamcli validate"
# Every icon is the size its folder names.
for png in "$root"/usr/share/icons/hicolor/*x*/apps/framesift.png; do
  size=$(basename "$(dirname "$(dirname "$png")")")
  [ "$(identify -format '%wx%h' "$png")" = "$size" ] || fail "$png is not $size"
done
# The manual pages fit a terminal of 80 columns, and the documents they name are
# where they say, the tool's in its own package.
for page in "framesift $root" "framesift-cli $cli_root"; do
  read -r name in <<<"$page"
  MANWIDTH=80 man -l "$in/usr/share/man/man1/$name.1.gz" >"$tmp/$name.man" 2>/dev/null ||
    fail "man $name"
  wide=$(awk 'length($0) > 80' "$tmp/$name.man")
  [ -z "$wide" ] || fail "lines of man $name wider than 80 columns:
$wide"
  named=$(grep -o '/usr/share/doc/[^ ,;]*' "$tmp/$name.man" | sed 's/\.$//' || true)
  [ -n "$named" ] || fail "man $name names no documentation"
  for doc in $named; do
    [ -e "$in$doc" ] || fail "man $name names $doc, which its package does not hold"
  done
done
[ "$(readlink -f "$root/usr/bin/framesift")" = "$root/usr/lib/framesift/framesift" ] ||
  fail "the launcher does not lead to the program: $(readlink "$root/usr/bin/framesift")"
"$cli_root/usr/bin/framesift-cli" --help >"$tmp/help" || fail "framesift-cli --help"
grep -q "extract" "$tmp/help" || fail "framesift-cli --help does not name extract"
"$cli_root/usr/bin/framesift-cli" info "$video" >"$tmp/info.txt" || fail "framesift-cli info"
cat "$tmp/info.txt"
grep -Eq "^FrameCount +50$" "$tmp/info.txt" || fail "framesift-cli info does not give the 50 frames"
# What the unpacked tool loads (its dependencies as this system resolves them):
# no Qt, whatever the package's Depends say.
qt=$(ldd "$cli_root/usr/bin/framesift-cli" | grep -i 'libQt' || true)
[ -z "$qt" ] || fail "framesift-cli loads Qt:
$qt"

# The unpacked window program finds its skin, splash and help beside itself: its
# main window opens (a missing file would show a message box instead) and closes.
"${FRAMESIFT_PYTHON:-python3}" - "$root/usr/bin/framesift" "$(dirname "$0")" <<'EOF'
import os, sys
sys.path.insert(0, sys.argv[2])
from xsession import NoXServer, XSession
try:
    s = XSession(os.environ.get("FRAMESIFT_PACKAGE_TEST_DISPLAY"))
except NoXServer as e:
    print(f"the unpacked window program not started: no X server ({e})")
    sys.exit(0)
with s:
    main = s.start(sys.argv[1])
    s.activate(main)
    s.key("alt+F4")
    if s.wait_exit() != 0:
        sys.exit("FAIL: the unpacked window program ended with an error:\n" + s.program_output())
print("the unpacked window program opened its main window and closed")
EOF

# apt would install them here: their dependencies resolve against this system (a
# simulation, which changes nothing and needs no root).
apt-get install --simulate "$cli_deb" "$window_deb" >"$tmp/apt" 2>&1 ||
  { cat "$tmp/apt" >&2; fail "apt-get cannot install the packages"; }
for p in framesift-cli framesift; do
  grep -q "^Inst $p " "$tmp/apt" || { cat "$tmp/apt" >&2; fail "apt-get would not install $p"; }
done
others=$(grep '^Inst ' "$tmp/apt" | grep -Ev '^Inst framesift(-cli)? ' || true)
if [ -n "$others" ]; then echo "apt-get would install besides: $others"; else echo "apt-get would install them with what is here"; fi
