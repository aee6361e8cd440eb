#!/usr/bin/env bash
# Builds the Debian package from an existing build tree and checks it: its control
# data and contents (dpkg-deb), Debian's policy checker (lintian: errors fail, the
# rest is printed), the menu entry (desktop-file-validate), and the installed
# programs run from where the package puts them. A clean root to install into would
# need a Debian system unpacked from the network, so the package is unpacked with
# dpkg-deb -x instead (the layout is relocatable: the program finds its files beside
# its own executable), and apt-get simulates installing it on this system.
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
debs=("$tmp"/out/framesift_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single framesift_*.deb in $(ls "$tmp/out")"
deb=${debs[0]}
echo "built $(basename "$deb") ($(du -k "$deb" | cut -f1) kB)"

# The control data: the dependencies come from the linked libraries.
dpkg-deb --info "$deb" >"$tmp/info"
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for lib in libavcodec libavformat libswscale libffms2 libqt6widgets6 libqt6gui6 libc6 libwebp7; do
  grep -q "\b$lib" <<<"$depends" || fail "Depends lacks $lib"
done
[ "$(dpkg-deb --field "$deb" Package)" = framesift ] || fail "package name"

# The contents: program and its files together, launchers, menu entry, icon, licence.
dpkg-deb --contents "$deb" >"$tmp/contents"
for f in ./usr/lib/framesift/framesift ./usr/lib/framesift/zel.skn ./usr/lib/framesift/Load.spl \
  ./usr/lib/framesift/framesift_help.html ./usr/lib/framesift/zel_about.png \
  ./usr/bin/framesift-cli ./usr/bin/framesift ./usr/share/applications/framesift.desktop \
  ./usr/share/icons/hicolor/32x32/apps/framesift.png ./usr/share/icons/hicolor/512x512/apps/framesift.png \
  ./usr/share/icons/hicolor/scalable/apps/framesift.svg ./usr/share/metainfo/framesift.metainfo.xml \
  ./usr/share/doc/framesift/copyright ./usr/share/doc/framesift/changelog.gz \
  ./usr/share/doc/framesift/README.md ./usr/share/doc/framesift/cli.md \
  ./usr/share/man/man1/framesift.1.gz ./usr/share/man/man1/framesift-cli.1.gz; do
  grep -q " $f\( ->.*\)\?$" "$tmp/contents" || fail "the package lacks $f"
done
if grep -Ev '^([-d]rw[-x]r-[-x]r-[-x]|lrwxrwxrwx) root/root ' "$tmp/contents"; then
  fail "the files above are not root's or not readable by all"
fi

# Debian's policy checker: errors fail the test; warnings and notes are shown.
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" >"$tmp/lintian" 2>&1 || true
  if [ -s "$tmp/lintian" ]; then
    echo "lintian says:"
    sed 's/^/  /' "$tmp/lintian"
  else
    echo "lintian: no findings"
  fi
  if grep -q '^E:' "$tmp/lintian"; then fail "lintian errors"; fi
else
  fail "lintian is not installed (scripts/install-deps.sh --test installs it)"
fi

# Unpacked where it will not be found otherwise, run from there.
root=$tmp/root
dpkg-deb -x "$deb" "$root"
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
# The manual pages fit a terminal of 80 columns.
for page in framesift framesift-cli; do
  wide=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz" 2>/dev/null | awk 'length($0) > 80' || true)
  [ -z "$wide" ] || fail "lines of man $page wider than 80 columns:
$wide"
done
[ "$(readlink -f "$root/usr/bin/framesift")" = "$root/usr/lib/framesift/framesift" ] ||
  fail "the launcher does not lead to the program: $(readlink "$root/usr/bin/framesift")"
"$root/usr/bin/framesift-cli" --help >"$tmp/help" || fail "framesift-cli --help"
grep -q "extract" "$tmp/help" || fail "framesift-cli --help does not name extract"
"$root/usr/bin/framesift-cli" info "$video" >"$tmp/info.txt" || fail "framesift-cli info"
cat "$tmp/info.txt"
grep -Eq "^FrameCount +50$" "$tmp/info.txt" || fail "framesift-cli info does not give the 50 frames"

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

# apt would install it here: its dependencies resolve against this system (a
# simulation, which changes nothing and needs no root).
apt-get install --simulate "$deb" >"$tmp/apt" 2>&1 || { cat "$tmp/apt" >&2; fail "apt-get cannot install the package"; }
grep -q '^Inst framesift ' "$tmp/apt" || { cat "$tmp/apt" >&2; fail "apt-get would not install framesift"; }
others=$(grep '^Inst ' "$tmp/apt" | grep -v '^Inst framesift ' || true)
if [ -n "$others" ]; then echo "apt-get would install besides: $others"; else echo "apt-get would install it with what is here"; fi
