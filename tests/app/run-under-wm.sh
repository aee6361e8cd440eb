#!/bin/sh
# Runs a test program on the X display of xvfb-run with a window manager (openbox),
# as a desktop has one: usage: xvfb-run -a sh run-under-wm.sh PROGRAM [ARGS...]
openbox >/dev/null 2>&1 &
wm=$!
# Wait until the window manager has taken the display (at most 10 s).
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  i=$((i + 1))
  if [ "$i" -gt 100 ]; then echo "openbox did not start" >&2; kill "$wm"; exit 1; fi
  sleep 0.1
done
QT_QPA_PLATFORM=xcb "$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $status
