#!/usr/bin/env python3
"""The launcher's window beside WebKitGTK's own MiniBrowser, under an Xvfb of its own.

  bench/shell_vs_minibrowser.py [build-dir] [runs]

- cold start: from exec to the page's first `status` answer (the launcher) and from exec to the
  page's first script reaching a loopback beacon (MiniBrowser loading the same index.html from
  disk); medians and their ratio;
- `status` round trip from the page, 1,000 calls one after the other (median, p90, max), and the
  bridge alone (an at-once command that does nothing);
- 10,000 progress events from a worker thread: time until the page has them all, in order, and
  the longest gap of the window's main loop meanwhile;
- memory: resident and proportional set size of the program with its web processes, idle on the
  page, beside MiniBrowser showing the same page.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pagebench  # noqa: E402
from pagebench import MINIBROWSER, tree  # noqa: E402

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(pagebench.ROOT,
                                                                            "build-bench"))
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
probe = pagebench.build_probe(build)
bench = pagebench.Bench()
env = bench.env

# The same page from disk for MiniBrowser, its first script calling a loopback beacon.
page = os.path.join(bench.work, "ui")
shutil.copytree(os.path.join(pagebench.ROOT, "ui"), page)
beacon_hits = []
beacon_event = threading.Event()


def beacon_hit(path):
    beacon_hits.append(time.time())
    beacon_event.set()


server = pagebench.beacon(beacon_hit)
port = server.server_address[1]
with open(os.path.join(page, "app.js"), "a") as f:
    f.write("\nwindow.addEventListener('DOMContentLoaded', () => { new Image().src = "
            f"'http://127.0.0.1:{port}/ready?' + Date.now(); }});\n")
page_uri = "file://" + os.path.join(page, "index.html")


def memory(pid):
    rss = pss = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss / 1024, pss / 1024


def cold_launcher():
    t0 = time.time()
    out = subprocess.run([probe, "cold"], env=env, capture_output=True, text=True, timeout=60)
    return float(out.stdout.strip().splitlines()[-1]) - t0


def cold_minibrowser():
    beacon_event.clear()
    beacon_hits.clear()
    t0 = time.time()
    p = subprocess.Popen([MINIBROWSER, page_uri], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    beacon_event.wait(60)
    t = beacon_hits[0] - t0
    p.kill()
    p.wait()
    return t


def idle_memory(cmd, ready):
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    ready(p)
    time.sleep(3)  # let the web processes settle
    m = memory(p.pid)
    p.kill()
    p.wait()
    return m


try:
    cold_launcher(), cold_minibrowser()  # warm the page cache and the data folders
    ours = [cold_launcher() for _ in range(runs)]
    theirs = [cold_minibrowser() for _ in range(runs)]
    mo, mt = statistics.median(ours) * 1000, statistics.median(theirs) * 1000
    print(f"cold start, median of {runs}: launcher {mo:.0f} ms, MiniBrowser {mt:.0f} ms, "
          f"ratio {mo / mt:.2f}")

    rt = json.loads(subprocess.run([probe, "roundtrip"], env=env, capture_output=True, text=True,
                                   timeout=120).stdout.strip().splitlines()[-1])
    s, b = rt["status"], rt["bridge_only"]
    print(f"status round trip x{s['calls']}: median {s['median_ms']:.3f} ms, "
          f"p90 {s['p90_ms']:.3f} ms, max {s['max_ms']:.3f} ms "
          f"({rt['page']['resolved']} of 1001 calls resolved)")
    print(f"bridge alone x{b['calls']}:      median {b['median_ms']:.3f} ms, "
          f"p90 {b['p90_ms']:.3f} ms, max {b['max_ms']:.3f} ms")

    burst = json.loads(subprocess.run([probe, "burst"], env=env, capture_output=True, text=True,
                                      timeout=120).stdout.strip().splitlines()[-1])
    print(f"burst of 10000 progress events: all in the page after {burst['delivered_ms']:.0f} ms, "
          f"in order: {burst['page']['in_order']}, longest main-loop gap "
          f"{burst['max_main_loop_gap_ms']:.0f} ms")

    r1, p1 = idle_memory([probe, "idle"], lambda p: p.stdout.readline())
    beacon_event.clear()
    r2, p2 = idle_memory([MINIBROWSER, page_uri], lambda p: beacon_event.wait(60))
    print(f"memory, idle on the page (with web processes): launcher RSS {r1:.0f} MiB / "
          f"PSS {p1:.0f} MiB, MiniBrowser RSS {r2:.0f} MiB / PSS {p2:.0f} MiB")
finally:
    server.shutdown()
    bench.close()
