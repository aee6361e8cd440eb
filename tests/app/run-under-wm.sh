#!/bin/sh
# Runs a test program on an X display of its own (Xvfb) with a window manager
# (openbox), as a desktop has one: usage: run-under-wm.sh PROGRAM [ARGS...]
# Xvfb picks a free display number itself (-displayfd), so runs side by side never
# share a display.
tmp=$(mktemp -d)
xvfb= wm=
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "$1" >&2
  cat "$tmp/log" >&2
  exit 1
}
# Waits until the command `$1` succeeds, while process $2 lives (at most 10 s).
await() {
  i=0
  until eval "$1"; do
    i=$((i + 1))
    { [ "$i" -gt 100 ] || ! kill -0 "$2" 2>/dev/null; } && return 1
    sleep 0.1
  done
}

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/log" &
xvfb=$!
await '[ -s "$tmp/display" ]' "$xvfb" || fail "Xvfb did not start:"
DISPLAY=:$(cat "$tmp/display")
export DISPLAY

openbox >>"$tmp/log" 2>&1 &
wm=$!
await 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' "$wm" ||
  fail "openbox did not start on $DISPLAY:"

QT_QPA_PLATFORM=xcb "$@"
