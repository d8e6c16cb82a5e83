#!/usr/bin/env python3
"""Whole-program tests of the window: the real program in Xvfb with openbox, its page driven
through WebKitWebDriver, the desktop driven with xdotool. One case per run:
    window_test.py CASE --program PATH --drag-source PATH --testdata DIR --artifacts DIR
Exit 0 passed, 1 failed, 77 skipped."""

import argparse
import base64
import contextlib
import ctypes
import http.server
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

SKIP = 77
PAGE = "app://localhost/"
JPG_OPTIONS = {"format": "jpg", "quality": 80, "anchor": "center", "background": "#ffffff"}


class Skip(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, timeout=15.0, step=0.05):
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


def check_equal(actual, expected, what):
    if actual != expected:
        raise AssertionError(f"{what}: expected {expected!r}, got {actual!r}")


def _die_with_parent():
    # A helper left behind by a failed test would hold CTest's output pipe open.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def spawn(argv, env=None, **kw):
    kw.setdefault("stdout", subprocess.DEVNULL)
    kw.setdefault("stderr", subprocess.DEVNULL)
    return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, preexec_fn=_die_with_parent, **kw)


def session_bus(procs, env):
    """Starts a D-Bus session bus of the test's own and points `env` at it. The program, GTK's
    file chooser and WebKit then never reach the session bus of whoever runs the tests, and
    copies of the program started by one test share a bus, as copies on a desktop do."""
    read, write = os.pipe()
    procs.append(spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={write}"],
                       env=env, pass_fds=(write,)))
    os.close(write)
    with os.fdopen(read) as f:
        address = f.readline().strip()
    if not address:
        raise AssertionError("the session bus did not start")
    env["DBUS_SESSION_BUS_ADDRESS"] = address


class Desktop:
    """Xvfb of a given size with openbox, a session bus of its own and a fresh XDG data home."""

    def __init__(self, width, height, tmp):
        self.procs = []
        for tool in ("Xvfb", "openbox", "xdotool", "xwininfo", "xprop", "WebKitWebDriver", "dbus-daemon"):
            if not shutil.which(tool):
                raise Skip(tool + " is not installed")
        try:
            self._start(width, height, tmp)
        except BaseException:
            self.close()
            raise

    def _start(self, width, height, tmp):
        read, write = os.pipe()
        self.procs.append(spawn(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24",
                                 "-nolisten", "tcp"], pass_fds=(write,)))
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        self.env = dict(os.environ)
        self.env.update(DISPLAY=":" + number, NO_AT_BRIDGE="1", GTK_A11Y="none",
                        XDG_DATA_HOME=os.path.join(tmp, "data"), XDG_CACHE_HOME=os.path.join(tmp, "cache"),
                        XDG_CONFIG_HOME=os.path.join(tmp, "config"), HOME=tmp)
        self.env.pop("WAYLAND_DISPLAY", None)
        session_bus(self.procs, self.env)
        log = os.path.join(tmp, "openbox.log")
        for _ in range(3):
            with open(log, "a") as out:
                wm = spawn(["openbox"], env=self.env, stderr=out)
            self.procs.append(wm)
            end = time.monotonic() + 20
            while wm.poll() is None and time.monotonic() < end:
                if "_NET_SUPPORTING_WM_CHECK" in self.x(["xprop", "-root"]):
                    return
                time.sleep(0.05)
        with open(log) as f:
            raise AssertionError("the window manager did not start: " + f.read()[-2000:])

    def x(self, argv, check=False):
        done = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=30)
        if check and done.returncode != 0:
            raise AssertionError(f"{argv[0]} failed: {done.stderr.strip()}")
        return done.stdout

    def window(self, name):
        return wait_for("window " + name, lambda: (self.x(["xdotool", "search", "--name", "^" + name + "$"]).split()
                                                    or [None])[-1])

    def geometry(self, wid):
        info = {}
        for line in self.x(["xwininfo", "-id", wid]).splitlines():
            key, _, value = line.strip().partition(":")
            info[key] = value.strip()
        return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]), int(info["Width"]),
                int(info["Height"]))

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


class Compositor:
    """A headless Wayland compositor (weston) with a session bus of its own, no X display and a
    fresh XDG data home: GTK can only take the Wayland backend here."""

    def __init__(self, tmp):
        self.procs = []
        for tool in ("weston", "WebKitWebDriver", "dbus-daemon"):
            if not shutil.which(tool):
                raise Skip(tool + " is not installed")
        try:
            self._start(tmp)
        except BaseException:
            self.close()
            raise

    def _start(self, tmp):
        runtime = os.path.join(tmp, "runtime")
        os.mkdir(runtime, 0o700)
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND")}
        self.env.update(XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY="wayland-pictavo", NO_AT_BRIDGE="1",
                        GTK_A11Y="none", XDG_DATA_HOME=os.path.join(tmp, "data"),
                        XDG_CACHE_HOME=os.path.join(tmp, "cache"), XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                        HOME=tmp)
        session_bus(self.procs, self.env)
        log = os.path.join(tmp, "weston.log")
        with open(log, "w") as out:
            weston = spawn(["weston", "--backend=headless-backend.so", "--socket=wayland-pictavo", "--idle-time=0",
                            "--width=1920", "--height=1080"], env=self.env, stderr=out, stdout=out)
        self.procs.append(weston)
        socket_path = os.path.join(runtime, "wayland-pictavo")
        end = time.monotonic() + 20
        while not os.path.exists(socket_path):
            if weston.poll() is not None or time.monotonic() > end:
                with open(log) as f:
                    raise Skip("no Wayland compositor could start: " + f.read()[-1000:].strip())
            time.sleep(0.05)

    def close(self):
        Desktop.close(self)


class Session:
    """One WebDriver session: the driver starts the program (with `args`, in the folder `cwd`)
    and drives its one view."""

    def __init__(self, desktop, program, args=(), cwd=None):
        self.port = free_port()
        self.driver = spawn(["WebKitWebDriver", f"--port={self.port}"], env=desktop.env, cwd=cwd)
        wait_for("the driver", self._ready, timeout=10)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": program,
                                                                              "args": list(args)}}}}
        self.id = self.request("POST", "/session", caps)["sessionId"]
        self.timeouts(page_load=15000)

        wait_for("the page", lambda: self.run("return document.readyState") == "complete")
        # The page sets up its own runtime handlers once it has rendered; let it settle first
        # so that a test's handlers replace the page's, not the other way round.
        wait_for("the page to render", lambda: self.run("return document.getElementById('root')?.childElementCount > 0"))
        self.run_async("requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 200)))")

    def reload(self, script=""):
        """Runs `script`, loads the page again and waits until the new page has rendered. The
        reload is scheduled after the call returns, and calls racing the unload are tried again."""
        self.run(script + ";window.__oldPage = true; setTimeout(() => location.reload(), 0)")

        def rendered():
            try:
                return self.run("return !window.__oldPage && document.readyState === 'complete' && "
                                "document.getElementById('root')?.childElementCount > 0")
            except WebDriverError:
                return False
        wait_for("the page again", rendered, timeout=30, step=0.1)

    def timeouts(self, page_load):
        self.request("POST", f"/session/{self.id}/timeouts", {"pageLoad": page_load, "script": 30000})

    def _ready(self):
        try:
            return self.request("GET", "/status")["ready"]
        except (OSError, urllib.error.URLError):
            return False

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return json.load(r)["value"]
        except urllib.error.HTTPError as e:
            value = json.load(e)["value"]
            raise WebDriverError(value.get("error"), value.get("message")) from None

    def run(self, script, *args):
        return self.request("POST", f"/session/{self.id}/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        """`script` gets a `done` function as its last argument."""
        body = "const done = arguments[arguments.length - 1];\n" + script
        return self.request("POST", f"/session/{self.id}/execute/async", {"script": body, "args": list(args)})

    def call(self, method, *args):
        """Calls a bridge method from the page: {"ok": result} or {"error": reason, "type": typeof reason}."""
        return self.run_async("""
            window.pictavo.App[arguments[0]](...arguments[1]).then(
              (value) => done({ok: value === undefined ? '<undefined>' : value}),
              (reason) => done({error: reason, type: typeof reason}));""", method, list(args))

    def close(self):
        with contextlib.suppress(Exception):
            self.request("DELETE", f"/session/{self.id}")
        self.driver.terminate()
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            self.driver.kill()


class WebDriverError(Exception):
    pass


def photo(testdata):
    folder = os.path.join(testdata, "photos")
    names = sorted(n for n in os.listdir(folder) if n.lower().endswith(".jpg")) if os.path.isdir(folder) else []
    if not names:
        raise Skip("no sample photos in " + folder)
    return os.path.join(folder, names[0])


def add_refused_files(folder):
    """Two files an import refuses: a text file, and a file named .jpg that is not a JPEG."""
    for name, text in (("notes.txt", "not an image"), ("broken.jpg", "not a JPEG either")):
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)


def program_exits(desktop, name="Tessro Pictavo"):
    wait_for("the window to close", lambda: not desktop.x(["xdotool", "search", "--name", "^" + name + "$"]).split())


def dialog_shown(desktop, title):
    return bool(desktop.x(["xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"]).split())


def answer_file_dialog(desktop, title, folder, name="", select_all=False, shot=None, failure_shot=None):
    """Types `folder` (and then `name` in it) into the GTK chooser's location entry and accepts;
    with `select_all`, opens the folder and accepts every file its list shows.
    Under load keys can land before the entry has focus, while the chooser still reads the
    folder, or after an entry already holding the last folder, so each try replaces the whole
    text. `shot`, when given, is saved once the folder is typed: the list then shows what the
    filter lets through."""
    dialog = desktop.window(title)
    time.sleep(0.5)
    for attempt in range(4):
        desktop.x(["xdotool", "windowactivate", "--sync", dialog])
        desktop.x(["xdotool", "key", "ctrl+l"])
        time.sleep(0.3)
        desktop.x(["xdotool", "key", "ctrl+a"])
        desktop.x(["xdotool", "type", "--delay", "5", folder + "/" if name or select_all else folder])
        if select_all:
            desktop.x(["xdotool", "key", "Return"])  # into the folder; its list takes the focus
        time.sleep(1.5)
        if shot and attempt == 0:
            desktop.x(["import", "-window", "root", shot])
        if name:
            desktop.x(["xdotool", "type", "--delay", "5", name])
            time.sleep(0.5)
        if select_all:
            desktop.x(["xdotool", "key", "ctrl+a"])
            time.sleep(0.3)
        desktop.x(["xdotool", "key", "Return"])
        with contextlib.suppress(AssertionError):
            wait_for(title + " to close", lambda: not dialog_shown(desktop, title), timeout=5)
            time.sleep(0.5)  # a busy X server can miss a window for a moment; look again
            if not dialog_shown(desktop, title):
                return
    if failure_shot:
        desktop.x(["import", "-window", "root", failure_shot])
    raise AssertionError(f"{title} did not take {os.path.join(folder, name)}")


# ---- The cases.

def case_window_large(o, tmp):
    """1920 × 1080: titled, 1600 × 900, centred, never smaller; screenshot for the artifacts."""
    desktop = Desktop(1920, 1080, tmp)
    try:
        session = Session(desktop, o.program)
        try:
            wid = desktop.window("Tessro Pictavo")
            wait_for("1600 × 900", lambda: desktop.geometry(wid)[2:] == (1600, 900))
            x, y, w, h = desktop.geometry(wid)
            # Centred as a whole, frame included: the client is off by the title bar's half at most.
            if abs(x + w / 2 - 960) > 2 or abs(y + h / 2 - 540) > 16:
                raise AssertionError(f"window not centred: {w}x{h}+{x}+{y}")
            hints = desktop.x(["xprop", "-id", wid, "WM_NORMAL_HINTS"])
            if "minimum size: 1600 by 900" not in hints:
                raise AssertionError("minimum size is not 1600 × 900: " + hints)
            desktop.x(["xdotool", "windowsize", wid, "1100", "750"])
            time.sleep(0.5)
            check_equal(desktop.geometry(wid)[2:], (1600, 900), "size after asking for 1100 × 750")
            # A reload sizes the window again.
            desktop.x(["xdotool", "windowmove", wid, "0", "0"])
            wait_for("the move", lambda: desktop.geometry(wid)[0] < 100)
            session.request("POST", f"/session/{session.id}/refresh", {})
            wait_for("centred again", lambda: abs(desktop.geometry(wid)[0] - 160) <= 2)
            os.makedirs(o.artifacts, exist_ok=True)
            desktop.x(["import", "-window", wid, os.path.join(o.artifacts, "window.png")], check=True)
        finally:
            session.close()
        program_exits(desktop)
    finally:
        desktop.close()


def case_window_small(o, tmp):
    """1280 × 720: maximised, minimum size 1000 × 700."""
    desktop = Desktop(1280, 720, tmp)
    try:
        session = Session(desktop, o.program)
        try:
            wid = desktop.window("Tessro Pictavo")
            wait_for("maximised", lambda: "_NET_WM_STATE_MAXIMIZED_HORZ" in desktop.x(["xprop", "-id", wid,
                                                                                      "_NET_WM_STATE"]))
            state = desktop.x(["xprop", "-id", wid, "_NET_WM_STATE"])
            if "_NET_WM_STATE_MAXIMIZED_VERT" not in state:
                raise AssertionError("not maximised vertically: " + state)
            hints = desktop.x(["xprop", "-id", wid, "WM_NORMAL_HINTS"])
            if "minimum size: 1000 by 700" not in hints:
                raise AssertionError("minimum size is not 1000 × 700: " + hints)
        finally:
            session.close()
    finally:
        desktop.close()


def case_page(o, tmp):
    """The page comes from the embedded scheme with its script, style sheet and policy."""
    desktop = Desktop(1920, 1080, tmp)
    try:
        session = Session(desktop, o.program)
        try:
            check_equal(session.run("return location.href"), PAGE, "page address")
            check_equal(session.run("return document.title"), "Tessro Pictavo", "document title")
            check_equal(session.run("return document.documentElement.dataset.theme"), "dark", "served theme")
            if not session.run("return document.getElementById('root').childElementCount > 0"):
                raise AssertionError("the page's script did not render")
            check_equal(session.run("return document.styleSheets.length > 0 && "
                                    "document.styleSheets[0].cssRules.length > 0"), True, "style sheet loaded")
            icon = session.run_async("fetch('/favicon.svg').then(r => r.text().then(t => done("
                                     "[r.status, r.headers.get('Content-Type'), t.includes('#187d72')])))")
            check_equal(icon, [200, "image/svg+xml", True], "favicon")
            missing = session.run_async("fetch('/no-such-file.js').then(r => done(r.status))")
            check_equal(missing, 404, "missing file")
            # The policy keeps inline script out.
            ran = session.run_async("""
                window.inlineRan = false;
                const s = document.createElement('script');
                s.textContent = 'window.inlineRan = true';
                document.head.append(s);
                setTimeout(() => done(window.inlineRan), 200);""")
            check_equal(ran, False, "inline script ran")
            # Nothing the page needs is allowed beyond its own files: no workers, frames or fonts.
            policy = session.run_async("fetch('/').then(r => done(r.headers.get('Content-Security-Policy')))")
            for part in ("frame-src 'none'", "worker-src 'none'", "media-src 'none'", "font-src 'none'",
                         "manifest-src 'none'", "frame-ancestors 'none'"):
                if part not in policy:
                    raise AssertionError(f"the policy lacks {part}: {policy}")
            worker = session.run_async("""
                try { new Worker('/assets/none.js'); done('started'); } catch (e) { done(e.name); }""")
            check_equal(worker, "SecurityError", "a worker")
            # Pictures of many MB are shown from blob: URLs of the same bytes; small ones as given.
            shown = session.run_async("""
                const canvas = document.createElement('canvas');
                canvas.width = canvas.height = 800;
                const g = canvas.getContext('2d'), px = g.createImageData(800, 800);
                for (let i = 0; i < px.data.length; i++) px.data[i] = i % 4 === 3 ? 255 : Math.random() * 256;
                g.putImageData(px, 0, 0);
                const big = canvas.toDataURL('image/png');
                canvas.width = canvas.height = 4;
                const small = canvas.toDataURL('image/png');
                const a = new Image(), b = document.createElement('img'), c = new Image();
                const pictureUrl = window.pictavo.runtime.pictureUrl;
                a.src = pictureUrl(big);
                b.setAttribute('src', pictureUrl(big));
                c.src = pictureUrl(small);
                Promise.all([a.decode(), b.decode(), c.decode()]).then(() => done({
                  big: big.length, widths: [a.naturalWidth, b.naturalWidth, c.naturalWidth],
                  schemes: [a.src, b.getAttribute('src'), c.src].map((u) => u.slice(0, 5)),
                  same: a.src === b.src}), (e) => done(String(e)));""")
            if not isinstance(shown, dict) or shown["big"] < (1 << 20):
                raise AssertionError("the large image case did not run: " + repr(shown))
            check_equal((shown["widths"], shown["schemes"], shown["same"]),
                        ([800, 800, 4], ["blob:", "blob:", "data:"], True), "image sources")
            check_equal(session.run("return Object.keys(window.pictavo.App).sort()"), sorted(documented_methods()),
                        "bridge methods")
        finally:
            session.close()
    finally:
        desktop.close()


def documented_methods():
    """The method names of the reference's table of methods (checked against the program's own)."""
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "docs", "bridge.md"), encoding="utf-8") as f:
        section = f.read().split("\n## Methods\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^\| `(\w+)` \|", section, re.M)


def case_bridge(o, tmp):
    """Calls, errors and export-progress events between the page and the backend."""
    source = photo(o.testdata)
    out = os.path.join(tmp, "out")
    os.mkdir(out)
    desktop = Desktop(1920, 1080, tmp)
    try:
        session = Session(desktop, o.program)
        try:
            answer = session.call("ImportPaths", [source])
            items = answer["ok"]["items"]
            check_equal((len(items), answer["ok"]["errors"]), (1, []), "import answer")
            item = items[0]
            check_equal(item["name"], os.path.basename(source), "item name")
            if not item["thumbnail"].startswith("data:image/png;base64,") or len(item["thumbnail"]) < 1000:
                raise AssertionError("no thumbnail: " + item["thumbnail"][:60])

            # Rejections carry the backend's text itself.
            cases = [
                (("OpenOutputFolder", os.path.join(tmp, "missing")), "The output folder does not exist"),
                (("Export", {"items": [], "options": JPG_OPTIONS, "directory": out}),
                 "Select between 1 and 200 images to export"),
                (("RemoveImage",), "RemoveImage takes 1 argument, 0 given"),
                (("NoSuchMethod",), None),
            ]
            for (method, *args), text in cases:
                if method == "NoSuchMethod":
                    got = session.run_async("fetch('/__bridge/NoSuchMethod', {method: 'POST', body: '[]'})"
                                            ".then(r => r.text().then(t => done([r.ok, t])))")
                    check_equal(got[0], False, "unknown method answered")
                    continue
                got = session.call(method, *args)
                check_equal(got, {"error": text, "type": "string"}, f"{method} rejection")
            check_equal(session.call("CancelExport"), {"ok": "<undefined>"}, "a method without a result")

            # Every result of an export reaches the subscribed handler, in order; an
            # unsubscribed handler gets nothing.
            got = session.run_async("""
                const events = [], dropped = [];
                const off = window.pictavo.runtime.on('export-progress', (p) => events.push(p));
                window.pictavo.runtime.on('export-progress', (p) => dropped.push(p))();
                const variants = ['a', 'b', 'c'].map((key) => ({key, options: arguments[2]}));
                window.pictavo.App.Export({items: [{id: arguments[0], title: 'Harbour at dawn'}],
                                           variants, directory: arguments[1]})
                  .then((results) => { off(); done({results, events, dropped}); },
                        (reason) => done({error: reason}));""", item["id"], out, dict(JPG_OPTIONS, width=320, height=320))
            if "error" in got:
                raise AssertionError("export failed: " + got["error"])
            check_equal(len(got["results"]), 3, "export results")
            check_equal([e["done"] for e in got["events"]], [1, 2, 3], "progress steps")
            check_equal([e["result"] for e in got["events"]], got["results"], "progress results")
            check_equal(got["dropped"], [], "events after unsubscribing")
            check_equal(sorted(os.listdir(out)), ["harbour-at-dawn-a.jpg", "harbour-at-dawn-b.jpg",
                                                  "harbour-at-dawn-c.jpg"], "exported files")
        finally:
            session.close()
    finally:
        desktop.close()


def case_storage(o, tmp):
    """Local storage lives in the data home and survives a restart."""
    desktop = Desktop(1920, 1080, tmp)
    try:
        session = Session(desktop, o.program)
        try:
            session.run("localStorage.setItem('pictavo-test', 'kept ✓')")
        finally:
            session.close()
        program_exits(desktop)
        folder = os.path.join(tmp, "data", "tessro-pictavo")
        if not os.path.isdir(folder) or not os.listdir(folder):
            raise AssertionError("nothing stored under " + folder)
        session = Session(desktop, o.program)
        try:
            check_equal(session.run("return localStorage.getItem('pictavo-test')"), "kept ✓", "stored value")
        finally:
            session.close()
    finally:
        desktop.close()


class Recorder(http.server.BaseHTTPRequestHandler):
    hits = []

    def do_GET(self):
        Recorder.hits.append(self.path)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        self.wfile.write(b"<html><body>remote</body></html>")

    do_POST = do_GET

    def log_message(self, *args):
        pass


def case_navigation(o, tmp):
    """No other origin is shown or reached, and no window is opened."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    remote = f"http://127.0.0.1:{server.server_address[1]}/"
    desktop = Desktop(1920, 1080, tmp)
    try:
        session = Session(desktop, o.program)
        try:
            # A refused navigation waits for the page-load timeout: keep it short here.
            session.timeouts(page_load=1500)
            for target in (remote, "file:///etc/hostname", "about:blank"):
                with contextlib.suppress(WebDriverError):  # the refused load runs into the page-load timeout
                    session.request("POST", f"/session/{session.id}/url", {"url": target})
                check_equal(session.run("return location.href"), PAGE, "address after navigating to " + target)
            session.run("location.href = arguments[0]", remote)
            time.sleep(0.5)
            check_equal(session.run("return location.href"), PAGE, "address after a link to another origin")
            check_equal(session.run("return window.open(arguments[0]) === null", remote), True, "window.open")
            handles = session.request("GET", f"/session/{session.id}/window/handles")
            check_equal(len(handles), 1, "windows")
            fetched = session.run_async("""
                const img = new Image();
                img.src = arguments[0] + 'image.png';
                fetch(arguments[0] + 'data').then(() => done('fetched'), () => done('refused'));""", remote)
            check_equal(fetched, "refused", "fetch from another origin")
            time.sleep(0.3)
            check_equal(Recorder.hits, [], "requests that reached another origin")
            # The bridge answers only POSTs from the page.
            check_equal(session.run_async("fetch('/__bridge/CancelExport').then(r => done(r.status))"), 405,
                        "bridge GET")
        finally:
            session.close()
    finally:
        desktop.close()
        server.shutdown()


def case_drop(o, tmp):
    """A real drag from another program delivers absolute paths to the page's drop handler; a
    name that is not UTF-8 arrives as a token that imports the very file. A drop while the page
    has no handler waits for the next one."""
    folder = os.path.join(tmp, "drop me")
    os.mkdir(folder)
    files = [os.path.join(folder, "first photo.jpg"), os.path.join(folder, "zweite ä.png")]
    for f in files:
        with open(f, "wb") as out:
            out.write(b"x")
    latin1 = os.fsencode(folder) + b"/caf\xe9.jpg"
    shutil.copy(photo(o.testdata), latin1)
    token = "\0raw:" + latin1.hex()
    desktop = Desktop(1920, 1080, tmp)
    source = None
    try:
        session = Session(desktop, o.program)
        try:
            wid = desktop.window("Tessro Pictavo")
            wait_for("1600 × 900", lambda: desktop.geometry(wid)[2:] == (1600, 900))
            source = spawn([os.fsencode(o.drag_source), *map(os.fsencode, files), latin1], env=desktop.env)
            sid = desktop.window("pictavo drag source")
            desktop.x(["xdotool", "windowmove", "--sync", sid, "0", "0"])
            time.sleep(0.3)
            subscribe = ("window.drops = []; window.pictavo.runtime.onFileDrop((x, y, paths) => "
                         "window.drops.push({x, y, paths}))")
            session.run(subscribe)
            sx, sy, sw, sh = desktop.geometry(sid)
            x, y, w, h = desktop.geometry(wid)
            tx, ty = x + w // 2, y + h // 2

            def drag():
                desktop.x(["xdotool", "mousemove", "--sync", str(sx + sw // 2), str(sy + sh // 2), "mousedown", "1"])
                for i in range(1, 21):
                    desktop.x(["xdotool", "mousemove", str(sx + sw // 2 + (tx - sx - sw // 2) * i // 20),
                               str(sy + sh // 2 + (ty - sy - sh // 2) * i // 20)])
                    time.sleep(0.03)
                time.sleep(0.3)
                desktop.x(["xdotool", "mouseup", "1"])

            drag()
            drops = wait_for("the drop", lambda: session.run("return window.drops"), timeout=10)
            check_equal([d["paths"] for d in drops], [files + [token]], "dropped paths")
            imported = session.call("ImportPaths", drops[0]["paths"][2:])["ok"]
            check_equal([i["name"] for i in imported["items"]], ["caf\ufffd.jpg"], "imported names")
            if not (abs(drops[0]["x"] - w // 2) <= 3 and abs(drops[0]["y"] - h // 2) <= 3):
                raise AssertionError(f"drop position {drops[0]['x']},{drops[0]['y']} is not the view's middle")
            time.sleep(0.5)
            check_equal(session.run("return location.href"), PAGE, "address after the drop")

            session.run("window.pictavo.runtime.offFileDrop()")
            drag()
            time.sleep(1)  # for the drop to reach the page; arriving later, it would not test the wait
            session.run(subscribe)
            check_equal([d["paths"] for d in session.run("return window.drops")], [files + [token]],
                        "paths given to the next handler")
            check_equal(session.run("return location.href"), PAGE, "address after the waiting drop")
        finally:
            session.close()
    finally:
        if source:
            source.terminate()
            source.wait()
        desktop.close()


def case_dialog(o, tmp):
    """The real "Select images" dialog answers the chosen file, or several chosen together, which
    are imported; Cancel answers an empty import; "Choose an output folder" answers the chosen
    folder."""
    sample = photo(o.testdata)
    folder = os.path.join(tmp, "pick")
    os.mkdir(folder)
    shutil.copy(sample, os.path.join(folder, "IMG_0001.JPG"))
    shutil.copy(sample, os.path.join(folder, "beach.jpeg"))
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("not an image")
    os.makedirs(o.artifacts, exist_ok=True)
    failure_shot = os.path.join(o.artifacts, "dialog-failure.png")
    desktop = Desktop(1920, 1080, tmp)
    try:
        session = Session(desktop, o.program)

        def ask(method):
            """Starts a dialog method; its answer lands in window.answer."""
            session.run("window.answer = null; window.pictavo.App[arguments[0]]().then("
                        "(v) => { window.answer = {ok: v}; }, (e) => { window.answer = {error: e}; })", method)

        def answer(what, title, timeout):
            try:
                return wait_for(what, lambda: session.run("return window.answer"), timeout=timeout)
            except AssertionError:
                desktop.x(["import", "-window", "root", failure_shot])
                raise AssertionError(f"no {what}; the dialog is "
                                     + ("still shown" if dialog_shown(desktop, title) else "closed")) from None

        try:
            ask("SelectImages")
            answer_file_dialog(desktop, "Select images", folder, "IMG_0001.JPG",
                               shot=os.path.join(o.artifacts, "select-images.png"), failure_shot=failure_shot)
            got = answer("answer for one file", "Select images", 10)
            if "error" in got:
                raise AssertionError("SelectImages failed: " + got["error"])
            names = sorted(i["name"] for i in got["ok"]["items"])
            check_equal(names, ["IMG_0001.JPG"], "imported files")
            check_equal(got["ok"]["errors"], [], "import errors")

            # Several files at once: everything the filter shows, and not the text file.
            ask("SelectImages")
            answer_file_dialog(desktop, "Select images", folder, select_all=True, failure_shot=failure_shot)
            got = answer("answer for two files", "Select images", 30)
            check_equal(sorted(i["name"] for i in got.get("ok", {}).get("items", [])),
                        ["IMG_0001.JPG", "beach.jpeg"], "files chosen together")

            ask("SelectImages")
            dialog = desktop.window("Select images")
            time.sleep(0.5)
            desktop.x(["xdotool", "windowactivate", "--sync", dialog])
            desktop.x(["xdotool", "key", "Escape"])
            check_equal(answer("cancelled answer", "Select images", 20), {"ok": {"items": [], "errors": []}},
                        "cancelled dialog")

            # "Choose an output folder" answers the folder typed into it.
            ask("ChooseOutputDirectory")
            answer_file_dialog(desktop, "Choose an output folder", folder, failure_shot=failure_shot)
            check_equal(answer("folder dialog's answer", "Choose an output folder", 10), {"ok": folder},
                        "chosen folder")
        finally:
            session.close()
    finally:
        desktop.close()


def case_open_folder(o, tmp):
    """OpenOutputFolder starts the desktop's default folder handler with the folder as its one
    argument, untouched by any shell, and answers at once."""
    folder = os.path.join(tmp, "out $(touch pwned); 'x' & y")
    os.mkdir(folder)
    record = os.path.join(tmp, "opened.txt")
    opener = os.path.join(tmp, "fake-files")
    with open(opener, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '{record}.part' && mv '{record}.part' '{record}'\n")
    os.chmod(opener, 0o755)
    apps = os.path.join(tmp, "data", "applications")
    os.makedirs(apps)
    with open(os.path.join(apps, "fake-files.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Fake files\nExec={opener} %f\n"
                "MimeType=inode/directory;\n")
    os.makedirs(os.path.join(tmp, "config"))
    with open(os.path.join(tmp, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\ninode/directory=fake-files.desktop\n")
    desktop = Desktop(1920, 1080, tmp)
    try:
        session = Session(desktop, o.program)
        try:
            check_equal(session.call("OpenOutputFolder", folder), {"ok": "<undefined>"}, "answer")
            wait_for("the folder handler", lambda: os.path.exists(record))
            with open(record) as f:
                check_equal(f.read().splitlines(), ["1", folder], "the handler's arguments")
            check_equal(os.path.exists(os.path.join(tmp, "pwned")) or os.path.exists("pwned"), False,
                        "a command in the name ran")
        finally:
            session.close()
    finally:
        desktop.close()


def whole_file(name, data):
    """A JPG from SOI to EOI, a WebP whose RIFF size covers the file exactly."""
    if name.endswith(".jpg"):
        return data.startswith(b"\xff\xd8") and data.endswith(b"\xff\xd9")
    return data[:4] == b"RIFF" and int.from_bytes(data[4:8], "little") + 8 == len(data)


def case_close_during_export(o, tmp):
    """Closing the window while libwebp runs a lossless encode ends the program within two
    seconds, though such an encode reports its progress only every few seconds; every file
    written is whole."""
    source = photo(o.testdata)
    out = os.path.join(tmp, "out")
    os.mkdir(out)
    desktop = Desktop(1920, 1080, tmp)
    try:
        session = Session(desktop, o.program)
        try:
            wid = desktop.window("Tessro Pictavo")
            pid = int(desktop.x(["xdotool", "getwindowpid", wid]).strip())
            item = session.call("ImportPaths", [source])["ok"]["items"][0]
            # A JPG first, so that a file is written soon; then lossless WebP versions of minutes each.
            lossless = dict(JPG_OPTIONS, format="webp", lossless=True)
            session.run("""
                window.steps = 0;
                window.pictavo.runtime.on('export-progress', () => { window.steps++; });
                const variants = Array.from({length: 20}, (_, i) => ({key: 'v' + i,
                  options: Object.assign({}, i ? arguments[3] : arguments[2], {width: 3000 - i, height: 3000 - i})}));
                const items = Array.from({length: 10}, (_, i) => ({id: arguments[0], title: 'Long run ' + i}));
                window.pictavo.App.Export({items, variants, directory: arguments[1]});""",
                        item["id"], out, JPG_OPTIONS, lossless)
            wait_for("the first file", lambda: session.run("return window.steps") >= 1, timeout=60)
            time.sleep(1)  # well into the first lossless encode
            # Closed as a user would, through the window manager; a key lost under load is repeated.
            for _ in range(5):
                desktop.x(["xdotool", "windowactivate", "--sync", wid, "key", "alt+F4"])
                closed = time.monotonic()
                with contextlib.suppress(AssertionError):
                    wait_for("the window to close", lambda: not desktop.x(["xdotool", "search", "--name",
                                                                           "^Tessro Pictavo$"]).split(), timeout=4)
                    break
            gone = time.monotonic()
            wait_for("the program to end", lambda: not os.path.exists(f"/proc/{pid}") or
                     open(f"/proc/{pid}/stat").read().split(")")[1].split()[0] == "Z", timeout=30, step=0.01)
            ended = time.monotonic()
            print(f"measured: program ended {ended - closed:.2f} s after the closing key, "
                  f"{ended - gone:.2f} s after the window was seen gone")
            if ended - closed > 2.0:
                raise AssertionError(f"the program ended {ended - closed:.2f} s after the window was closed")
        finally:
            session.close()
        written = sorted(os.listdir(out))
        if not 1 <= len(written) < 200:
            raise AssertionError(f"{len(written)} files written; the export did not stop early")
        for name in written:
            with open(os.path.join(out, name), "rb") as f:
                if not whole_file(name, f.read()):
                    raise AssertionError(name + " is cut off")
    finally:
        desktop.close()


def descendants(pid):
    """Processes below `pid` as (pid, command name) pairs."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            with contextlib.suppress(OSError):
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{entry}/comm") as f:
                    children.setdefault(int(fields[1]), []).append((int(entry), f.read().strip()))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child[0])
    return found


def case_big_previews(o, tmp):
    """Big previews reach the page beside the answer, yet its records hold the very data URLs
    the backend makes; fitted frames show a rendition of the frame's width, decoded first."""
    source = photo(o.testdata)
    # Full size (MB of data URL) and 1200 wide (below a MB, moved out as a preview all the same).
    variants = [{"key": "", "options": dict(JPG_OPTIONS, width=0, height=0)},
                {"key": "article", "options": dict(JPG_OPTIONS, width=1200, height=0)}]
    # The same preview straight from the backend, for comparison.
    bridge = subprocess.Popen([os.path.join(os.path.dirname(o.program), "pictavo-bridge")], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    bridge.stdin.write(json.dumps({"id": 1, "method": "ImportPaths", "args": [[source]]}) + "\n")
    bridge.stdin.flush()
    id_ = json.loads(bridge.stdout.readline())["result"]["items"][0]["id"]
    bridge.stdin.write(json.dumps({"id": 2, "method": "PreviewVariants", "args": [id_, "Big", variants, True]}) + "\n")
    bridge.stdin.close()
    expected = json.loads(bridge.stdout.readline())["result"]
    bridge.wait(60)
    sample = """const sample = (u) => [u.length, u.slice(0, 64), u.slice(-64),
                   Array.from({length: 997}, (_, i) => u[Math.floor(i * (u.length - 1) / 996)]).join('')];"""

    def python_sample(u):
        return [len(u), u[:64], u[-64:], "".join(u[(i * (len(u) - 1)) // 996] for i in range(997))]

    desktop = Desktop(1920, 1080, tmp)
    try:
        session = Session(desktop, o.program)
        try:
            imported = session.call("ImportPaths", [source])["ok"]["items"][0]
            got = session.run_async(sample + """
                window.pictavo.App.PreviewVariants(arguments[0], 'Big', arguments[1], true).then((set) =>
                  done([set.original.url, ...set.variants.map((v) => v.preview.url)].map(sample)));""",
                imported["id"], variants)
            check_equal(got, [python_sample(expected["original"]["url"])] +
                        [python_sample(v["preview"]["url"]) for v in expected["variants"]], "the records' data URLs")
            if not 64 << 10 <= len(expected["variants"][1]["preview"]["url"]) < 1 << 20:
                raise AssertionError("the 1200 wide preview is not between 64 KB and 1 MB")
            # The page in advanced mode shows both, fitted, from renditions of the frame's width.
            session.reload("localStorage.setItem('lumenfold-mode', 'advance')")
            session.run("window.__pictavoShell.drop(10, 10, [arguments[0]])", source)
            shown = wait_for("two pictures", lambda: session.run("""
                const imgs = [...document.querySelectorAll('.frame-canvas img:not(.decoding)')];
                return imgs.length === 2 && imgs.every((i) => i.complete && i.naturalWidth > 0) &&
                  imgs.map((i) => [i.alt, i.naturalWidth, i.getAttribute('src').replace(/[0-9a-f-]{36}/, 'ID')]);"""),
                timeout=120, step=0.2)
            check_equal(shown, [["Original", 250, "app://localhost/__blob/ID/fit/250"],
                                ["Result", 250, "app://localhost/__blob/ID/fit/250"]], "pictures shown")
            # The basic version cards show fitted renditions too, the smaller version included.
            session.reload("localStorage.setItem('lumenfold-mode', 'simple');"
                           "localStorage.setItem('lumenfold-versions', JSON.stringify(['original', 'article']))")
            session.run("window.__pictavoShell.drop(10, 10, [arguments[0]])", source)
            shown = wait_for("two version cards", lambda: session.run("""
                const imgs = [...document.querySelectorAll('.frame-canvas img:not(.decoding)')];
                return imgs.length === 2 && imgs.every((i) => i.complete && i.naturalWidth > 0) &&
                  imgs.map((i) => [i.naturalWidth, i.getAttribute('src').replace(/[0-9a-f-]{36}/, 'ID')]);"""),
                timeout=120, step=0.2)
            check_equal(shown, [[250, "app://localhost/__blob/ID/fit/250"]] * 2, "version cards shown")
        finally:
            session.close()
    finally:
        desktop.close()


def case_page_crash(o, tmp):
    """A page loaded again starts with an empty list, and so does the backend: a full list of the
    old page does not refuse new imports. When the page's process dies the page is loaded again
    in the same window. The driver ends its session with the crash, so the page is compared on
    screen, before and after."""
    small = os.path.join(tmp, "small.jpg")
    subprocess.run(["convert", "-size", "16x16", "xc:orange", small], check=True)
    desktop = Desktop(1920, 1080, tmp)
    try:
        session = Session(desktop, o.program)
        try:
            wid = desktop.window("Tessro Pictavo")
            check_equal(len(session.call("ImportPaths", [small] * 200)["ok"]["items"]), 200, "images listed")
            check_equal(session.call("ImportPaths", [small])["ok"]["items"], [], "items past a full list")
            session.reload()
            check_equal(len(session.call("ImportPaths", [small])["ok"]["items"]), 1, "items after a reload")
            before, after = os.path.join(tmp, "before.png"), os.path.join(tmp, "after.png")

            def painted(path):
                # The reloaded page may not have painted yet: the window is then one flat colour.
                desktop.x(["import", "-window", wid, path], check=True)
                colours = subprocess.run(["identify", "-format", "%k", path], capture_output=True, text=True)
                return colours.stdout.strip().isdigit() and int(colours.stdout) > 100

            wait_for("the reloaded page painted", lambda: painted(before), timeout=30, step=0.2)
            web = [pid for pid, name in descendants(session.driver.pid) if name.startswith("WebKitWebProces")]
            check_equal(len(web), 1, "web processes of the program")
            os.kill(web[0], signal.SIGKILL)

            def same_as_before():
                desktop.x(["import", "-window", wid, after], check=True)
                differing = subprocess.run(["compare", "-metric", "AE", "-fuzz", "5%", before, after, "null:"],
                                           capture_output=True, text=True).stderr.split()
                return differing and differing[0].isdigit() and int(differing[0]) < 2000

            wait_for("a new page process", lambda: any(
                name.startswith("WebKitWebProces") and pid != web[0] for pid, name in descendants(session.driver.pid)))
            wait_for("the page to show again", same_as_before, timeout=30, step=0.5)
            check_equal(desktop.window("Tessro Pictavo"), wid, "the program's window")
        finally:
            session.close()
    finally:
        desktop.close()


def case_list_pictures(o, tmp):
    """The list shows small renditions of the thumbnails, yet the page's records hold the very
    data URLs the backend makes; an import refused in part reports the same items, order and
    messages as the backend does; a reload in the middle of an import leaves a usable page."""
    source = photo(o.testdata)
    folder = os.path.join(tmp, "mixed")
    os.mkdir(folder)
    for name in ("b.jpg", "a.jpg"):
        shutil.copy(source, os.path.join(folder, name))
    add_refused_files(folder)
    small = os.path.join(folder, "small.png")
    subprocess.run(["convert", "-size", "64x48", "gradient:red-blue", small], check=True)
    paths = [os.path.join(folder, n) for n in ("b.jpg", "notes.txt", "small.png", "broken.jpg", "a.jpg")]
    bridge = subprocess.Popen([os.path.join(os.path.dirname(o.program), "pictavo-bridge")], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    bridge.stdin.write(json.dumps({"id": 1, "method": "ImportPaths", "args": [paths]}) + "\n")
    bridge.stdin.close()
    expected = json.loads(bridge.stdout.readline())["result"]
    bridge.wait(60)
    desktop = Desktop(1920, 1080, tmp)
    try:
        session = Session(desktop, o.program)
        try:
            got = session.call("ImportPaths", paths)["ok"]
            strip = lambda r: ([{k: v for k, v in i.items() if k != "id"} for i in r["items"]], r["errors"])  # noqa: E731
            check_equal(strip(got), strip(expected), "items (with their thumbnails) and messages")
            # The same through the page: rows in order, the logs, and renditions in the rows.
            session.run("window.__pictavoShell.drop(10, 10, arguments[0])", paths)
            wait_listed(session, ["b.jpg", "small.png", "a.jpg"])
            check_equal(log_lines(session), expected["errors"], "logs")
            width = wait_for("the rows' pictures", lambda: session.run("""
                const imgs = [...document.querySelectorAll('.image-row img')];
                return imgs.length === 3 && imgs.every((i) => i.complete && i.naturalWidth > 0) &&
                  imgs.map((i) => [i.naturalWidth, i.getAttribute('src').replace(/[0-9a-f-]{36}/, 'ID')]);"""),
                timeout=60, step=0.2)
            check_equal(width, [[37, "app://localhost/__blob/ID/fit/37"], [37, "app://localhost/__blob/ID/fit/37"],
                                [37, "app://localhost/__blob/ID/fit/37"]], "the rows' renditions")
            # Each rendition shows its thumbnail's picture, while the photo and the gradient (the
            # second file) differ by far more.
            thumbs = [i["thumbnail"] for i in expected["items"]]
            shown = picture_differences(session, ".image-row img", thumbs)
            sizes = picture_sizes(session, thumbs)
            for k, (width, height, differences) in enumerate(shown):
                same, other = differences[k], differences[0 if k == 1 else 1]
                if height != max(1, sizes[k][1] * 37 // sizes[k][0]) or same > 4 or other < 20:
                    raise AssertionError(f"a rendition differs from its thumbnail: {shown}")
            # A reload while a long import runs: the new page starts empty and imports as usual.
            session.reload()
            session.run("window.__pictavoShell.drop(10, 10, arguments[0])", [source] * 40)
            time.sleep(1.5)
            session.reload()
            session.run("window.__pictavoShell.drop(10, 10, arguments[0])", [paths[0]])
            wait_listed(session, ["b.jpg"], timeout=120)
            wait_for("the row's picture", lambda: session.run(
                "const i = document.querySelector('.image-row img'); return i && i.complete && i.naturalWidth === 37"),
                timeout=60, step=0.2)
            check_equal(session.run("return document.querySelector('.add-images').disabled"), False, "Add Images enabled")
        finally:
            session.close()
    finally:
        desktop.close()


# Pictures on the page compared with references: both drawn at the picture's own size over
# magenta (so transparency counts) and compared in blocks of 4 × 4 pixels, as the canvas scales
# without the renditions' filter. Answers, for each picture `selector` finds, its width, its
# height and its mean difference in levels from each reference (a data: URL); none for a
# picture that did not decode.
PICTURE_DIFFERENCES = """
    const [selector, references] = arguments;
    const pixels = (img, w, h) => {
      const c = document.createElement('canvas'); c.width = w; c.height = h;
      const g = c.getContext('2d'); g.fillStyle = '#f0f'; g.fillRect(0, 0, w, h);
      g.drawImage(img, 0, 0, w, h); return g.getImageData(0, 0, w, h).data;
    };
    const blocks = (data, w, h) => {
      const out = [];
      for (let by = 0; by + 4 <= h; by += 4) for (let bx = 0; bx + 4 <= w; bx += 4) for (let c = 0; c < 3; c++) {
        let sum = 0;
        for (let y = by; y < by + 4; y++) for (let x = bx; x < bx + 4; x++) sum += data[(y * w + x) * 4 + c];
        out.push(sum / 16);
      }
      return out;
    };
    const differs = (img, reference) => {
      const w = img.naturalWidth, h = img.naturalHeight;
      const a = blocks(pixels(img, w, h), w, h), b = blocks(pixels(reference, w, h), w, h);
      return a.reduce((sum, v, j) => sum + Math.abs(v - b[j]), 0) / a.length;
    };
    const shown = [...document.querySelectorAll(selector)];
    Promise.all(references.map((r) => { const i = new Image(); i.src = r; return i.decode().then(() => i); }))
      .then((refs) => done(shown.map((img) =>
        [img.naturalWidth, img.naturalHeight, img.naturalWidth > 0 ? refs.map((r) => differs(img, r)) : []])));"""


def picture_differences(session, selector, references):
    return session.run_async(PICTURE_DIFFERENCES, selector, references)


def picture_sizes(session, urls):
    """[width, height] of each picture (data: URLs) as the page decodes it."""
    return session.run_async("""
        Promise.all(arguments[0].map((u) => { const i = new Image(); i.src = u; return i.decode().then(() => [i.naturalWidth, i.naturalHeight]); }))
          .then(done);""", urls)


def data_url(path, mime):
    with open(path, "rb") as f:
        return f"data:{mime};base64," + base64.b64encode(f.read()).decode()


def case_small_originals(o, tmp):
    """The Original frame of a source no larger than a thumbnail shows the source: such a
    source's original preview is the very text of its list picture, whose window entry keeps
    only the list's rendition. A transparent PNG (its original below the size previews are
    moved out from) and a JPEG photo (above it), each checked when it is first shown, after a
    switch to Basic and back, and after the other image was open; the rows keep their
    renditions."""
    png = os.path.join(tmp, "clear.png")
    subprocess.run(["convert", "-size", "300x200", "xc:none", "-fill", "rgba(255,0,0,0.6)", "-draw",
                    "circle 150,100 150,30", "-fill", "blue", "-draw", "rectangle 10,10 80,60", png], check=True)
    sample = os.path.join(o.testdata, "edge", "jpeg", "goexif_sample1.jpg")  # 500 × 375
    if not os.path.exists(sample):
        raise Skip("no " + sample)
    jpg = os.path.join(tmp, "photo.jpg")
    shutil.copy(sample, jpg)
    references = [data_url(png, "image/png"), data_url(jpg, "image/jpeg")]
    desktop = Desktop(1920, 1080, tmp)
    try:
        session = Session(desktop, o.program)
        try:
            def click(text):
                session.run("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === "
                            "arguments[0]).click()", text)

            def open_image(name):
                session.run("document.querySelector(`.image-row input[aria-label='Select ${arguments[0]}']`)"
                            ".closest('.image-row').querySelector('.row-main').click()", name)

            def original_shows(k, when):
                frame = ".comparison-grid .image-frame:first-child"
                picture = frame + " .frame-canvas img:not(.decoding)"
                size = ["300 × 200 px", "500 × 375 px"][k]
                wait_for(f"the Original of {k} {when}", lambda: session.run(
                    "const i = [...document.querySelectorAll(arguments[1])]; return i.length === 1 && "
                    "i[0].alt === 'Original' && i[0].complete && "
                    "document.querySelector(arguments[0] + ' .frame-head span')?.textContent === arguments[2]",
                    frame, picture, size), timeout=60, step=0.2)
                [(width, height, differences)] = picture_differences(session, picture, references)
                if width == 0 or differences[k] > 6 or differences[1 - k] < 20:
                    raise AssertionError(f"the Original of {os.path.basename([png, jpg][k])} {when}: "
                                         f"{width} × {height}, differences {differences}")

            def basic_and_back(k):
                click("Basic")
                wait_for("the version cards", lambda: session.run(
                    "return !!document.querySelector('.versions-grid .frame-canvas img')"), timeout=60, step=0.2)
                click("Advanced")
                original_shows(k, "after Basic and back")

            session.reload("localStorage.setItem('lumenfold-mode', 'advance')")
            session.run("window.__pictavoShell.drop(10, 10, arguments[0])", [png, jpg])
            wait_listed(session, ["clear.png", "photo.jpg"])
            original_shows(0, "first shown")
            wait_for("the rows' renditions", lambda: session.run(
                "const i = [...document.querySelectorAll('.image-row img')];"
                "return i.length === 2 && i.every((e) => e.complete && e.naturalWidth === 37)"), timeout=60, step=0.2)
            basic_and_back(0)
            open_image("photo.jpg")
            original_shows(1, "opened after the rows' renditions")
            basic_and_back(1)
            open_image("clear.png")
            original_shows(0, "after the other image")
            open_image("photo.jpg")
            original_shows(1, "after the other image")
            check_equal(session.run("return [...document.querySelectorAll('.image-row img')].map((e) => "
                                    "[e.complete, e.naturalWidth, e.getAttribute('src').replace(/[0-9a-f-]{36}/, 'ID')])"),
                        [[True, 37, "app://localhost/__blob/ID/fit/37"]] * 2, "the rows' renditions")
        finally:
            session.close()
    finally:
        desktop.close()



def case_ordinary_threads(o, tmp):
    """Run by root, the program and its web processes have no real-time thread, also while it
    imports, previews and serves the list's pictures: WebKit makes its message threads
    real-time when it may, and one of them spinning on a lock the window's main thread held
    stopped the page's frames for up to a second."""
    if os.geteuid() != 0:
        raise Skip("only root may make threads real-time without a limit")
    desktop = Desktop(1920, 1080, tmp)
    try:
        session = Session(desktop, o.program, [photo(o.testdata)])
        try:
            wait_for("the row's picture and the preview", lambda: session.run("""
                const row = document.querySelector('.image-row img');
                const shown = [...document.querySelectorAll('.frame-canvas img')];
                return row && row.complete && row.naturalWidth > 0 && shown.length > 0 &&
                       shown.every((i) => i.complete && i.naturalWidth > 0);"""), timeout=60, step=0.2)
            real_time = []
            for pid, name in descendants(session.driver.pid):
                with contextlib.suppress(OSError):
                    for tid in os.listdir(f"/proc/{pid}/task"):
                        with open(f"/proc/{pid}/task/{tid}/stat") as f:
                            policy = int(f.read().rsplit(")", 1)[1].split()[38])
                        if policy in (1, 2):  # SCHED_FIFO, SCHED_RR
                            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                                real_time.append(f"{name} {tid} {f.read().strip()}")
            check_equal(real_time, [], "real-time threads")
        finally:
            session.close()
    finally:
        desktop.close()


# ---- Files handed over by the desktop, several copies at once, the command line.

def listed(session):
    """The names of the images in the page's list, in order."""
    return session.run("return [...document.querySelectorAll('.image-row input[type=checkbox]')]"
                       ".map((e) => e.getAttribute('aria-label').slice('Select '.length))")


def log_lines(session):
    """The lines of the page's logs dialog, opened and closed again as a user would."""
    return session.run("""
        const button = [...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('View Logs'));
        if (!button) return null;
        button.click();
        const lines = [...document.querySelectorAll('.log-line')].map((e) => e.textContent);
        document.querySelector("[aria-label='Close logs']").click();
        return lines;""")


def wait_listed(session, names, timeout=30):
    try:
        wait_for("the list " + repr(names), lambda: listed(session) == names, timeout=timeout)
    except AssertionError:
        raise AssertionError(f"listed {listed(session)!r}, expected {names!r}") from None


def program_processes(program, env):
    """The running processes of `program` on the session bus of `env` (the test's own)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        with contextlib.suppress(OSError):
            if os.readlink(f"/proc/{entry}/exe") != os.path.realpath(program):
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                variables = f.read().split(b"\0")
            if ("DBUS_SESSION_BUS_ADDRESS=" + env["DBUS_SESSION_BUS_ADDRESS"]).encode() in variables:
                found.append(int(entry))
    return found


def client_windows(desktop, name="Tessro Pictavo"):
    """The window manager's windows titled `name`."""
    clients = desktop.x(["xprop", "-root", "_NET_CLIENT_LIST"]).partition("#")[2].replace(",", " ").split()
    return [c for c in clients if desktop.x(["xprop", "-id", c, "_NET_WM_NAME"]).strip().endswith(f'"{name}"')]


def launcher(tmp, program, last):
    """A script that runs `program` with its own arguments and then `last`, a path as bytes:
    WebDriver's JSON cannot carry a name that is not UTF-8."""
    path = os.path.join(tmp, "launch")
    quoted = [os.fsencode(shlex.quote(os.fsdecode(a))) for a in (os.fsencode(program), last)]
    with open(path, "wb") as f:
        f.write(b'#!/bin/sh\nexec ' + quoted[0] + b' "$@" ' + quoted[1] + b"\n")
    os.chmod(path, 0o755)
    return path


def case_open_with(o, tmp):
    """Files given on the command line ("Open with") are imported once the page is ready, as a
    drop of them is: in the order given, with the same messages for refused files. Relative
    paths count from the folder the program was started in; "--" ends the options; a name that
    is not UTF-8 reaches the page as a drop's token does."""
    folder = os.path.join(tmp, "open with")
    os.mkdir(folder)
    sample = photo(o.testdata)
    for name in ("Zebra.jpg", "-dash.jpg"):
        shutil.copy(sample, os.path.join(folder, name))
    add_refused_files(folder)
    latin1 = os.fsencode(folder) + b"/caf\xe9.jpg"
    shutil.copy(sample, latin1)
    args = ["Zebra.jpg", os.path.join(folder, "notes.txt"), "broken.jpg", "--", "-dash.jpg"]
    paths = [os.path.join(folder, a) for a in args if a != "--"] + ["\0raw:" + latin1.hex()]
    names = ["Zebra.jpg", "-dash.jpg", "caf\ufffd.jpg"]
    desktop = Desktop(1920, 1080, tmp)
    try:
        session = Session(desktop, launcher(tmp, o.program, latin1), args, cwd=folder)
        try:
            wait_listed(session, names)
            # What a drop of the same files answers, message for message.
            dropped = session.call("ImportPaths", paths)["ok"]
            check_equal([i["name"] for i in dropped["items"]], names, "a drop's items")
            check_equal(log_lines(session), dropped["errors"], "logs")
            check_equal([e.partition(":")[0] for e in dropped["errors"]], ["notes.txt", "broken.jpg"], "refused files")
            check_equal(dropped["errors"][0], "notes.txt: unsupported format", "message for a text file")
            check_equal(session.run("return location.href"), PAGE, "address after the import")
        finally:
            session.close()
    finally:
        desktop.close()


def case_second_launch(o, tmp):
    """A launch while the program runs is a copy of its own on the same session bus: its own
    process and window, whose list holds only its own files (a relative path among them); the
    first window's list is left as it was. Without a session bus a launch comes up all the same."""
    folder = os.path.join(tmp, "second")
    os.mkdir(folder)
    sample = photo(o.testdata)
    for name in ("first.jpg", "third photo.jpg"):
        shutil.copy(sample, os.path.join(folder, name))
    desktop = Desktop(1920, 1080, tmp)
    alone = None
    try:
        first = Session(desktop, o.program, [os.path.join(folder, "first.jpg")])
        try:
            wait_listed(first, ["first.jpg"])
            second = Session(desktop, o.program, ["third photo.jpg"], cwd=folder)
            try:
                wait_listed(second, ["third photo.jpg"])
                check_equal(listed(first), ["first.jpg"], "the first window's list")
                windows = wait_for("two windows", lambda: len(client_windows(desktop)) == 2 and client_windows(desktop))
                owners = {int(desktop.x(["xdotool", "getwindowpid", str(int(w, 16))])) for w in windows}
                check_equal(owners, set(program_processes(o.program, desktop.env)), "processes owning the windows")
                check_equal(len(owners), 2, "processes")

                no_bus = dict(desktop.env, DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(tmp, "no-bus"))
                alone = spawn([o.program, os.path.join(folder, "first.jpg")], env=no_bus)
                wait_for("a third window", lambda: len(client_windows(desktop)) == 3)
                check_equal((alone.poll(), listed(first), listed(second)), (None, ["first.jpg"], ["third photo.jpg"]),
                            "the third copy running, the lists")
            finally:
                second.close()
        finally:
            first.close()
    finally:
        if alone:
            alone.terminate()
            alone.wait()
        desktop.close()


def case_command_line(o, tmp):
    """--help and --version answer without a display; an unknown option is a usage error; after
    "--" everything is a file, which needs a window."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(XDG_DATA_HOME=os.path.join(tmp, "data"), NO_AT_BRIDGE="1")
    usage = "Usage: tessro-pictavo [--help] [--version] [FILE...]"
    cases = [
        (["--help"], 0, "help", ""),
        (["-h"], 0, "help", ""),
        (["photo.jpg", "--help", "--frobnicate"], 0, "help", ""),
        (["--version"], 0, "tessro-pictavo 1.0.0\n", ""),
        (["photo.jpg", "--version"], 0, "tessro-pictavo 1.0.0\n", ""),
        (["--frobnicate"], 2, "", f"tessro-pictavo: unknown option '--frobnicate'\n{usage}\n"),
        (["photo.jpg", "-x", "--version"], 2, "", f"tessro-pictavo: unknown option '-x'\n{usage}\n"),
        (["--", "--help"], 1, "", "Error: Unable to open a display\n"),
    ]
    for args, status, out, err in cases:
        done = subprocess.run([o.program, *args], env=env, capture_output=True, text=True, timeout=30)
        if out == "help":
            lines = done.stdout.splitlines()
            # Ours, and short: not GTK's or GApplication's option groups.
            if not (lines and lines[0] == "Usage: tessro-pictavo [FILE...]" and len(lines) < 20 and
                    "--version" in done.stdout and "gapplication" not in done.stdout and
                    "--display" not in done.stdout):
                raise AssertionError(f"help for {args}: {done.stdout!r}")
            out = done.stdout
        check_equal((done.returncode, done.stdout, done.stderr), (status, out, err), " ".join(args))


def case_wayland(o, tmp):
    """Under a Wayland compositor (no X display at all): the page loads, the bridge answers,
    files given on the command line are imported."""
    first = os.path.join(tmp, "first.jpg")
    shutil.copy(photo(o.testdata), first)
    compositor = Compositor(tmp)
    try:
        session = Session(compositor, o.program, [first])
        try:
            check_equal(session.run("return location.href"), PAGE, "page address")
            answer = session.call("ImportPaths", [os.path.join(tmp, "missing.jpg")])
            check_equal(len(answer["ok"]["errors"]), 1, "errors of a bridge call")
            wait_listed(session, ["first.jpg"])
        finally:
            session.close()
    finally:
        compositor.close()


def case_no_display(o, tmp):
    """Without a display the program says why on standard error, in one line, and fails."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(XDG_DATA_HOME=os.path.join(tmp, "data"), NO_AT_BRIDGE="1")
    done = subprocess.run([o.program], env=env, capture_output=True, text=True, timeout=30)
    check_equal((done.returncode, done.stdout), (1, ""), "exit status and output")
    lines = done.stderr.splitlines()
    if len(lines) != 1 or not lines[0].startswith("Error: ") or len(lines[0]) <= len("Error: "):
        raise AssertionError("standard error: " + repr(done.stderr))


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--program", required=True)
    parser.add_argument("--drag-source", dest="drag_source")
    parser.add_argument("--testdata", default="")
    parser.add_argument("--artifacts", default="artifacts")
    o = parser.parse_args()
    o.program = os.path.abspath(o.program)
    o.drag_source = o.drag_source and os.path.abspath(o.drag_source)
    # The program may still be writing its caches while it exits.
    with tempfile.TemporaryDirectory(prefix="pictavo-window-", ignore_cleanup_errors=True) as tmp:
        try:
            CASES[o.case](o, tmp)
        except Skip as e:
            print("skipped:", e)
            return SKIP
    print("passed:", o.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
