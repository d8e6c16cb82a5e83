#!/usr/bin/env python3
"""Memory under hostile input, through pictavo-bridge: each row makes its files in a temporary
folder, runs its calls in a fresh bridge and prints the peak resident memory (VmHWM) and what
stays resident afterwards (VmRSS 3 s after the answers are in and the images removed), beside the
bridge's idle size. --before OLD_BRIDGE runs every row with another build too, one bridge at a
time, never both at once.
    memory_bench.py --bridge PATH --testdata DIR [--before PATH] [--only ROW,...] [--keep DIR]
Rows: thin, thin4, canvas, imports, preview, export, line. Exit 77 when a sample or tool is
missing."""

import argparse
import json
import os
import re
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

MIB = 1 << 20
ROWS = ["thin", "thin4", "canvas", "imports", "preview", "export", "line"]
# Address-space guards (GB): a row that runs away fails instead of taking the shared machine.
HEAVY_ROWS = {"thin4", "imports", "preview"}


class Skip(Exception):
    pass


# --- The files.

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def thin_png(path, height):
    """A grey PNG one pixel wide and `height` tall: 80 MB of rows deflate to about 77 KB."""
    header = struct.pack(">IIBBBBB", 1, height, 8, 0, 0, 0, 0)
    rows = zlib.compress(b"\0\0" * height, 9)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", rows) + png_chunk(b"IEND", b""))


def riff_chunk(kind, data):
    return kind + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def canvas_webp(path, tmp):
    """An animated WebP of a few dozen bytes whose canvas is 16,777,216 × 2, under a .jpg name."""
    pixel = os.path.join(tmp, "pixel.webp")
    subprocess.run(["convert", "-size", "1x1", "xc:red", "-define", "webp:lossless=true", pixel], check=True)
    with open(pixel, "rb") as f:
        data = f.read()
    at = data.find(b"VP8L")
    if at < 0:
        raise Skip("ImageMagick wrote no lossless WebP")
    size = struct.unpack("<I", data[at + 4:at + 8])[0]
    bitstream = riff_chunk(b"VP8L", data[at + 8:at + 8 + size])
    u24 = lambda v: struct.pack("<I", v)[:3]  # noqa: E731
    vp8x = bytes([0x02, 0, 0, 0]) + u24((1 << 24) - 1) + u24(2 - 1)
    anim = struct.pack("<IH", 0, 0)
    anmf = u24(0) + u24(0) + u24(0) + u24(0) + u24(100) + bytes([0]) + bitstream
    body = b"WEBP" + riff_chunk(b"VP8X", vp8x) + riff_chunk(b"ANIM", anim) + riff_chunk(b"ANMF", anmf)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def samples(testdata):
    folder = os.path.join(testdata, "photos")
    names = sorted(n for n in os.listdir(folder) if n.startswith("fsf_IMG")) if os.path.isdir(folder) else []
    if len(names) < 2:
        raise Skip("the 12 MP sample photos are missing")
    if not shutil.which("convert"):
        raise Skip("ImageMagick is not installed")
    return [os.path.join(folder, n) for n in names[:2]]


def photo_40mp(testdata, folder):
    """Four 12 MP sample photos tiled into one 7296 × 5472 JPEG with strong noise (44 MB), so that
    its full-size versions at quality 98–100 are 50–57 MB each, as a noisy camera's are."""
    out = os.path.join(folder, "noisy-40mp.jpg")
    if not os.path.exists(out):
        a, b = samples(testdata)
        subprocess.run(["convert", "(", a, b, "+append", ")", "(", b, a, "+append", ")", "-append",
                        "-resize", "7296x5472!", "-attenuate", "10", "+noise", "Gaussian", "-quality", "95",
                        out + ".part"], check=True)
        os.rename(out + ".part", out)
    return out


def png_40mp(testdata, folder):
    """A 12 MP sample enlarged to 7296 × 5472 as PNG (under the 80 MB file limit)."""
    out = os.path.join(folder, "camera-40mp.png")
    if not os.path.exists(out):
        subprocess.run(["convert", samples(testdata)[0], "-resize", "7296x5472!", out + ".part.png"], check=True)
        os.rename(out + ".part.png", out)
    return out


# --- One bridge, watched from /proc.

def status(pid, key):
    """A /proc/<pid>/status figure in MiB, or None once the process is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) / 1024
    except OSError:
        return None
    return None


class Bridge:
    """pictavo-bridge on pipes. Answers are read as they come and kept only as their head and
    length (the parsed value too when under `keep` bytes): answers of a GB must not double in
    this process."""

    def __init__(self, program, folder, limit_gb):
        def guard():
            limit = int(limit_gb * (1 << 30))
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        self.proc = subprocess.Popen([program, "--choose-folder", folder], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, preexec_fn=guard, bufsize=0)
        self.pid = self.proc.pid
        self.answers = {}
        self.cv = threading.Condition()
        self.next_id = 0
        self.peak_rss = 0.0
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.sampling = True
        self.sampler = threading.Thread(target=self._sample, daemon=True)
        self.sampler.start()

    def _sample(self):
        while self.sampling:
            rss = status(self.pid, "VmRSS")
            if rss is None:
                return
            self.peak_rss = max(self.peak_rss, rss)
            time.sleep(0.01)

    def _read(self, keep=256 * MIB):
        fd = self.proc.stdout.fileno()
        head, length, pending = bytearray(), 0, b""
        while True:
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                break
            start = 0
            while True:
                end = chunk.find(b"\n", start)
                piece = chunk[start:] if end < 0 else chunk[start:end]
                length += len(piece)
                if len(head) < keep:
                    head += piece[:keep - len(head)]
                if end < 0:
                    break
                self._line(bytes(head), length, length <= keep)
                head, length = bytearray(), 0
                start = end + 1
        with self.cv:
            self.answers["eof"] = True
            self.cv.notify_all()

    def _line(self, head, length, whole):
        if head.startswith(b'{"event"'):
            return
        m = re.match(rb'\{"id":(-?\d+|null)', head)
        key = m.group(1).decode() if m else "?"
        value = json.loads(head) if whole else None
        error = value.get("error") if value else (b'"error":' in head[:200] and "(long)")
        with self.cv:
            self.answers.setdefault(key, []).append({"length": length, "value": value, "error": error})
            self.cv.notify_all()

    def send(self, method, *args):
        self.next_id += 1
        line = json.dumps({"id": self.next_id, "method": method, "args": list(args)}) + "\n"
        self.proc.stdin.write(line.encode())
        return self.next_id

    def write(self, data):
        self.proc.stdin.write(data)

    def wait(self, key, timeout=600):
        key = str(key)
        deadline = time.monotonic() + timeout
        with self.cv:
            while key not in self.answers:
                if "eof" in self.answers or time.monotonic() > deadline:
                    raise RuntimeError(f"no answer to call {key} (bridge ended: {self.proc.poll()})")
                self.cv.wait(1)
            answer = self.answers[key].pop(0)
            if not self.answers[key]:
                del self.answers[key]
            return answer

    def call(self, method, *args, timeout=600):
        answer = self.wait(self.send(method, *args), timeout)
        if answer["error"]:
            raise RuntimeError(f"{method}: {answer['error']}")
        return answer

    # The program gives kept blocks and free heap back 2 s after its last work.
    def rss(self, settle=3.0):
        time.sleep(settle)
        return status(self.pid, "VmRSS")

    def hwm(self):
        return status(self.pid, "VmHWM")

    def close(self):
        self.sampling = False
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        self.proc.wait(600)
        self.reader.join(10)


def imported_ids(answer):
    result = answer["value"]["result"]
    if result["errors"]:
        raise RuntimeError("import errors: " + "; ".join(result["errors"])[:300])
    return [item["id"] for item in result["items"]]


def import_and_remove(bridge, path):
    for image in imported_ids(bridge.call("ImportPaths", [path])):
        bridge.call("RemoveImage", image)


def full_size_versions(count):
    """`count` distinct full-size JPG versions, quality 98–100 (the backgrounds tell them apart)."""
    return [{"key": f"full-{i + 1:02d}",
             "options": {"format": "jpg", "quality": 98 + i % 3, "background": f"#ffff{255 - i:02x}",
                         "metadata": True, "anchor": "center", "cropWidth": 1, "cropHeight": 1,
                         "paddingColor": "#ffffff"}} for i in range(count)]


# --- The rows: each returns (figures, note) with figures in MiB.

def row_thin(bridge, files):
    start = time.monotonic()
    import_and_remove(bridge, files["thin"][0])
    took = time.monotonic() - start
    return {"peak": bridge.hwm(), "after": bridge.rss()}, f"{took:.1f} s"


def row_thin4(bridge, files):
    afters = []
    for path in files["thin"]:
        import_and_remove(bridge, path)
        afters.append(bridge.rss())
    return {"peak": bridge.hwm(), "after": afters[-1]}, "after each: " + " → ".join(f"{a:.0f}" for a in afters)


def row_canvas(bridge, files):
    answer = bridge.wait(bridge.send("ImportPaths", [files["canvas"]]))
    result = answer["value"]["result"]
    for item in result["items"]:
        bridge.call("RemoveImage", item["id"])
    note = "imported" if result["items"] else "refused: " + "; ".join(result["errors"])[:80]
    return {"peak": bridge.hwm(), "after": bridge.rss()}, note


def row_imports(bridge, files):
    paths = files["pngs"]
    start = time.monotonic()
    calls = [bridge.send("ImportPaths", paths) for _ in range(4)]
    ids = []
    for call in calls:
        answer = bridge.wait(call)
        ids += imported_ids(answer)
    took = time.monotonic() - start
    peak = bridge.hwm()
    for image in ids:
        bridge.call("RemoveImage", image)
    return {"peak": peak, "after": bridge.rss()}, f"4 × {len(paths)} imported in {took:.1f} s"


def row_preview(bridge, files):
    image = imported_ids(bridge.call("ImportPaths", [files["photo"]]))[0]
    start = time.monotonic()
    answer = bridge.call("PreviewVariants", image, "Hostile preview", full_size_versions(20), False)
    took = time.monotonic() - start
    peak = bridge.hwm()
    bridge.call("RemoveImage", image)
    return ({"peak": peak, "after": bridge.rss(), "answer": answer["length"] / MIB},
            f"answer {answer['length'] / MIB:.0f} MiB in {took:.1f} s")


def row_export(bridge, files):
    image = imported_ids(bridge.call("ImportPaths", [files["photo"]]))[0]
    start = time.monotonic()
    answer = bridge.call("Export", {"items": [{"id": image, "title": "Hostile export"}], "directory": files["out"],
                                    "variants": full_size_versions(20)})
    took = time.monotonic() - start
    results = answer["value"]["result"]
    written = sum(r["bytes"] for r in results if r["path"])
    peak = bridge.hwm()
    bridge.call("RemoveImage", image)
    for name in os.listdir(files["out"]):
        os.remove(os.path.join(files["out"], name))
    return {"peak": peak, "after": bridge.rss()}, f"{len(results)} files, {written / MIB:.0f} MiB written in {took:.1f} s"


def row_line(bridge, files):
    block = b"garbage " * (MIB // 8)
    start = time.monotonic()
    for _ in range(1024):
        bridge.write(block)
    bridge.write(b"\n")
    refused = bridge.wait("null")
    answer = bridge.call("CancelExport")
    took = time.monotonic() - start
    note = f"refused ({refused['error'][:60]}), next call answered, {took:.1f} s" if answer else "?"
    return {"peak": bridge.hwm(), "after": bridge.rss()}, note


RUN = {"thin": row_thin, "thin4": row_thin4, "canvas": row_canvas, "imports": row_imports, "preview": row_preview,
       "export": row_export, "line": row_line}
TITLES = {"thin": "PNG 1 × 40,000,000 (77 KB): import, remove",
          "thin4": "four PNGs 1 × 40/39/38/37 M, each imported and removed",
          "canvas": "92-byte WebP named .jpg, canvas 16,777,216 × 2",
          "imports": "4 concurrent ImportPaths, 15 copies of a 40 MP PNG each",
          "preview": "PreviewVariants, 20 full-size JPG versions q98–100 of a 40 MP photo",
          "export": "Export of the same 20 versions",
          "line": "a 1 GB line of garbage, then a call"}


def make_files(rows, testdata, folder):
    files = {"out": os.path.join(folder, "out")}
    os.makedirs(files["out"], exist_ok=True)
    if {"thin", "thin4"} & set(rows):
        files["thin"] = []
        for millions in (40, 39, 38, 37) if "thin4" in rows else (40,):
            path = os.path.join(folder, f"thin-{millions}m.png")
            if not os.path.exists(path):
                thin_png(path, millions * 1_000_000)
            files["thin"].append(path)
    if "canvas" in rows:
        files["canvas"] = os.path.join(folder, "canvas.jpg")
        canvas_webp(files["canvas"], folder)
    if "imports" in rows:
        png = png_40mp(testdata, folder)
        files["pngs"] = []
        for i in range(15):
            copy = os.path.join(folder, f"copy-{i + 1:02d}.png")
            if not os.path.exists(copy):
                shutil.copyfile(png, copy)
            files["pngs"].append(copy)
    if {"preview", "export"} & set(rows):
        files["photo"] = photo_40mp(testdata, folder)
    return files


def wait_for_memory(gb):
    """Heavy rows start only when the shared machine has the memory free."""
    for _ in range(120):
        with open("/proc/meminfo") as f:
            free = next(int(line.split()[1]) for line in f if line.startswith("MemAvailable:")) / (1 << 20)
        if free >= gb:
            return
        print(f"  waiting: {free:.1f} GB available, the row needs {gb} GB", flush=True)
        time.sleep(5)
    raise RuntimeError("not enough free memory for the row")


def measure(program, row, files, limit_gb):
    if row in HEAVY_ROWS:
        wait_for_memory(limit_gb + 2)
    bridge = Bridge(program, files["out"], limit_gb)
    try:
        bridge.call("CancelExport")
        idle = bridge.rss(0.5)
        figures, note = RUN[row](bridge, files)
        figures["idle"] = idle
        figures["sampled"] = bridge.peak_rss
        return figures, note
    except RuntimeError as e:
        return {"idle": 0, "peak": bridge.hwm() or 0, "after": 0}, f"FAILED: {e}"
    finally:
        bridge.close()


def show(figures):
    return f"peak {figures['peak']:7.0f}  after {figures['after']:6.0f}  (idle {figures['idle']:.0f})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bridge", required=True)
    parser.add_argument("--before", help="another build of pictavo-bridge, measured row by row beside it")
    parser.add_argument("--testdata", required=True)
    parser.add_argument("--only", help="rows, comma-separated: " + ",".join(ROWS))
    parser.add_argument("--keep", help="folder for the made files, kept for later runs")
    parser.add_argument("--limit-gb", type=float, default=6, help="address-space guard of each bridge")
    parser.add_argument("--heavy-limit-gb", type=float, default=14, help="the guard of the thin4, imports and preview rows")
    o = parser.parse_args()
    rows = o.only.split(",") if o.only else ROWS
    if any(r not in ROWS for r in rows):
        parser.error("unknown row")
    try:
        with tempfile.TemporaryDirectory(prefix="pictavo-bench-memory-") as tmp:
            folder = o.keep or tmp
            os.makedirs(folder, exist_ok=True)
            files = make_files(rows, o.testdata, folder)
            builds = [("after", o.bridge)] + ([("before", o.before)] if o.before else [])
            print(f"MiB, resident (VmHWM peak, VmRSS after), CPUs {len(os.sched_getaffinity(0))}", flush=True)
            for row in rows:
                limit = o.heavy_limit_gb if row in HEAVY_ROWS else o.limit_gb
                print(TITLES[row], flush=True)
                for name, program in reversed(builds):
                    figures, note = measure(os.path.abspath(program), row, files, limit)
                    print(f"  {name:6} {show(figures)}  {note}", flush=True)
    except Skip as e:
        print("skipped: " + str(e))
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
