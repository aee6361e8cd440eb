#!/usr/bin/env python3
"""The window program end to end, as a user works it: on an X server with a window
manager and a fresh home folder, open a video through the open dialog, choose PNG
and an output folder through the folder picker, extract every frame, answer the
overwrite question both ways, save the frame on screen through the Save dialog in
each of its types, extract a video with damaged pictures and a file without
pictures and answer what they tell, click away while a long extraction runs,
stop another with Esc (the question box centred on the window and wide enough
for its caption), close the window; then check the pictures against ffmpeg's decoding and the
command-line tool's, and that the choices are stored and come back on the next
start, where Tab walks the controls in the order they lie on the screen (the
skin's focus border shows which has the focus). Last, on a 1920x1080 screen of
its own at 200 %, the window with its frame lies inside the screen. Every dialog
and message box is the real one, answered with the mouse and keyboard.

The media folder beside VIDEO also gives prores_damaged.mov (frame 7 damaged)
and audio.wav.

usage: window_e2e.py FRAMESIFT FRAMESIFT_CLI VIDEO
Exits 77 (skipped) only when no X server can be started. FRAMESIFT_E2E_DISPLAY
picks the display number; by default Xvfb takes a free one.
"""

import json
import os
import subprocess
import sys
import tempfile
import time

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


def button_look(s, main, name="video_info"):
    """The pixels of a button of the main window as the screen shows it now, the
    pointer away from it (a button under the pointer looks lit)."""
    s.xdo("mousemove", 0, 0)
    x, y, w, h = control_rect(name)
    shot = os.path.join(s.tmp, "button.png")
    s.screenshot(main, shot)
    with Image.open(shot) as im:
        return im.convert("RGB").crop((x, y, x + w, y + h)).tobytes()


# The skin draws the control with the keyboard focus with an amber border.
FOCUS_AMBER = (0xE8, 0xA3, 0x3D)
# The controls of the window that the driver knows, in the order they lie on the
# screen: rows from the top, each from the left.
SCREEN_ORDER = ["browse_video", "preview_type", "format_list", "slider", "browse_folder", "play", "stop",
                "save_as", "extract_all", "video_info"]


def focused_control(s, main):
    """The known control that the screen shows with the focus border, or None."""
    shot = os.path.join(s.tmp, "focus.png")
    s.screenshot(main, shot)
    # The picture in the preview may hold the amber too; it never has the focus.
    px_, py_, pw, ph = control_rect("preview")
    with Image.open(shot) as im:
        rgb = im.convert("RGB")
        width, height = rgb.size
        data = rgb.load()
        amber = [(x, y) for y in range(height) for x in range(width)
                 if not (px_ <= x < px_ + pw and py_ <= y < py_ + ph)
                 and sum(abs(c - a) for c, a in zip(data[x, y], FOCUS_AMBER)) < 60]
    if len(amber) < 8:
        return None
    cx = (min(x for x, _ in amber) + max(x for x, _ in amber)) // 2
    cy = (min(y for _, y in amber) + max(y for _, y in amber)) // 2
    for name in SCREEN_ORDER:
        x, y, w, h = control_rect(name)
        if x <= cx < x + w and y <= cy < y + h:
            return name
    return None


def tab_walk(s, main):
    """Tab goes round the controls in the order they lie on the screen, as the
    focus border shows it moving."""
    s.activate(main)
    s.xdo("mousemove", 0, 0)
    seen = []
    for _ in range(2 * 16):
        s.key("Tab")
        name = focused_control(s, main)
        if name and (not seen or seen[-1] != name):
            seen.append(name)
    # Once round from the first known control on: the known controls in screen order.
    if "browse_video" not in seen:
        raise DriveError(f"Tab never reached the video's Browse button: {seen}")
    start = seen.index("browse_video")
    walked = seen[start:start + len(SCREEN_ORDER)]
    if walked != SCREEN_ORDER:
        raise DriveError(f"Tab walked {walked}, not {SCREEN_ORDER}")
    print("Tab walks the controls in screen order")


def wait_extraction(s, main, folder, n, timeout=60):
    """Waits until all pictures are there and no temporary file is left, then
    until the window takes input again: input made while it is busy is dropped.
    The " video information" button, greyed meanwhile, then looks as it did when
    the window was idle (s.idle_look)."""
    expected = {f"Frame{i}.png" for i in range(1, n + 1)}
    try:
        poll("the extracted pictures", lambda: set(pictures(folder)) == expected, timeout=timeout,
             alive=s.program)
    except DriveError as e:
        found = {d: pictures(os.path.join(os.path.dirname(folder), d))[:8]
                 for d in pictures(os.path.dirname(folder))}
        raise DriveError(f"{e}; the output folder holds {found or 'nothing'}")
    poll("the window to take input again after the extraction", lambda: button_look(s, main) == s.idle_look,
         timeout=30, alive=s.program)


def open_file(s, main, path):
    """Opens a file through the open dialog, without waiting for a picture."""
    s.click_rect(main, control_rect("browse_video"))
    dialog = s.wait_window("Open Video File")
    s.activate(dialog)
    s.type(path)
    s.key("Return")
    s.wait_gone(dialog)


def cancel_dialogs(s, main):
    """Escape closes the open dialog, the folder picker and the Save dialog, and
    nothing follows: no box, no file."""
    before = set(os.listdir(s.home))
    for button, title in (("browse_video", "Open Video File"), ("browse_folder", "Select a folder"),
                          ("save_as", "Save Picture To File")):
        s.click_rect(main, control_rect(button))
        dialog = s.wait_window(title)
        s.activate(dialog)
        s.key("Escape")
        s.wait_gone(dialog)
    # The window answers the next click: had a box come up, the information
    # window could not open over it.
    info = open_info(s, main)
    s.activate(info)
    s.key("Escape")
    s.wait_gone(info)
    if set(os.listdir(s.home)) != before:
        raise DriveError(f"a cancelled dialog left {set(os.listdir(s.home)) - before}")


def open_info(s, main):
    """Clicks " video information" and returns its window; fails if a message box
    of the program is up instead (it would hold the click)."""
    s.click_rect(main, control_rect("video_info"))

    def shown():
        boxes = [w for w in s.windows("Framesift") if w != main]
        if boxes:
            shot = os.path.join(s.tmp, "box.png")
            s.screenshot(boxes[-1], shot)
            raise DriveError(f"a message box is up where none was due (see {shot})")
        ids = s.windows("video information")
        return ids[-1] if ids else None
    return poll("the video information window", shown, timeout=20, alive=s.program)


# The Save dialog's types in its order: a name, and what two readers that share
# no code with the program say of the file: PIL's format name and words of `file`.
SAVE_TYPES = [
    ("BMP", "BMP", "PC bitmap"),
    ("JPEG", "JPEG", "JPEG image data"),
    ("GIF", "GIF", "GIF image data"),
    ("TIFF", "TIFF", "TIFF image data"),
    ("PCX", "PCX", "PCX"),
    ("WMF", "WMF", "Windows metafile"),
    ("EMF", "WMF", "Windows Enhanced Metafile"),
    ("TGA", "TGA", "Targa image data"),
    ("PNG", "PNG", "PNG image data"),
    ("RAS", "SUN", "Sun raster image data"),
    ("JPEG2000", "JPEG2000", "JPEG 2000"),
]


def save_frame_as(s, main, number, path):
    """Save Frame To File: type `number` (from 1; None keeps the type offered)
    picked in the type list (one Tab from the name box) with the arrow keys, then
    the name typed over the suggestion."""
    s.click_rect(main, control_rect("save_as"))
    dialog = s.wait_window("Save Picture To File")
    s.activate(dialog)
    if number:
        s.key("Tab", "Home", *["Down"] * (number - 1), "shift+Tab")
    s.key("ctrl+a")
    s.type(path)
    s.key("Return")
    s.wait_gone(dialog)
    poll(f"{path} written", lambda: os.path.isfile(path), timeout=20, alive=s.program)


def picture_type(path):
    """What PIL and `file` make of a picture: (PIL's format or None, file's words)."""
    try:
        with Image.open(path) as im:
            pil = im.format
    except Exception:  # PIL cannot read it: the words of `file` decide alone
        pil = None
    words = subprocess.run(["file", "-b", path], capture_output=True, text=True).stdout.strip()
    return pil, words


def save_as_every_type(s, main, work):
    """Each of the eleven types once, most with a name whose extension names
    another type; each file read back by independent readers. The next dialog
    offers the type chosen last: a save without choosing writes that type."""
    folder = os.path.join(work, "saved")
    os.makedirs(folder)
    misnamed = [".png", ".bmp", ".png", ".jpg", "", ".tif", ".png", ".gif", ".bmp", ".png", ".png"]
    order = [9, 1, 4, 11, 2, 3, 5, 6, 7, 8, 10]
    saves = []
    for i, number in enumerate(order):
        path = os.path.join(folder, f"{i + 1}-type{number}{misnamed[number - 1]}")
        save_frame_as(s, main, number, path)
        saves.append((path, number))
    # No choice made: the type left by the last save (RAS).
    path = os.path.join(folder, "again.png")
    save_frame_as(s, main, None, path)
    saves.append((path, order[-1]))

    for path, number in saves:
        name, pil_format, file_words = SAVE_TYPES[number - 1]
        pil, words = picture_type(path)
        if file_words.lower() not in words.lower() or (pil is not None and pil != pil_format):
            raise DriveError(f"{os.path.basename(path)}: saved as type {number} ({name}), but PIL reads "
                             f"{pil} and file says \"{words}\"")
    print(f"saved the frame through the Save dialog in all {len(SAVE_TYPES)} types")


def damaged_and_empty(s, main, media, out):
    """A video with a damaged picture: every other frame written, then one box
    (OK) names the missing frame. A file of sound only: a box (OK) says there is
    nothing to extract, and nothing is written."""
    damaged = os.path.join(media, "prores_damaged.mov")
    open_video(s, main, damaged)
    folder = os.path.join(out, "prores_damaged")
    s.click_rect(main, control_rect("extract_all"))
    box = s.wait_window("Framesift", exclude={main}, timeout=60)
    expected = {f"Frame{i}.png" for i in range(1, 26) if i != 7}
    if set(pictures(folder)) != expected:
        raise DriveError(f"{folder} holds {pictures(folder)} when the box came")
    s.activate(box)
    s.key("Return")  # OK
    s.wait_gone(box)

    sound = os.path.join(media, "audio.wav")
    open_file(s, main, sound)
    s.click_rect(main, control_rect("extract_all"))
    answer_box(s, main, "Return")
    if os.path.exists(os.path.join(out, "audio")):
        raise DriveError("a folder was made for a file without pictures")
    print("damaged pictures and a file without pictures were told, each in one box")


def long_video(work):
    """A video whose extraction takes seconds: 720p, 250 frames, its colours
    turning all the time, so that any other frame looks unlike the first."""
    path = os.path.join(work, "long.mkv")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                    "testsrc2=size=1280x720:rate=25:duration=10,hue=H=2*PI*t/10", "-c:v", "libx264",
                    "-preset", "ultrafast", "-g", "250", path], check=True)
    return path, 250


def preview_picture(s, main):
    """The preview's picture as the screen shows it now."""
    x, y, w, h = control_rect("preview")
    shot = os.path.join(s.tmp, "preview-now.png")
    s.screenshot(main, shot)
    with Image.open(shot) as im:
        return im.convert("RGB").crop((x + 4, y + 4, x + w - 4, y + h - 4))


def clicks_while_busy(s, main, work, out):
    """Clicks on the greyed "play", on "Extract all frames" again and on the slider
    while an extraction runs are dropped: once it ends, no playback runs, no
    overwrite question comes, the first frame stays on screen."""
    video, n = long_video(work)
    open_video(s, main, video)
    first = preview_picture(s, main)
    folder = os.path.join(out, "long")
    s.click_rect(main, control_rect("extract_all"))
    frames = lambda: [p for p in pictures(folder) if p.startswith("Frame") and p.endswith(".png")]  # noqa: E731
    poll("the long extraction to start", lambda: len(frames()) >= 2, timeout=60, alive=s.program)
    for control in ("play", "extract_all", "slider"):
        s.click_rect(main, control_rect(control))
    if len(frames()) >= n:
        raise DriveError("the long extraction ended before the clicks were made")
    wait_extraction(s, main, folder, n, timeout=180)
    info = open_info(s, main)
    s.activate(info)
    s.key("Escape")
    s.wait_gone(info)
    # The first frame again, drawn anew: close to the picture taken before, where
    # a frame a second later differs by tens in every colour.
    try:
        poll("the first frame to stay on screen",
             lambda: mean_diff(preview_picture(s, main).tobytes(), first.tobytes()) < 3, timeout=10,
             alive=s.program)
    except DriveError:
        first.save(os.path.abspath("window_e2e-first-frame.png"))
        preview_picture(s, main).save(os.path.abspath("window_e2e-after-extraction.png"))
        raise
    print("clicks made during an extraction were dropped")


def stopped_by_escape(s, main, out, n):
    """Esc during a long extraction asks whether to stop; the real box, centred on
    the window and wide enough for its caption, is answered with Return ("Yes", its
    default). The extraction stops: the pictures written are whole and numbered
    from the first, nothing half-written is left, and the buttons are back."""
    folder = os.path.join(out, "long")
    for name in pictures(folder):
        os.remove(os.path.join(folder, name))
    os.rmdir(folder)
    s.click_rect(main, control_rect("extract_all"))
    frames = lambda: [p for p in pictures(folder) if p.startswith("Frame") and p.endswith(".png")]  # noqa: E731
    poll("the long extraction to start", lambda: len(frames()) >= 2, timeout=60, alive=s.program)
    s.activate(main)  # the window answers the window manager while it is busy
    s.key("Escape")
    box = s.wait_window("Framesift", exclude={main})
    bx, by, bw, bh = s.geometry(box)
    mx, my, mw, mh = s.geometry(main)
    if abs((bx + bw / 2) - (mx + mw / 2)) > 4 or abs((by + bh / 2) - (my + mh / 2)) > 40:
        raise DriveError(f"the box at {bx},{by} {bw}x{bh} is not centred on the window at {mx},{my} {mw}x{mh}")
    if bw < 220:
        raise DriveError(f"the box is {bw} pixels wide: too narrow for its caption and the frame's buttons")
    s.activate(box)
    s.key("Return")
    s.wait_gone(box)
    poll("the window to take input again after the stop", lambda: button_look(s, main) == s.idle_look,
         timeout=60, alive=s.program)
    written = pictures(folder)
    count = len(written)
    if not 2 <= count < n or written != sorted(f"Frame{i}.png" for i in range(1, count + 1)):
        raise DriveError(f"after the stop the folder holds {written[:5]}... ({count} files of {n} frames)")
    for name in written:
        with Image.open(os.path.join(folder, name)) as im:
            im.load()  # a cut picture fails here
    print(f"Esc stopped the extraction after {count} of {n} frames, every picture whole")


def long_transport_stream(work):
    """A film whose frame table must be read from the whole file: an MPEG transport
    stream (no tables of its own) of 600,000 small frames, a clip joined to itself
    by stream copy. Dated an hour back, so that the table of a finished opening is
    kept in the cache, which tells the test that the opening has ended."""
    clip = os.path.join(work, "clip.ts")
    path = os.path.join(work, "long-film.ts")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                    "testsrc2=size=96x64:rate=100:duration=10", "-c:v", "libx264", "-preset", "ultrafast",
                    "-g", "200", "-f", "mpegts", clip], check=True)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-stream_loop", "599", "-i", clip, "-c", "copy",
                    "-f", "mpegts", path], check=True)
    os.remove(clip)
    hour_ago = time.time() - 3600
    os.utime(path, (hour_ago, hour_ago))
    return path


def long_opening(s, main, work):
    """Opening a long film whose frame table needs a scan of the whole file: the
    first picture shows before the scan ends, the window answers "   Browse"
    meanwhile (which stops the opening and keeps nothing), and closing the window
    during the scan ends the program at once, the scan left unfinished."""
    film = long_transport_stream(work)
    cache = os.path.join(s.home, ".cache", "framesift")
    entries = lambda: {e for e in (os.listdir(cache) if os.path.isdir(cache) else []) if not e.startswith(".")}  # noqa: E731
    before = entries()
    kept = lambda: entries() - before  # noqa: E731

    open_video(s, main, film)
    if kept():
        raise DriveError("the long film's first picture came only once its whole table was made")
    s.click_rect(main, control_rect("browse_video"))
    dialog = s.wait_window("Open Video File", timeout=10)
    if kept():
        raise DriveError("the open dialog came only once the long film's table was made")
    s.activate(dialog)
    s.key("Escape")
    s.wait_gone(dialog)
    print("the long film's first picture showed and the window answered while its table was made")

    open_video(s, main, film)
    s.activate(main)
    s.key("alt+F4")
    status = s.wait_exit(timeout=15)
    if status != 0:
        raise DriveError(f"closed during the long opening, the program ended with status {status}:\n"
                         f"{s.program_output()}")
    if kept():
        raise DriveError("the program ended only once the long film's table was made")
    print("closing the window during the long opening ended the program at once")


def scaled_window(framesift):
    """At 200 % on a 1920x1080 screen the window with its frame lies inside the
    screen, so its title bar and every control can be reached."""
    with XSession(size="1920x1080x24") as s:
        main = s.start(framesift, scale=2)
        x, y, w, h = s.geometry(main)
        left, right, top, bottom = s.frame_extents(main)
        if x - left < 0 or y - top < 0 or x + w + right > 1920 or y + h + bottom > 1080:
            raise DriveError(f"at 200 % the window ({w}x{h} at {x},{y}, frame {left},{right},{top},{bottom}) "
                             "leaves the 1920x1080 screen")
        if w <= 439:
            raise DriveError(f"at 200 % the window is drawn at {w} pixels wide, no larger than at 100 %")
        close_window(s, main)
        print(f"at 200 % on 1920x1080 the window is {w}x{h} at {x},{y}, inside the screen")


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
            drive(s, framesift, cli, video, work)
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
    # A screen of its own, once the first session is over.
    scaled_window(framesift)
    return 0


def drive(s, framesift, cli, video, work):
    media = os.path.dirname(video)
    out = os.path.join(s.home, "output")
    os.makedirs(out)
    stem = os.path.splitext(os.path.basename(video))[0]
    folder = os.path.join(out, stem)
    _, reference = ffmpeg_frames(video)
    n = len(reference)

    # First start: a fresh store, so the program's defaults.
    main = s.start(framesift)
    open_video(s, main, video)
    s.idle_look = button_look(s, main)
    choose_format(s, main, "PNG")
    choose_folder(s, main, out)
    s.click_rect(main, control_rect("extract_all"))
    wait_extraction(s, main, folder, n)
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
    wait_extraction(s, main, folder, n)

    save_as_every_type(s, main, work)
    cancel_dialogs(s, main)
    damaged_and_empty(s, main, media, out)
    clicks_while_busy(s, main, work, out)
    stopped_by_escape(s, main, out, 250)
    long_opening(s, main, work)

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
    tab_walk(s, main)
    s.click_rect(main, control_rect("extract_all"))
    wait_extraction(s, main, folder, n)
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
