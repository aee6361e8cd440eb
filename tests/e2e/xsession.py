"""Drives the real Framesift program on an X server of its own, as a user does:
Xvfb with openbox as the window manager, a fresh home folder (so a fresh settings
store), the mouse and keyboard through xdotool, screenshots through ImageMagick.

Every wait polls with a limit; nothing relies on a fixed pause alone.
"""

import os
import random
import shutil
import signal
import subprocess
import tempfile
import time


class NoXServer(Exception):
    """Xvfb is missing or would not start: the caller skips rather than fails."""


class DriveError(AssertionError):
    pass


def px(twips):
    """The windows are laid out in twips; fifteen make a pixel, rounded as the program does."""
    return (twips + 7) // 15


# Where the main window's controls sit, in twips: (parent's left, top) + (left, top,
# width, height) inside it, as the window lays them out. The clicks aim at the centres.
_FRAME_INPUT = (210, 150)
_FRAME_VIEW = (240, 1650)
MAIN_CONTROLS = {
    "browse_video": (_FRAME_INPUT, (4650, 240, 1335, 410)),
    "preview_type": (_FRAME_VIEW, (1560, 240, 1485, 315)),
    "format_list": (_FRAME_VIEW, (4440, 240, 1455, 315)),
    "browse_folder": (_FRAME_VIEW, (4695, 4560, 1335, 410)),
    "extract_all": (_FRAME_VIEW, (3420, 5895, 1455, 435)),
    "save_as": (_FRAME_VIEW, (1185, 5865, 2025, 435)),
    "video_info": (_FRAME_VIEW, (2355, 6375, 1695, 435)),
    "play": (_FRAME_VIEW, (480, 5175, 1455, 435)),
    "stop": (_FRAME_VIEW, (4155, 5175, 1815, 435)),
    "preview": (_FRAME_VIEW, (60, 795, 5985, 2460)),
    "slider": (_FRAME_VIEW, (105, 3600, 5895, 330)),
}
# The skin's clickable "about" element in the status bar, in pixels.
ABOUT_ELEMENT = (306, 565, 68, 18)


def control_rect(name):
    """(x, y, w, h) of a main window control in pixels, relative to the window."""
    (pl, pt), (l, t, w, h) = MAIN_CONTROLS[name]
    return px(pl) + px(l), px(pt) + px(t), px(w), px(h)


def poll(what, check, timeout=20.0, interval=0.1, alive=None):
    """Calls check() until it returns something true, at most `timeout` seconds;
    `alive` (a Popen) ends the wait early if that process exits."""
    end = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if alive is not None and alive.poll() is not None:
            raise DriveError(f"{what}: the program ended (status {alive.returncode})")
        if time.monotonic() > end:
            raise DriveError(f"{what}: not within {timeout:.0f} s")
        time.sleep(interval)


class XSession:
    """An X server with a window manager, and a home folder of its own."""

    def __init__(self, display=None, size="1280x1024x24", home=None):
        """`home`: a folder to make and use as the home folder (removed at the end),
        for a short path in screenshots; by default one inside a temporary folder."""
        self.tmp = tempfile.mkdtemp(prefix="framesift-x-")
        self.own_home = home
        self.home = home or os.path.join(self.tmp, "home")
        self.runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)
        self.procs = []
        self.program = None
        self._start_x(display, size)

    # ---- the server and the window manager ----

    def _start_x(self, display, size):
        if not shutil.which("Xvfb"):
            self.close()
            raise NoXServer("Xvfb is not installed")
        # Now and then, while other X servers start beside it on a busy machine,
        # the server answers once and then turns openbox away, and a server started
        # again on the same display number can do the same: the whole session is
        # started again after a moment, on a display number of its own choosing
        # unless the caller named one.
        for attempt in range(3):
            number = display if display or attempt == 0 else self._unused_display()
            try:
                self._start_x_once(number, size)
                return
            except (DriveError, NoXServer) as e:
                if attempt == 2 or (display and isinstance(e, NoXServer)):
                    self.close()
                    raise
                print(f"X session on {getattr(self, 'display', '?')} failed, starting another: {e}", flush=True)
                self._stop_procs()
                time.sleep(1.0 + attempt)

    @staticmethod
    def _unused_display():
        """A display number no server holds: neither its lock file nor its socket exists."""
        for _ in range(100):
            n = random.randrange(100, 1000)
            if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"):
                return str(n)
        raise NoXServer("no free display number")

    def _start_x_once(self, display, size):
        """Starts Xvfb and openbox; raises NoXServer or DriveError, leaving what it
        started in self.procs for the caller to stop."""
        if display and os.path.exists(f"/tmp/.X{display}-lock"):
            raise NoXServer(f"display :{display} is in use")
        log = open(os.path.join(self.tmp, "xvfb.log"), "ab")
        args = ["Xvfb"]
        if display:
            args.append(f":{display}")
        r, w = os.pipe()
        if not display:
            args += ["-displayfd", str(w)]
        args += ["-screen", "0", size, "-nolisten", "tcp"]
        xvfb = subprocess.Popen(args, stdout=log, stderr=log, pass_fds=(w,))
        os.close(w)
        self.procs.append(xvfb)
        if display:
            self.display = f":{display}"
            os.close(r)
        else:
            # Xvfb writes the number it chose once it accepts connections.
            with os.fdopen(r) as f:
                number = f.readline().strip()
            if not number:
                raise NoXServer("Xvfb did not start: " + self._log("xvfb.log"))
            self.display = f":{number}"
        try:
            poll("X server", lambda: self._xdo_ok("getdisplaygeometry"), timeout=10, alive=xvfb)
        except DriveError:
            raise NoXServer("Xvfb did not start: " + self._log("xvfb.log"))
        wm_log = open(os.path.join(self.tmp, "openbox.log"), "ab")
        wm = subprocess.Popen(["openbox"], env=self.env(), stdout=wm_log, stderr=wm_log)
        self.procs.append(wm)
        try:
            poll("openbox", lambda: b"window id" in self._run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]),
                 timeout=10, alive=wm)
        except DriveError as e:
            state = "running" if xvfb.poll() is None else f"ended with status {xvfb.returncode}"
            raise DriveError(f"{e} on {self.display} (X server {state})\n"
                             f"openbox: {self._log('openbox.log')}\nXvfb: {self._log('xvfb.log')}")

    def _stop_procs(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.procs = []

    def _log(self, name):
        try:
            with open(os.path.join(self.tmp, name), errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def env(self, **extra):
        """The environment of a fresh user on this display."""
        env = dict(os.environ)
        for k in list(env):
            if k.startswith(("XDG_", "QT_", "WAYLAND_")):
                del env[k]
        env.update(
            DISPLAY=self.display,
            HOME=self.home,
            XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
            XDG_DATA_HOME=os.path.join(self.home, ".local/share"),
            XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
            XDG_RUNTIME_DIR=self.runtime,
            QT_QPA_PLATFORM="xcb",
            LANG="C.UTF-8",
        )
        env.update(extra)
        return env

    def close(self):
        if self.program and self.program.poll() is None:
            self.program.kill()
            self.program.wait()
        self._stop_procs()
        shutil.rmtree(self.tmp, ignore_errors=True)
        if self.own_home:
            shutil.rmtree(self.own_home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---- xdotool ----

    def _run(self, args, timeout=10):
        try:
            r = subprocess.run(args, env=self.env(), capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return b""
        return r.stdout if r.returncode == 0 else b""

    def _xdo_ok(self, *args):
        try:
            return subprocess.run(["xdotool", *args], env=self.env(), capture_output=True,
                                  timeout=10).returncode == 0
        except (subprocess.TimeoutExpired, FileNotFoundError):
            return False

    def xdo(self, *args):
        r = subprocess.run(["xdotool", *map(str, args)], env=self.env(), capture_output=True, timeout=20)
        if r.returncode != 0:
            raise DriveError(f"xdotool {' '.join(map(str, args))}: {r.stderr.decode(errors='replace')}")
        return r.stdout.decode()

    def windows(self, title):
        """Ids of the visible windows whose title is exactly `title`."""
        out = self._run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"])
        return [int(w) for w in out.split()]

    def wait_window(self, title, exclude=(), timeout=20):
        """Waits for a visible window of that title that is not in `exclude`."""
        def found():
            ids = [w for w in self.windows(title) if w not in exclude]
            return ids[-1] if ids else None
        return poll(f'window "{title}"', found, timeout=timeout, alive=self.program)

    def wait_popup(self, exclude, timeout=20):
        """Waits for a new window of the program that has no title of its own: an
        open list, a menu. `exclude`: the program's windows before it opened."""
        def found():
            out = self._run(["xdotool", "search", "--onlyvisible", "--class", "^framesift$"])
            ids = [int(w) for w in out.split() if int(w) not in exclude]
            return ids[-1] if ids else None
        return poll("an open list", found, timeout=timeout, alive=self.program)

    def program_windows(self):
        out = self._run(["xdotool", "search", "--onlyvisible", "--class", "^framesift$"])
        return {int(w) for w in out.split()}

    def wait_gone(self, wid, timeout=20):
        poll(f"window {wid} to close", lambda: wid not in self._visible_ids(), timeout=timeout,
             alive=self.program)

    def _visible_ids(self):
        out = self._run(["xdotool", "search", "--onlyvisible", "--name", ""])
        return {int(w) for w in out.split()}

    def geometry(self, wid):
        """(x, y, width, height) of a window's client area on the screen. (xdotool's
        getwindowgeometry counts the frame's offset twice under a reparenting window
        manager; xwininfo does not.)"""
        vals = {}
        for line in self._run(["xwininfo", "-id", str(wid)]).decode().splitlines():
            k, _, v = line.strip().partition(":")
            vals[k] = v.strip()
        try:
            return tuple(int(vals[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
        except (KeyError, ValueError):
            raise DriveError(f"no geometry for window {wid}")

    def activate(self, wid):
        """Gives the window the keyboard, as a click on its title bar would."""
        self.xdo("windowactivate", wid)
        poll(f"window {wid} to take the focus",
             lambda: self._run(["xdotool", "getactivewindow"]).strip() == str(wid).encode(), timeout=10)

    def click(self, wid, x, y):
        self.xdo("mousemove", "--window", wid, x, y)
        self.xdo("click", 1)

    def click_rect(self, wid, rect):
        x, y, w, h = rect
        self.click(wid, x + w // 2, y + h // 2)

    def type(self, text):
        self.xdo("type", "--delay", 20, "--", text)

    def key(self, *keys):
        self.xdo("key", "--delay", 50, *keys)

    def screenshot(self, wid, path):
        """The window's contents as a picture file (ImageMagick's import)."""
        subprocess.run(["import", "-window", str(wid), path], env=self.env(), check=True, timeout=20,
                       capture_output=True)

    def screenshot_framed(self, wid, path, margin=(0, 0, 0, 0)):
        """The window with the window manager's frame around it, cut from the screen."""
        x, y, w, h = self.geometry(wid)
        left, top, right, bottom = margin
        subprocess.run(["import", "-window", "root", "-crop",
                        f"{w + left + right}x{h + top + bottom}+{x - left}+{y - top}", "+repage", path],
                       env=self.env(), check=True, timeout=20, capture_output=True)

    def frame_extents(self, wid):
        """(left, right, top, bottom) of the frame the window manager draws around a window."""
        out = self._run(["xprop", "-id", str(wid), "_NET_FRAME_EXTENTS"]).decode()
        if "=" not in out:
            return 0, 0, 0, 0
        return tuple(int(v) for v in out.split("=", 1)[1].split(","))

    # ---- the program ----

    def start(self, program, *args, scale=1):
        """Starts the program and waits for its main window; returns the window's id.
        `scale`: the factor the main window is drawn at (QT_SCALE_FACTOR, when not 1)."""
        if self.program and self.program.poll() is None:
            raise DriveError("the program is running already")
        self.program_log = open(os.path.join(self.tmp, "program.log"), "ab")
        extra = {"QT_SCALE_FACTOR": str(scale)} if scale != 1 else {}
        self.program = subprocess.Popen([program, *args], env=self.env(**extra), stdout=self.program_log,
                                        stderr=self.program_log, cwd=self.home)
        # The splash comes first; the main window is the one of the program's title
        # and its designed size, or at another scale the one of its proportions.
        def main_window():
            for wid in self.windows("Framesift"):
                try:
                    w, h = self.geometry(wid)[2:]
                except DriveError:
                    continue
                if (w, h) == (px(6585), px(8745)) or (scale != 1 and w > px(6585) and abs(w * px(8745) - h * px(6585)) <= 2 * h):
                    return wid
            return None
        return poll("main window", main_window, timeout=30, alive=self.program)

    def wait_exit(self, timeout=20):
        try:
            return self.program.wait(timeout)
        except subprocess.TimeoutExpired:
            raise DriveError(f"the program did not end within {timeout} s")

    def program_output(self):
        return self._log("program.log")
