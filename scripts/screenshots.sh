#!/usr/bin/env bash
# Takes the screenshots in docs/ of each window, as a user sees them: the main
# window with a video open, the main window during "Extract all frames", the video
# information window and the About window; and the main window at 100 % and 200 %
# on a 1920x1080 screen. Runs the built program on an X server of
# its own (Xvfb with openbox; the same driver as the end-to-end test) with a fresh
# home folder, and a demonstration video made by ffmpeg.
# usage: scripts/screenshots.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, docs)
# SCREENSHOT_DISPLAY=N uses display :N instead of a free one Xvfb picks.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(readlink -f "${1:-build}")
out=$(readlink -f "${2:-docs}")
[ -x "$build/app/framesift" ] || { echo "build the program first: cmake --build $build" >&2; exit 1; }
mkdir -p "$out"
exec python3 - "$build/app/framesift" "$out" <<'EOF'
import os
import subprocess
import sys

sys.path.insert(0, "tests/e2e")
from xsession import ABOUT_ELEMENT, XSession, control_rect, poll

framesift, out = sys.argv[1:]

# A short home folder, so that the paths in the boxes show whole.
home = "/tmp/user" if not os.path.exists("/tmp/user") else None
with XSession(os.environ.get("SCREENSHOT_DISPLAY"), home=home) as s:
    videos = os.path.join(s.home, "Videos")
    pictures = os.path.join(s.home, "Pictures")
    os.makedirs(videos)
    os.makedirs(pictures)
    video = os.path.join(videos, "mandelbrot.mp4")
    # Long enough to show the extraction under way: 500 frames of 720p.
    # A sound track too, so that the information window has both halves filled.
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                    "mandelbrot=size=1280x720:rate=25,trim=duration=20", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=48000:duration=20", "-c:v", "libx264",
                    "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video],
                   check=True)

    def shot(wid, name):
        left, right, top, bottom = s.frame_extents(wid)
        path = os.path.join(out, name)
        s.screenshot_framed(wid, path, (left, top, right, bottom))
        # Fewer colours, the same look: a small file for the repository.
        subprocess.run(["convert", path, "-strip", "-colors", "256", "PNG8:" + path], check=True)
        print("wrote", path)

    main = s.start(framesift)
    s.click_rect(main, control_rect("browse_video"))
    dialog = s.wait_window("Open Video File")
    s.activate(dialog)
    s.type(video)
    s.key("Return")
    s.wait_gone(dialog)
    # Some way into the video: a click on the slider's groove pages it on.
    x, y, w, h = control_rect("slider")
    for _ in range(3):
        s.click(main, x + w * 2 // 3, y + h // 2)
    s.xdo("mousemove", "--window", main, 5, 5)
    s.xdo("sleep", 1)
    shot(main, "main-window.png")

    # Into the Pictures folder the store suggests at first.
    s.click_rect(main, control_rect("format_list"))
    s.type("JPEG")
    s.key("Return")
    s.click_rect(main, control_rect("extract_all"))
    folder = os.path.join(pictures, "mandelbrot")
    poll("the extraction under way",
         lambda: os.path.isdir(folder) and len(os.listdir(folder)) > 120, timeout=60, interval=0.05)
    shot(main, "main-window-extracting.png")
    poll("the extraction's end", lambda: len(os.listdir(folder)) >= 500, timeout=120)

    s.click_rect(main, control_rect("video_info"))
    info = s.wait_window("video information")
    s.xdo("sleep", 0.5)
    shot(info, "video-information-window.png")
    s.activate(info)
    s.key("alt+F4")
    s.wait_gone(info)

    s.click_rect(main, ABOUT_ELEMENT)
    about = s.wait_window("About")
    s.xdo("sleep", 0.5)
    shot(about, "about-window.png")
    s.activate(about)
    s.key("Return")
    s.wait_gone(about)

    s.activate(main)
    s.key("alt+F4")
    s.wait_exit()

# The main window on a 1920x1080 screen at 100 % and at 200 %, where it is drawn at
# the largest scale that fits the screen.
with XSession(size="1920x1080x24", home="/tmp/user" if not os.path.exists("/tmp/user") else None) as s:
    for scale, name in ((1, "window-1x.png"), (2, "window-2x.png")):
        main = s.start(framesift, scale=scale)
        s.xdo("mousemove", 0, 0)
        s.xdo("sleep", 0.5)
        left, right, top, bottom = s.frame_extents(main)
        path = os.path.join(out, name)
        s.screenshot_framed(main, path, (left, top, right, bottom))
        subprocess.run(["convert", path, "-strip", "-colors", "64", "PNG8:" + path], check=True)
        print("wrote", path)
        s.activate(main)
        s.key("alt+F4")
        s.wait_exit()
EOF
