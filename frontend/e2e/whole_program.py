#!/usr/bin/env python3
"""The page inside the real program under Xvfb: add two photos through the real dialog, tick two
versions, see their previews, export into a folder and check the files, the progress and the logs.
    whole_program.py --program PATH --testdata DIR --artifacts DIR
Exit 0 passed, 1 failed, 77 skipped (a needed tool or sample is missing)."""

import argparse
import os
import shutil
import sys
import tempfile
import time
import traceback

# The window's own harness: Xvfb with openbox, WebKitWebDriver sessions, waiting helpers.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "shell"))
import window_test as harness  # noqa: E402

PHOTOS = {"harbour.jpg": "harbour", "Beach Day.jpg": "beach-day"}
VERSIONS = ["article", "product"]


def click_button(session, name):
    """Clicks the page's button whose accessible name or text is `name`, as a user would."""
    found = session.run("""
        const name = arguments[0];
        const b = [...document.querySelectorAll('button, input[type=checkbox]')].find((e) =>
          (e.getAttribute('aria-label') || e.textContent).trim() === name);
        if (!b || b.disabled) return false;
        b.click();
        return true;""", name)
    if not found:
        raise AssertionError(f"no enabled control named {name!r}")


def shot(desktop, artifacts, name):
    time.sleep(1.0)  # the view paints a moment after the page's state changes
    desktop.x(["import", "-window", "root", os.path.join(artifacts, name)])


def text(session, selector):
    return session.run("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", selector)


def run(o, tmp):
    samples = sorted(n for n in os.listdir(os.path.join(o.testdata, "photos")) if n.lower().endswith(".jpg")) \
        if os.path.isdir(os.path.join(o.testdata, "photos")) else []
    if len(samples) < 2:
        raise harness.Skip("fewer than two sample photos")
    pick = os.path.join(tmp, "pick")
    out = os.path.join(tmp, "out")
    os.mkdir(pick)
    os.mkdir(out)
    for sample, name in zip(samples, PHOTOS):
        shutil.copy(os.path.join(o.testdata, "photos", sample), os.path.join(pick, name))
    os.makedirs(o.artifacts, exist_ok=True)
    failure_shot = os.path.join(o.artifacts, "whole-program-dialog.png")

    desktop = harness.Desktop(1920, 1080, tmp)
    try:
        session = harness.Session(desktop, o.program)
        try:
            harness.wait_for("the page", lambda: session.run("return !!document.querySelector('.add-images')"))
            for name in PHOTOS:
                click_button(session, "Add Images")
                harness.answer_file_dialog(desktop, "Select images", pick, name, failure_shot=failure_shot)
                harness.wait_for(name + " in the list",
                                 lambda: session.run("return !!document.querySelector(`[aria-label='Select ${arguments[0]}']`)", name))

            # A fresh profile ticks "Article"; tick "Product" too.
            click_button(session, "Product")
            previews_shown = lambda: session.run("""
                const imgs = [...document.querySelectorAll('.version-card img')];
                return imgs.length === 2 && imgs.every((i) => i.src.startsWith('data:image/webp;base64,') && i.complete);""")
            harness.wait_for("both previews", previews_shown, timeout=60)
            shot(desktop, o.artifacts, "whole-program-previews.png")

            click_button(session, "Export 4 files")
            harness.answer_file_dialog(desktop, "Choose an output folder", out, failure_shot=failure_shot)
            harness.wait_for("the export to end", lambda: "Export 4 files" in (text(session, ".export-bar") or ""), timeout=120)
            # Previews come back once the export no longer suspends them.
            harness.wait_for("previews after the export", previews_shown, timeout=60)
            shot(desktop, o.artifacts, "whole-program-exported.png")

            expected = sorted(f"{slug}-{key}.webp" for slug in PHOTOS.values() for key in VERSIONS)
            harness.check_equal(sorted(os.listdir(out)), expected, "exported files")
            caption = " ".join(text(session, ".progress-caption").split())
            harness.check_equal(caption, "100% 2 images exported · 4/4 files succeeded", "progress caption")
            logs = session.run("return [...document.querySelectorAll('button')].map((b) => b.textContent)"
                               ".filter((t) => t.startsWith('View Logs'))")
            harness.check_equal(logs, ["View Logs"], "log button (no lines)")
        finally:
            session.close()
    finally:
        desktop.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--testdata", required=True)
    parser.add_argument("--artifacts", default="artifacts")
    o = parser.parse_args()
    o.program = os.path.abspath(o.program)
    o.artifacts = os.path.abspath(o.artifacts)
    with tempfile.TemporaryDirectory() as tmp:
        try:
            run(o, tmp)
        except harness.Skip as e:
            print("skipped:", e)
            return harness.SKIP
        except Exception:
            traceback.print_exc()
            print("whole program: 0 passed, 1 failed")
            return 1
    print("whole program: 1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
