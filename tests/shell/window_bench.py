#!/usr/bin/env python3
"""How the real window feels with a 40 MP photo: the longest gap between animation frames, the
longest time page scripts were held up, and the time from the preview request to painted frames,
in Advanced mode (original + result) and with the seven Basic versions; and launch → first paint.
With --only shoot: N real 12–20 MP photos opened at once on the command line ("Open with"):
launch → rows listed, the longest frame gap, and the peak memory of the program and of each
WebKit process; --before PATH measures another build of the program side by side.
    window_bench.py --program PATH --testdata DIR [--runs N] [--only shoot --photos 200,20]
Prints one line per measurement. Exit 77 when a tool or the sample photos are missing."""

import argparse
import concurrent.futures
import contextlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test as harness  # noqa: E402

VERSION_KEYS = ["original", "article", "large", "product", "social-square", "portrait", "social-share"]

# Records every animation frame and a 10 ms timer; `mark` starts a measurement, and the frames
# count as painted once every preview image in the page is decoded and two frames have passed.
PROBE = """
const p = window.__probe = {frames: [], late: [], start: 0, request: 0, answer: 0, painted: 0};
const frame = (t) => { p.frames.push(performance.now()); requestAnimationFrame(frame); };
requestAnimationFrame(frame);
let due = performance.now() + 10;
const tick = () => { const now = performance.now(); p.late.push([now, now - due]); due = now + 10; setTimeout(tick, 10); };
setTimeout(tick, 10);
p.events = [];
const note = (what) => p.events.push([Math.round(performance.now()), what]);
const fetch0 = window.fetch;
window.fetch = function (url, init) {
  const preview = String(url).includes('/__bridge/PreviewVariants');
  if (preview) p.request = performance.now();
  note('fetch ' + String(url).slice(16, 60));
  const answer = fetch0.call(this, url, init);
  answer.then((r) => { note('response ' + String(url).slice(16, 60)); if (preview) p.answer = performance.now(); });
  return answer;
};
const text0 = Response.prototype.text;
Response.prototype.text = function () {
  const url = this.url.slice(16, 60);
  return text0.call(this).then((t) => { note('text ' + url + ' ' + t.length); return t; });
};
const reader0 = ReadableStreamDefaultReader.prototype.read;
let reads = 0;
ReadableStreamDefaultReader.prototype.read = function () {
  if (reads++ === 0) note('first read');
  return reader0.call(this).then((r) => { if (r.done) { note('reads ' + reads); reads = 0; } return r; });
};
const read0 = FileReader.prototype.readAsDataURL;
FileReader.prototype.readAsDataURL = function (blob) {
  note('readAsDataURL ' + blob.size);
  this.addEventListener('load', () => note('read ' + blob.size));
  return read0.call(this, blob);
};
const decode0 = HTMLImageElement.prototype.decode;
HTMLImageElement.prototype.decode = function () {
  note('decode');
  return decode0.call(this).then((v) => { note('decoded ' + this.naturalWidth); return v; });
};
"""

# Resolves once `count` preview images show decoded pixels of the sizes asked for.
PAINTED = """
const [count] = arguments;
const p = window.__probe;
const check = async () => {
  const imgs = [...document.querySelectorAll('.frame-canvas img')].filter((i) => i.offsetParent !== null);
  const ready = imgs.filter((i) => i.complete && i.naturalWidth > 0);
  if (p.request && ready.length >= count) {
    try { await Promise.all(ready.map((i) => i.decode())); } catch (e) { setTimeout(check, 20); return; }
    requestAnimationFrame(() => requestAnimationFrame(() => {
      p.painted = performance.now();
      p.sizes = ready.map((i) => [i.naturalWidth, i.naturalHeight]);
    }));
    return;
  }
  setTimeout(check, 20);
};
check();
"""

FIGURES = """
const p = window.__probe;
const within = (t) => t >= p.request && t <= p.painted;
const frames = p.frames.filter(within);
let gap = 0;
for (let i = 1; i < frames.length; i++) gap = Math.max(gap, frames[i] - frames[i - 1]);
if (frames.length) gap = Math.max(gap, frames[0] - p.request, p.painted - frames[frames.length - 1]);
const late = Math.max(0, ...p.late.filter(([t]) => within(t)).map(([, l]) => l));
const gaps = [];
for (let i = 1; i < frames.length; i++) if (frames[i] - frames[i - 1] > 100) gaps.push([Math.round(frames[i - 1] - p.request), Math.round(frames[i] - frames[i - 1])]);
const lates = p.late.filter(([t, l]) => within(t) && l > 100).map(([t, l]) => [Math.round(t - l - p.request), Math.round(l)]);
return {gap, late, answer: p.answer - p.request, painted: p.painted - p.request, gaps, lates,
        events: p.events.map(([t, w]) => [t - Math.round(p.request), w])};
"""


def make_40mp(testdata, tmp):
    """Four 12 MP sample photos tiled into one 7296 × 5472 camera-like JPEG (q92)."""
    folder = os.path.join(testdata, "photos")
    names = sorted(n for n in os.listdir(folder) if n.startswith("fsf_IMG"))[:2] if os.path.isdir(folder) else []
    if len(names) < 2:
        raise harness.Skip("the 12 MP sample photos are missing")
    tiles = [os.path.join(folder, n) for n in names * 2]
    out = os.path.join(tmp, "camera-40mp.jpg")
    subprocess.run(["convert", "(", tiles[0], tiles[1], "+append", ")", "(", tiles[2], tiles[3], "+append", ")",
                    "-append", "-resize", "7296x5472!", "-quality", "92", out], check=True)
    return out


def measure_previews(o, tmp, source, mode, versions, count):
    desktop = harness.Desktop(1920, 1080, tmp)
    try:
        session = harness.Session(desktop, o.program)
        try:
            session.run("localStorage.setItem('lumenfold-mode', arguments[0]);"
                        "localStorage.setItem('lumenfold-versions', JSON.stringify(arguments[1]));", mode, versions)
            session.reload()
            session.run(PROBE)
            session.run("window.__pictavoShell.drop(10, 10, [arguments[0]])", source)
            session.run("const done = () => {};\n" + PAINTED, count)
            sizes = harness.wait_for("painted previews", lambda: session.run("return window.__probe.sizes"),
                                     timeout=300, step=0.5)
            figures = session.run(FIGURES)
            figures["sizes"] = sizes
            if os.environ.get("BENCH_EVENTS"):
                print(json.dumps(figures["events"]), "\ngaps", figures["gaps"], "\nlate", figures["lates"], flush=True)
            for key in ("events", "gaps", "lates"):
                del figures[key]
            return figures
        finally:
            session.close()
    finally:
        desktop.close()


def process_start(name, after):
    """Wall-clock start time of the newest process called `name` started after `after`."""
    ticks = os.sysconf("SC_CLK_TCK")
    with open("/proc/uptime") as f:
        boot = time.time() - float(f.read().split()[0])  # /proc/stat's btime is in whole seconds
    best = None
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        if stat[stat.index("(") + 1:stat.rindex(")")] != name[:15]:
            continue
        started = boot + int(stat[stat.rindex(")") + 2:].split()[19]) / ticks
        if started >= after - 1 and (best is None or started > best):
            best = started
    return best


def measure_launch(o, tmp):
    """Launch → first paint, with where the time went: from the program's start to the page's
    navigation (window, web process), the page's own load, and its first contentful paint."""
    desktop = harness.Desktop(1920, 1080, tmp)
    try:
        asked = time.time()
        session = harness.Session(desktop, o.program)
        try:
            t = session.run("""
                const n = performance.timing, paint = performance.getEntriesByType('paint');
                const fcp = paint.find((e) => e.name === 'first-contentful-paint');
                return {origin: performance.timeOrigin, responseEnd: n.responseEnd - n.navigationStart,
                        domContentLoaded: n.domContentLoadedEventEnd - n.navigationStart,
                        load: n.loadEventEnd - n.navigationStart, firstPaint: fcp ? fcp.startTime : null};""")
            started = process_start(os.path.basename(o.program), asked)
            navigation = t["origin"] / 1000 - started
            figures = {"launch→navigation": navigation,
                       **{f"navigation→{k}": v / 1000 for k, v in t.items() if k != "origin" and v is not None}}
            if t["firstPaint"] is not None:
                figures["launch→first paint"] = navigation + t["firstPaint"] / 1000
            return figures
        finally:
            session.close()
    finally:
        desktop.close()


# ---- A whole shoot opened at once.

# Every animation frame, and the frames at which the list first holds `count` rows and at which
# every row's picture is decoded (rows painted); the first frame showing the current image's
# preview from the rows listed on, and again from the rows painted on.
SHOOT_PROBE = """
const [count] = arguments;
const p = window.__shoot = {count, frames: [], start: performance.now(), origin: performance.timeOrigin,
                            listed: 0, painted: 0, preview: 0, firstPreview: 0};
const pictures = () => [...document.querySelectorAll('.image-row img')];
const previewShown = () => {
  const shown = [...document.querySelectorAll('.frame-canvas img')].filter((i) => i.offsetParent !== null);
  return shown.length > 0 && shown.every((i) => i.complete && i.naturalWidth > 0 && !i.classList.contains('decoding'));
};
const frame = () => {
  const now = performance.now();
  p.frames.push(now);
  if (!p.listed && document.querySelectorAll('.image-row').length >= count) p.listed = now;
  if (p.listed && !p.painted) {
    const imgs = pictures();
    if (imgs.length >= count && imgs.every((i) => i.complete && i.naturalWidth > 0)) p.painted = now;
  }
  if (p.listed && !p.preview && previewShown()) {
    if (!p.firstPreview) p.firstPreview = now;
    if (p.painted) p.preview = now;
  }
  if (!p.preview || performance.now() - p.preview < 500) requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
// When the moved thumbnails' pieces were asked for, and when the renditions arrived.
p.pieces = [];
const fetch0 = window.fetch;
window.fetch = function (url, init) {
  if (String(url).includes('/text/')) p.pieces.push(performance.now());
  return fetch0.call(this, url, init);
};
"""

SHOOT_FIGURES = """
const p = window.__shoot;
const frames = p.frames.filter((t) => t <= p.painted);
let gap = 0, at = 0;
for (let i = 1; i < frames.length; i++) if (frames[i] - frames[i - 1] > gap) { gap = frames[i] - frames[i - 1]; at = frames[i - 1]; }
const long = [];
for (let i = 1; i < p.frames.length; i++) if (p.frames[i] - p.frames[i - 1] > 100)
  long.push([Math.round(p.frames[i - 1] - p.start), Math.round(p.frames[i] - p.frames[i - 1])]);
const pieces = p.pieces.length ? [p.pieces.length, Math.round(p.pieces[0] - p.start),
                                   Math.round(p.pieces[p.pieces.length - 1] - p.start)] : [];
return {origin: p.origin, start: p.start, listed: p.listed, painted: p.painted, preview: p.preview,
        firstPreview: p.firstPreview, gap, at, long, pieces,
        rows: document.querySelectorAll('.image-row').length};
"""


def make_shoot(testdata, folder, count):
    """`count` distinct camera JPEGs of 12–20 MP made from the sample photos: each one a re-encode
    of a sample (one under 12 MP first enlarged to 12 MP) with a square of its own drawn in, so that
    no two files, thumbnails or data URLs are alike. Files already made are kept."""
    photos = os.path.join(testdata, "photos")
    samples = sorted(n for n in os.listdir(photos) if n.lower().endswith(".jpg")) if os.path.isdir(photos) else []
    if len(samples) < 5:
        raise harness.Skip("the five sample photos are missing")
    if not shutil.which("convert"):
        raise harness.Skip("ImageMagick is not installed")
    os.makedirs(folder, exist_ok=True)
    wanted = [os.path.join(folder, f"shoot-{i:03d}.jpg") for i in range(count)]

    def make(i):
        out = wanted[i]
        if os.path.exists(out):
            return
        source = os.path.join(photos, samples[i % len(samples)])
        x, y = 200 + (i * 97) % 1500, 200 + (i * 61) % 1500
        colour = f"#{(i * 53) % 256:02x}{(i * 101) % 256:02x}{(i * 151) % 256:02x}"
        size = subprocess.run(["identify", "-format", "%w %h", source], capture_output=True, text=True, check=True)
        width, height = map(int, size.stdout.split()[:2])
        enlarge = ["-resize", "12000000@"] if width * height < 12_000_000 else []
        subprocess.run(["convert", source, *enlarge, "-fill", colour,
                        "-draw", f"rectangle {x},{y} {x + 300},{y + 300}", "-quality", "92", out + ".part"],
                       check=True)
        os.rename(out + ".part", out)

    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        list(pool.map(make, range(count)))
    return wanted


def peak_memory(pid):
    """Peak resident memory (VmHWM) of `pid` in MiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0


def measure_shoot(program, tmp, paths, theme=None, shots=None):
    """Launches `program` with `paths` on its command line and follows the page until every row
    is painted and the first preview shown. With `shots` (a file name prefix) the screen is
    saved 5 s and 15 s after launch and at the end."""
    desktop = harness.Desktop(1920, 1080, tmp)
    try:
        if theme:
            session = harness.Session(desktop, program)
            session.run("localStorage.setItem('lumenfold-theme', arguments[0])", theme)
            session.close()
        asked = time.time()
        session = harness.Session(desktop, program, paths)
        try:
            session.run(SHOOT_PROBE, len(paths))
            started = process_start(os.path.basename(program), asked)
            timeline, sampling = [], threading.Event()
            if os.environ.get("BENCH_EVENTS"):
                mine = [pid for pid, name in harness.descendants(session.driver.pid)
                        if name == os.path.basename(program)[:15]]

                def sample():
                    while not sampling.wait(1):
                        with contextlib.suppress(OSError):
                            with open(f"/proc/{mine[0]}/status") as f:
                                rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
                            timeline.append((round(time.time() - started), rss // 1024))
                threading.Thread(target=sample, daemon=True).start()
            taken = []

            def done():
                if shots:
                    for at in (5, 15):
                        if at not in taken and time.time() - started >= at:
                            desktop.x(["import", "-window", "root", f"{shots}-{at:02d}s.png"], check=True)
                            taken.append(at)
                return session.run("return window.__shoot.preview > 0")
            harness.wait_for("the rows and the first preview", done, timeout=600, step=0.25)
            if shots:
                desktop.x(["import", "-window", "root", f"{shots}-end.png"], check=True)
            f = session.run(SHOOT_FIGURES)
            sampling.set()
            if os.environ.get("BENCH_EVENTS"):
                print("program RSS MiB by second:", timeline, flush=True)
                print("gaps over 100 ms [ms after the probe, length]:", f["long"], "pieces [count, first, last]:",
                      f["pieces"], "listed", round(f["listed"] - f["start"]), "painted", round(f["painted"] - f["start"]),
                      flush=True)
            time.sleep(1)
            processes = harness.descendants(session.driver.pid)
            me = [pid for pid, name in processes if name == os.path.basename(program)[:15]]
            memory = {"program": max(peak_memory(pid) for pid in me)}
            for pid, name in processes:
                if name.startswith("WebKit"):
                    memory[name] = max(memory.get(name, 0), peak_memory(pid))
            wall = lambda t: (f["origin"] + t) / 1000  # noqa: E731
            return {"rows": f["rows"], "launch→rows listed": wall(f["listed"]) - started,
                    "launch→rows painted": wall(f["painted"]) - started,
                    "rows listed→first preview": (f["firstPreview"] - f["listed"]) / 1000,
                    "rows painted→first preview": (f["preview"] - f["painted"]) / 1000,
                    "longest frame gap ms": f["gap"], "gap at s": wall(f["at"]) - started,
                    "probe from s": wall(f["start"]) - started, "gaps over 100 ms": len(f["long"]),
                    "memory MiB": memory}
        finally:
            session.close()
    finally:
        desktop.close()


def shoot(o, tmp):
    counts = [int(n) for n in o.photos.split(",")]
    folder = o.keep or os.path.join(tmp, "shoot")
    started = time.monotonic()
    photos = make_shoot(o.testdata, folder, max(counts))
    print(f"{max(counts)} photos in {folder} ({time.monotonic() - started:.0f} s to make)", flush=True)
    programs = [("after", o.program)] + ([("before", os.path.abspath(o.before))] if o.before else [])
    for count in counts:
        for run in range(o.runs):
            for label, program in programs:
                with tempfile.TemporaryDirectory(prefix="pictavo-shoot-", dir=tmp) as home:
                    shots = None
                    if o.shots and count == max(counts) and run == 0:
                        os.makedirs(o.shots, exist_ok=True)
                        shots = os.path.join(o.shots, f"{label}-{count}-{o.theme or 'dark'}")
                    f = measure_shoot(program, home, photos[:count], o.theme, shots)
                    print(f"shoot N={count} {label} run {run + 1}: " + json.dumps(
                        {k: round(v, 2) if isinstance(v, float) else v for k, v in f.items()
                         if k != "memory MiB"}, ensure_ascii=False) +
                          "; peak MiB " + json.dumps({k: round(v) for k, v in f["memory MiB"].items()}), flush=True)


def report(name, runs):
    keys = [k for k in runs[0] if isinstance(runs[0][k], (int, float))]
    parts = [f"{k} median {statistics.median(r[k] for r in runs):.0f} ms (max {max(r[k] for r in runs):.0f})"
             for k in keys]
    print(f"{name}: " + "; ".join(parts) + f"; sizes {runs[-1].get('sizes')}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--testdata", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only", choices=["advanced", "basic", "launch", "shoot"], help="one measurement alone")
    parser.add_argument("--photos", default="200,20", help="shoot: how many photos to open at once, e.g. 200,20")
    parser.add_argument("--before", help="shoot: another build of the program, measured side by side")
    parser.add_argument("--keep", help="shoot: folder for the generated photos, kept for later runs")
    parser.add_argument("--theme", choices=["dark", "light"], help="shoot: the page's theme")
    parser.add_argument("--shots", help="shoot: folder for screenshots at 5 s, 15 s and the end of the largest N")
    o = parser.parse_args()
    try:
        with tempfile.TemporaryDirectory(prefix="pictavo-bench-window-") as tmp:
            if o.only == "shoot":
                shoot(o, tmp)
                return 0
            source = make_40mp(o.testdata, tmp) if o.only != "launch" else None
            if o.only in (None, "advanced"):
                advanced = [measure_previews(o, tmp, source, "advance", ["article"], 2) for _ in range(o.runs)]
                report("40 MP Advanced (original + result)", advanced)
            if o.only in (None, "basic"):
                basic = [measure_previews(o, tmp, source, "simple", VERSION_KEYS, 7) for _ in range(o.runs)]
                report("40 MP Basic, seven versions", basic)
            if o.only in (None, "launch"):
                launches = [measure_launch(o, tmp) for _ in range(o.runs)]
                print("launch (seconds, medians): " + json.dumps({k: round(statistics.median(r[k] for r in launches), 3)
                                                                  for k in launches[0]}, ensure_ascii=False))
    except harness.Skip as e:
        print("skipped: " + str(e))
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
