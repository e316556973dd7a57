#!/usr/bin/env python3
"""The page's own start in the real window, under an Xvfb of its own.

  bench/page_start.py [build-dir] [runs]

Each run is a cold start of the launcher's window (bench/tools/shell_probe `start`, a new
program and web process, a throwaway home: the first-run screen). Measured, in wall-clock time:
  request  the view's request for varnok://app/index.html (WebKit's resource-load-started)
  answer   the first `status` answer handed to the page
  frame    the page's first animation frame (its own time) in which the answer is written in
           (one of the two screens no longer hidden), from a script the probe adds at the
           document's start
  drawn    the window's first draw of the view (GTK "draw", after the view's own) at or after
           that frame
The figure is request -> drawn (goal: 150 ms or less), with its parts, medians over the runs.
MiniBrowser beside it: the same page from disk, a stand-in shell answering `status` at once,
from the page's time origin (the navigation's start) to its first animation frame after the
answer (MiniBrowser shows no draw to an outside observer, so its figure ends at the frame);
the launcher's own time origin -> frame is given too, to compare like with like. The launcher
with compositing off is shown as well.
"""
import json
import os
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pagebench  # noqa: E402

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(pagebench.ROOT,
                                                                            "build-bench"))
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
probe = pagebench.build_probe(build)
bench = pagebench.Bench()
env = bench.env

frames = []
got = threading.Event()


def frame_hit(path):
    q = urllib.parse.parse_qs(urllib.parse.urlparse(path).query)
    frames.append((float(q["origin"][0]) / 1000, float(q["frame"][0]) / 1000))
    got.set()


server = pagebench.beacon(frame_hit)


def launcher_once(extra=None):
    e = dict(env, **(extra or {}))
    for _ in range(3):
        # Now and then a window's first web process never comes up: such a start is retried.
        try:
            out = subprocess.run([probe, "start"], env=e, capture_output=True, text=True,
                                 timeout=30)
            return json.loads(out.stdout.strip().splitlines()[-1])
        except subprocess.TimeoutExpired:
            print("(a start did not finish, trying again)", file=sys.stderr)
    raise RuntimeError("the window did not start")


def minibrowser_once(uri):
    got.clear()
    frames.clear()
    p = subprocess.Popen([pagebench.MINIBROWSER, uri], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    ok = got.wait(60)
    p.kill()
    p.wait()
    if not ok:
        raise RuntimeError("MiniBrowser's page sent no frame")
    origin, frame = frames[0]
    return frame - origin


def ms(values):
    return statistics.median(values) * 1000


def parts_of(r):
    """One start's times (s): the first frame with the answer written in, the draw after it."""
    frames = r["page"]["frames"]
    first = frames[0][0]
    status_frame = next(t for t, screen in frames if screen != "none")
    drawn = next((d for d in r["draws"] if d >= status_frame), None)
    return {
        "request -> DOMContentLoaded": r["page"]["dom_content_loaded"] - r["request"],
        "request -> `status` call": r["status_call"] - r["request"],
        "`status` call -> answer": r["status_reply"] - r["status_call"],
        "request -> answer": r["status_reply"] - r["request"],
        "request -> first frame (any)": first - r["request"],
        "answer -> frame with it": status_frame - r["status_reply"],
        "frame with it -> drawn": drawn - status_frame if drawn else None,
        "request -> drawn": drawn - r["request"] if drawn else None,
        "time origin -> frame with it (page)": status_frame - r["page"]["time_origin"],
    }, next(s for t, s in frames if s != "none")


def summary(label, rs):
    parts = [parts_of(r) for r in rs]
    drawn = [p["request -> drawn"] for p, _ in parts if p["request -> drawn"] is not None]
    print(f"{label}: request -> drawn, median of {len(drawn)}: {ms(drawn):.0f} ms "
          f"(min {min(drawn) * 1000:.0f}, max {max(drawn) * 1000:.0f}); screen {parts[0][1]}")
    for k in parts[0][0]:
        v = [p[k] for p, _ in parts if p[k] is not None]
        print(f"  {k:38s} {ms(v):6.1f} ms")


try:
    load = os.getloadavg()
    print(f"load average before: {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} "
          f"on {os.cpu_count()} cores")
    launcher_once()  # warm the page cache and the data folders
    ours = [launcher_once() for _ in range(runs)]
    summary("launcher", ours)
    # Beside it, for what the compositing costs at start: compositing off (how the page would
    # start with the hardware-acceleration policy NEVER; the backdrop blurs are then not drawn).
    nocomp = [launcher_once({"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}) for _ in range(runs)]
    summary("launcher, WEBKIT_DISABLE_COMPOSITING_MODE=1", nocomp)

    status = subprocess.run([probe, "status"], env=env, capture_output=True, text=True,
                            timeout=60).stdout.strip().splitlines()[-1]
    uri = pagebench.page_copy(os.path.join(bench.work, "ui"), status,
                              f"http://127.0.0.1:{server.server_address[1]}/frame")
    minibrowser_once(uri)
    theirs = [minibrowser_once(uri) for _ in range(runs)]
    print(f"MiniBrowser, same page from disk: time origin -> frame, median of {runs}: "
          f"{ms(theirs):.0f} ms (min {min(theirs) * 1000:.0f}, max {max(theirs) * 1000:.0f})")
    load = os.getloadavg()
    print(f"load average after: {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
finally:
    server.shutdown()
    bench.close()
