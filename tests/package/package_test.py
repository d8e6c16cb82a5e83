#!/usr/bin/env python3
"""The Debian package on this machine: its contents and dependencies, installed with apt-get,
the installed program run in Xvfb with photos to open and a second copy beside it, then
removed with nothing of it left.
    package_test.py --build DIR --testdata DIR
Needs root and apt-get. Exit 0 passed, 1 failed, 77 skipped."""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The window tests' harness: Xvfb with openbox, a session bus, WebKitWebDriver sessions.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
import window_test as harness  # noqa: E402
from window_test import check_equal  # noqa: E402

NAME = "tessro-pictavo"
PROGRAM = "/usr/bin/tessro-pictavo"
DESKTOP_FILE = "/usr/share/applications/io.github.tessro.Pictavo.desktop"
METAINFO = "/usr/share/metainfo/io.github.tessro.Pictavo.metainfo.xml"
MAN_PAGE = "/usr/share/man/man1/tessro-pictavo.1.gz"
FILES = {PROGRAM, DESKTOP_FILE, METAINFO, MAN_PAGE, "/usr/share/icons/hicolor/scalable/apps/tessro-pictavo.svg"} | {
    f"/usr/share/icons/hicolor/{n}x{n}/apps/tessro-pictavo.png" for n in (256, 128, 64, 48, 32, 16)}
APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=600"]


def run(argv, **kw):
    done = subprocess.run(argv, capture_output=True, text=True, timeout=600, **kw)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(argv)} failed ({done.returncode}): {done.stdout[-2000:]}{done.stderr[-2000:]}")
    return done.stdout


def deb_path(build):
    version = run([os.path.join(build, NAME), "--version"]).split()[-1]
    arch = run(["dpkg", "--print-architecture"]).strip()
    path = os.path.join(build, f"{NAME}_{version}_{arch}.deb")
    if not os.path.exists(path):
        raise AssertionError(path + " is missing; run make package")
    return path


def library_packages(binary):
    """The packages holding the shared libraries `binary` links directly."""
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", run(["readelf", "-d", binary]))
    where = dict(re.findall(r"^\s*(\S+) => (/\S+)", run(["ldd", binary]), re.M))
    packages = set()
    for soname in needed:
        # Merged /usr: a package may list the library under /lib or under /usr/lib.
        for path in (where[soname], os.path.realpath(where[soname])):
            owner = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True)
            if owner.returncode == 0:
                packages.add(owner.stdout.split(":")[0])
                break
        else:
            raise AssertionError(f"no package holds {soname}")
    return packages


def check_contents(deb, build):
    """Only the program and its desktop files; Depends names the libraries it links, nothing else.
    Returns the package's folders that do not exist yet."""
    entries = [line.split()[0][0] + line.split()[-1].lstrip(".").rstrip("/")
               for line in run(["dpkg-deb", "-c", deb]).splitlines()]
    check_equal({e[1:] for e in entries if e[0] != "d"}, FILES, "files in the package")
    fields = dict(line.split(": ", 1) for line in run(["dpkg-deb", "-f", deb, "Package", "Version", "Depends"])
                  .splitlines())
    check_equal((fields["Package"], fields["Version"]), (NAME, "1.0.0"), "package and version")
    depends = {d.split()[0] for d in fields["Depends"].split(", ")}
    program = os.path.join(build, NAME)
    run(["ldd", "-u", program])  # fails listing any library linked but never called
    check_equal(depends, library_packages(program), "Depends")
    print(f"{os.path.basename(deb)}: {os.path.getsize(deb)} bytes\nDepends: {fields['Depends']}")
    return [e[1:] for e in entries if e[0] == "d" and e[1:] and not os.path.isdir(e[1:])]


def check_installed():
    """Installed files where the desktop looks for them, and valid."""
    owned = run(["dpkg", "-L", NAME]).split()
    missing = FILES - set(owned)
    if missing:
        raise AssertionError(f"dpkg -L lacks {sorted(missing)}")
    for argv in (["desktop-file-validate", DESKTOP_FILE], ["appstreamcli", "validate", "--no-net", METAINFO]):
        print(f"{' '.join(argv)}: {run(argv).strip() or '(nothing printed)'}")
    check_equal(run([PROGRAM, "--version"]), "tessro-pictavo 1.0.0\n", "installed --version")
    with gzip.open(MAN_PAGE, "rt") as f:
        check_equal(f.readline().split()[:3], [".TH", "TESSRO-PICTAVO", "1"], "man page")
    # The desktop offers the program for the three image kinds ("Open with").
    for kind in ("image/jpeg", "image/png", "image/webp"):
        if "io.github.tessro.Pictavo.desktop" not in run(["gio", "mime", kind]):
            raise AssertionError("not offered for " + kind)
    return owned


def check_running(testdata, tmp):
    """The installed program opens two photos; a second launch with a third is a window of its
    own listing that one, and the first keeps its two."""
    folder = os.path.join(testdata, "photos")
    photos = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.lower().endswith(".jpg"))[:3] \
        if os.path.isdir(folder) else []
    if len(photos) < 3:
        raise harness.Skip("fewer than three sample photos in " + folder)
    names = [os.path.basename(p) for p in photos]
    desktop = harness.Desktop(1920, 1080, tmp)
    try:
        session = harness.Session(desktop, PROGRAM, photos[:2])
        try:
            harness.wait_listed(session, names[:2], timeout=60)
            wid = desktop.window("Tessro Pictavo")
            # The window manager matches the window to the .desktop file's StartupWMClass.
            if f'"{NAME}"' not in desktop.x(["xprop", "-id", wid, "WM_CLASS"]):
                raise AssertionError("WM_CLASS: " + desktop.x(["xprop", "-id", wid, "WM_CLASS"]))
            second = harness.Session(desktop, PROGRAM, photos[2:])
            try:
                harness.wait_listed(second, names[2:], timeout=60)
                check_equal(harness.listed(session), names[:2], "the first window's list")
                check_equal(len(harness.program_processes(PROGRAM, desktop.env)), 2, "processes")
                check_equal(len(harness.client_windows(desktop)), 2, "windows")
            finally:
                second.close()
        finally:
            session.close()
        harness.program_exits(desktop)
    finally:
        desktop.close()


def check_removed(owned, new_folders):
    """Purged: dpkg knows nothing of it, and no file or folder it brought is left."""
    run(APT + ["purge", NAME], env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    if subprocess.run(["dpkg", "-L", NAME], capture_output=True).returncode == 0:
        raise AssertionError("dpkg still knows the package's files")
    left = [p for p in owned if os.path.lexists(p) and not os.path.isdir(p)]
    left += [p for p in new_folders if os.path.lexists(p)]
    check_equal(left, [], "left after removal")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--testdata", default="")
    o = parser.parse_args()
    if os.geteuid() != 0:
        print("skipped: installing the package needs root")
        return harness.SKIP
    for tool in ("apt-get", "dpkg", "dpkg-deb", "readelf", "ldd", "gio", "desktop-file-validate", "appstreamcli"):
        if not shutil.which(tool):
            print(f"skipped: {tool} is not installed")
            return harness.SKIP
    deb = deb_path(os.path.abspath(o.build))
    installed = False
    with tempfile.TemporaryDirectory(prefix="pictavo-package-", ignore_cleanup_errors=True) as tmp:
        try:
            new_folders = check_contents(deb, os.path.abspath(o.build))
            run(APT + ["install", "--no-install-recommends", os.path.abspath(deb)],
                env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
            installed = True
            owned = check_installed()
            check_running(o.testdata, tmp)
            check_removed(owned, new_folders)
            installed = False
        except harness.Skip as e:
            print("skipped:", e)
            return harness.SKIP
        finally:
            if installed:
                subprocess.run(APT + ["purge", NAME], capture_output=True)
    print("passed: package")
    return 0


if __name__ == "__main__":
    sys.exit(main())
