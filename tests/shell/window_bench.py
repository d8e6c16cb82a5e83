#!/usr/bin/env python3
"""How the real window feels with a 40 MP photo: the longest gap between animation frames, the
longest time page scripts were held up, and the time from the preview request to painted frames,
in Advanced mode (original + result) and with the seven Basic versions; and launch → first paint.
    window_bench.py --program PATH --testdata DIR [--runs N]
Prints one line per measurement. Exit 77 when a tool or the sample photos are missing."""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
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
            session.run("location.reload()")
            harness.wait_for("the page", lambda: session.run(
                "return document.readyState === 'complete' && document.getElementById('root')?.childElementCount > 0"))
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
    parser.add_argument("--only", choices=["advanced", "basic", "launch"], help="one measurement alone")
    o = parser.parse_args()
    try:
        with tempfile.TemporaryDirectory(prefix="pictavo-bench-window-") as tmp:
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
