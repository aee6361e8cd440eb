#!/usr/bin/env python3
"""The window program end to end, as a user works it: on an X server with a window
manager and a fresh home folder, open a video through the open dialog, choose PNG
and an output folder through the folder picker, extract every frame, answer the
overwrite question both ways, close the window; then check the pictures against
ffmpeg's decoding and the command-line tool's, and that the choices are stored and
come back on the next start.

usage: window_e2e.py FRAMESIFT FRAMESIFT_CLI VIDEO
Exits 77 (skipped) only when no X server can be started. FRAMESIFT_E2E_DISPLAY
picks the display number; by default Xvfb takes a free one.
"""

import json
import os
import subprocess
import sys
import tempfile

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import DriveError, NoXServer, XSession, control_rect, poll  # noqa: E402

SKIP = 77


def ffmpeg_frames(video):
    """Every frame of the video as RGB bytes, converted by ffmpeg's accurate scaler."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "csv=p=0", video],
                           capture_output=True, text=True, check=True).stdout.strip()
    w, h = map(int, probe.split(","))
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", video, "-map", "0:v:0", "-fps_mode",
                          "passthrough", "-vf",
                          "scale=in_color_matrix=bt601:in_range=tv:flags=bicubic+accurate_rnd+full_chroma_int,"
                          "format=rgb24", "-f", "rawvideo", "-"], capture_output=True, check=True).stdout
    size = w * h * 3
    return (w, h), [raw[i:i + size] for i in range(0, len(raw), size)]


def mean_diff(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


def pictures(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def check_pictures(folder, video, cli, work):
    """Frame1.png to FrameN.png, nothing else, each the right frame in the right colours."""
    (w, h), reference = ffmpeg_frames(video)
    n = len(reference)
    expected = sorted(f"Frame{i}.png" for i in range(1, n + 1))
    found = pictures(folder)
    if found != expected:
        raise DriveError(f"{folder} holds {found}, expected Frame1.png to Frame{n}.png")

    # The command-line tool shares the engine and the writer: the same pixels.
    cli_out = os.path.join(work, "cli")
    subprocess.run([cli, "extract", video, "-o", cli_out, "-f", "png", "--quiet"], check=True)
    cli_folder = os.path.join(cli_out, os.path.splitext(os.path.basename(video))[0])

    for i in range(1, n + 1):
        name = f"Frame{i}.png"
        with Image.open(os.path.join(folder, name)) as im:
            if im.format != "PNG" or im.size != (w, h):
                raise DriveError(f"{name}: {im.format} {im.size}, expected PNG {(w, h)}")
            pixels = im.convert("RGB").tobytes()
        with Image.open(os.path.join(cli_folder, name)) as im:
            if im.convert("RGB").tobytes() != pixels:
                raise DriveError(f"{name} differs from the command-line tool's picture")
        # Close to ffmpeg's conversion of the same frame, and closer to it than to
        # its neighbours: the frames are in order, none missed or doubled.
        own = mean_diff(pixels, reference[i - 1])
        if own > 2.0:
            raise DriveError(f"{name}: mean difference {own:.2f} from ffmpeg's frame {i}")
        for j in (i - 1, i + 1):
            if 1 <= j <= n and mean_diff(pixels, reference[j - 1]) <= own:
                raise DriveError(f"{name} looks like frame {j} rather than frame {i}")
    return n


def stored_settings(session):
    path = os.path.join(session.home, ".config", "framesift", "local_machine.json")
    with open(path) as f:
        data = json.load(f)
    # The store nests keys; find the values that hold the window's choices.
    found = {}

    def walk(node):
        for name, value in node.get("values", {}).items():
            found[name.lower()] = value
        for sub in node.get("keys", {}).values():
            walk(sub)
    walk(data)
    return found


def open_video(s, main, video):
    s.click_rect(main, control_rect("browse_video"))
    dialog = s.wait_window("Open Video File")
    s.activate(dialog)
    # The name box has the focus; a full path there opens that file.
    s.type(video)
    s.key("Return")
    s.wait_gone(dialog)
    wait_preview(s, main)


def wait_preview(s, main):
    """Waits until the preview shows a picture: many colours, not the empty view."""
    x, y, w, h = control_rect("preview")
    shot = os.path.join(s.tmp, "preview.png")

    def colourful():
        s.screenshot(main, shot)
        with Image.open(shot) as im:
            area = im.convert("RGB").crop((x + 4, y + 4, x + w - 4, y + h - 4))
            colours = area.getcolors(1 << 16)  # None: more than that
            return colours is None or len(colours) > 50
    poll("the video's first frame in the preview", colourful, timeout=20, alive=s.program)


def choose_folder(s, main, folder):
    s.click_rect(main, control_rect("browse_folder"))
    dialog = s.wait_window("Select a folder")
    s.activate(dialog)
    s.type(folder)
    s.key("Return")
    s.wait_gone(dialog)


def choose_format(s, main, text):
    # The list opens on a click; typing an entry's first letters picks it.
    before = s.program_windows()
    s.click_rect(main, control_rect("format_list"))
    popup = s.wait_popup(before)
    s.type(text)
    s.key("Return")
    s.wait_gone(popup)


def wait_extraction(s, folder, n):
    """Waits until all pictures are there and no temporary file is left."""
    expected = {f"Frame{i}.png" for i in range(1, n + 1)}
    try:
        poll("the extracted pictures", lambda: set(pictures(folder)) == expected, timeout=60, alive=s.program)
    except DriveError as e:
        found = {d: pictures(os.path.join(os.path.dirname(folder), d))[:8]
                 for d in pictures(os.path.dirname(folder))}
        raise DriveError(f"{e}; the output folder holds {found or 'nothing'}")


def answer_box(s, main, key):
    """Waits for the program's question box (the window's title, a second window)
    and answers it with a key."""
    box = s.wait_window("Framesift", exclude={main})
    s.activate(box)
    s.key(key)
    s.wait_gone(box)


def close_window(s, main):
    s.activate(main)
    s.key("alt+F4")  # the window manager's close
    status = s.wait_exit()
    if status != 0:
        raise DriveError(f"the program ended with status {status}:\n{s.program_output()}")


def run(framesift, cli, video):
    display = os.environ.get("FRAMESIFT_E2E_DISPLAY")
    try:
        s = XSession(display)
    except NoXServer as e:
        print(f"SKIP: no X server could be started ({e})")
        return SKIP
    with s, tempfile.TemporaryDirectory(prefix="framesift-e2e-") as work:
        try:
            return drive(s, framesift, cli, video, work)
        except DriveError:
            # What the screen showed, and what the program said, for the report.
            shot = os.path.abspath("window_e2e-failure.png")
            try:
                s.screenshot("root", shot)
                print(f"the screen at the failure: {shot}", file=sys.stderr)
            except (subprocess.SubprocessError, OSError):
                pass
            print(s.program_output(), file=sys.stderr)
            raise


def drive(s, framesift, cli, video, work):
    out = os.path.join(s.home, "output")
    os.makedirs(out)
    stem = os.path.splitext(os.path.basename(video))[0]
    folder = os.path.join(out, stem)
    _, reference = ffmpeg_frames(video)
    n = len(reference)

    # First start: a fresh store, so the program's defaults.
    main = s.start(framesift)
    open_video(s, main, video)
    choose_format(s, main, "PNG")
    choose_folder(s, main, out)
    s.click_rect(main, control_rect("extract_all"))
    wait_extraction(s, folder, n)
    print(f"extracted {n} frames through the window")

    # Again into the same folder: the program asks first. "No" (the default,
    # taken with Return) leaves the folder as it is; "Yes" writes every frame
    # again. A picture removed meanwhile shows which answer was followed.
    os.remove(os.path.join(folder, "Frame3.png"))
    s.click_rect(main, control_rect("extract_all"))
    answer_box(s, main, "Return")
    s.click_rect(main, control_rect("extract_all"))
    box = s.wait_window("Framesift", exclude={main})
    if "Frame3.png" in pictures(folder):
        raise DriveError('the folder was written after answering "No"')
    s.activate(box)
    s.key("y")  # the "Yes" button's mnemonic
    s.wait_gone(box)
    wait_extraction(s, folder, n)
    close_window(s, main)

    check_pictures(folder, video, cli, work)
    print("pictures match ffmpeg's frames and the command-line tool's")

    stored = stored_settings(s)
    if stored.get("format folder") != "PNG" or stored.get("outpath folder") != out:
        raise DriveError(f"stored settings: {stored}")
    print(f"settings stored: format {stored['format folder']}, folder {stored['outpath folder']}")

    # Second start: the stored format and folder are back. Extracting at once,
    # without choosing either, must give PNG pictures in the same folder.
    for name in pictures(folder):
        os.remove(os.path.join(folder, name))
    os.rmdir(folder)
    main = s.start(framesift)
    open_video(s, main, video)
    s.click_rect(main, control_rect("extract_all"))
    wait_extraction(s, folder, n)
    close_window(s, main)
    print("the next start extracted PNG pictures into the stored folder")

    if stored_settings(s) != stored:
        raise DriveError(f"settings changed by a start without changes: {stored_settings(s)}")
    return 0


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    framesift, cli, video = map(os.path.abspath, sys.argv[1:])
    try:
        return run(framesift, cli, video)
    except DriveError as e:
        print(f"FAIL: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
