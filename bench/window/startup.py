#!/usr/bin/env python3
"""Start-up of the plain program, without WebDriver: runs the trace build of
the shipped shell (amazon-tallyfin-startup-trace) several times under the
current X display and prints where its time goes, as medians in
milliseconds since the process started.

    startup.py BINARY RUNS

Each run has a home folder of the benchmark's own; the first run of each
kind starts on an empty one (nothing cached yet), the others on the one it
left behind, as a seller's later starts do. Each run has a session bus of
its own, as on a desktop, which ends with the run and takes with it what
the window started on it (the accessibility bus), so no run leaves a
process behind.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

MARKS = [
    ("platform-run", "shell starts (libraries loaded, context built)"),
    ("gtk-initialised", "GTK initialised"),
    ("web-context-made", "web context made"),
    ("load-asked", "web view made, page asked for"),
    ("navigation-start", "web process navigates"),
    ("page-domContentLoadedEventEnd", "document ready"),
    ("restored", "start-up restore answered"),
    ("page-text-in-document", "first text in the document"),
    ("first-contentful-paint", "first contentful paint"),
    ("drawn", "first content drawn in the window"),
]


def one_run(binary, home):
    env = dict(os.environ)
    env.update(
        HOME=home,
        XDG_CONFIG_HOME=os.path.join(home, ".config"),
        XDG_DATA_HOME=os.path.join(home, ".local/share"),
        XDG_CACHE_HOME=os.path.join(home, ".cache"),
    )
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    command = ["dbus-run-session", "--", binary]
    out = subprocess.run(command, env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         timeout=60, text=True).stderr
    marks = {}
    replies = []
    draws = []
    for line in out.splitlines():
        if not line.startswith("startup-trace "):
            continue
        parts = line.split(" ", 3)
        at, what = float(parts[1]), parts[2]
        if what == "view-draw":
            draws.append(at)
        elif what == "page-reply":
            replies.append(at)
        else:
            marks.setdefault(what, at)
    text = marks.get("page-text-in-document")
    if text is not None:
        before = [r for r in replies if r <= text]
        if before:
            marks["restored"] = before[-1]
    fcp = marks.get("first-contentful-paint")
    if fcp is not None:
        after = [d for d in draws if d >= fcp]
        if after:
            marks["drawn"] = after[0]
    return marks


def main():
    binary, runs = sys.argv[1], int(sys.argv[2])
    home = tempfile.mkdtemp(prefix="tallyfin-startup-")
    try:
        first = one_run(binary, home)
        later = [one_run(binary, home) for _ in range(runs)]
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print(f"  plain program, inside a session bus: first start / median of {runs} later starts")
    for key, label in MARKS:
        values = [m[key] for m in later if key in m]
        median = f"{statistics.median(values):6.0f}" if values else "     -"
        once = f"{first[key]:6.0f}" if key in first else "     -"
        print(f"    {label:48s}{once} /{median} ms")


if __name__ == "__main__":
    main()
