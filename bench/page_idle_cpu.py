#!/usr/bin/env python3
"""The web process's CPU with the page idle, in the real window under an Xvfb of its own.

  bench/page_idle_cpu.py [build-dir] [seconds] [windows] [config ...]

For each configuration: the launcher's window (bench/tools/shell_probe `idle`) with a throwaway
home, left to settle, then `windows` consecutive windows of `seconds` each (default 3 x 30 s);
in each, utime + stime of the WebKitWebProcess from /proc/<pid>/stat over the wall-clock time,
as a percentage of one core. The program's own (UI) process and the X server are shown beside
it. Median of the windows. Configurations (all by default):
  first-run / main           the screen: a fresh home, or a config.json whose uo_dir is a
                             fake Ultima Online folder that passes the check
  ...-nocomp                 WEBKIT_DISABLE_COMPOSITING_MODE=1
  ...-swgl                   LIBGL_ALWAYS_SOFTWARE=1
  ...-noblur                 the style's backdrop-filter blurs taken out (a user style sheet)
  ...-noemberblur            the near embers' blur and glow taken out
  ...-embers10, -embers0     the page redraws its embers with 10, or none
  ...-still                  the embers' animations stopped
  minibrowser                WebKitGTK's MiniBrowser on the page from disk (a stand-in shell
                             answering `status`: the first-run screen)
Suffixes combine (first-run-nocomp-noblur). The hardware-acceleration policy cannot be changed
from the probe once the shell has started the page's load; to measure a policy, build a
shell_probe whose shell sets it and name it in VARNOK_PROBE.
Set VARNOK_PROBE=<path> to measure another shell_probe build (for example one whose shell
sets a different WebKit setting) with the same configurations.
"""
import os
import random
import select
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pagebench  # noqa: E402

VARIANTS = {
    "": {},
    "-nocomp": {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"},
    "-swgl": {"LIBGL_ALWAYS_SOFTWARE": "1"},
    "-noblur": {"VARNOK_PROBE_CSS": "* { backdrop-filter: none !important; "
                                    "-webkit-backdrop-filter: none !important; }"},
    "-noemberblur": {"VARNOK_PROBE_CSS": ".kivilcim span { filter: none !important; "
                                         "box-shadow: none !important; }"},
    "-embers10": {"VARNOK_PROBE_EMBERS": "10"},
    "-embers0": {"VARNOK_PROBE_EMBERS": "0"},
    "-skiacpu": {"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"},
    "-nodmabuf": {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"},
    "-noimgfilter": {"VARNOK_PROBE_CSS": ".fon img { filter: none !important; }"},
    "-nowillchange": {"VARNOK_PROBE_CSS": ".kivilcim span { will-change: auto !important; }"},
    "-embers1": {"VARNOK_PROBE_EMBERS": "1"},
    "-lp0": {"LP_NUM_THREADS": "0"},
    "-lp2": {"LP_NUM_THREADS": "2"},
    "-damage": {"VARNOK_PROBE_FEATURES": "UseDamagingInformationForCompositing=1"},
    "-damagesplit": {"VARNOK_PROBE_FEATURES": "UseDamagingInformationForCompositing=1,"
                                              "UnifyDamagedRegions=0"},
    "-cpudraw": {"VARNOK_PROBE_FEATURES": "AcceleratedDrawing=0"},
    "-still": {"VARNOK_PROBE_CSS": ".kivilcim span { animation: none !important; }"},
}
CONFIGS = [screen + v for screen in ("first-run", "main") for v in VARIANTS] + ["minibrowser"]


def variant_env(suffixes):
    """The environment of suffixes such as "-nocomp-noblur" (style sheets add up)."""
    env = {}
    for part in filter(None, suffixes.split("-")):
        for k, v in VARIANTS["-" + part].items():
            env[k] = env[k] + " " + v if k == "VARNOK_PROBE_CSS" and k in env else v
    return env

args = sys.argv[1:]
build = os.path.abspath(args.pop(0) if args else os.path.join(pagebench.ROOT, "build-bench"))
seconds = float(args.pop(0)) if args else 30.0
windows = int(args.pop(0)) if args else 3
configs = args or CONFIGS
probe = os.environ.get("VARNOK_PROBE") or pagebench.build_probe(build)

bench = pagebench.Bench(prefix="varnok-idle-")

# A fake Ultima Online folder that passes the check (as scripts/demo makes one).
uo = os.path.join(bench.work, "uo")
os.makedirs(uo)
rng = random.Random(7)
for n in ["anim.mul", "anim.idx", "animdata.mul", "cliloc.enu", "texmaps.mul", "texidx.mul",
          "light.mul", "lightidx.mul", "unifont.mul", "art.mul", "artLegacyMUL.uop",
          "map0.mul", "map1.mul"]:
    with open(os.path.join(uo, n), "wb") as f:
        f.write(rng.randbytes(4096))


class NotLoaded(Exception):
    pass


def launch(config):
    """The program (or MiniBrowser) for `config`, once its page has loaded."""
    if config == "minibrowser":
        status = subprocess.run([probe, "status"], env=bench.env, capture_output=True, text=True,
                                timeout=60).stdout.strip().splitlines()[-1]
        dest = os.path.join(bench.work, "ui-minibrowser")
        if not os.path.isdir(dest):
            pagebench.page_copy(dest, status)
        p = subprocess.Popen([pagebench.MINIBROWSER, "file://" + os.path.join(dest, "index.html")],
                             env=bench.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(3)
        return p
    screen = "main" if config.startswith("main") else "first-run"
    variant = config[len(screen):]
    if screen == "main":
        # Nothing answers on the update address, so the start-up check fails at once and the
        # main screen stays idle with its failure line.
        bench.home("home-" + config, {"uo_dir": uo, "base_url": "http://127.0.0.1:9",
                                      "shard_host": "127.0.0.1"})
    else:
        bench.home("home-" + config)
    env = dict(bench.env, **variant_env(variant))
    p = subprocess.Popen([probe, "idle"], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
    ready, _, _ = select.select([p.stdout], [], [], 60)
    line = p.stdout.readline() if ready else ""
    if line.strip() != "ready":
        kill_tree(p)
        raise NotLoaded(config)
    return p


def kill_tree(p):
    for pid in reversed(pagebench.tree(p.pid)):
        try:
            os.kill(pid, 9)
        except OSError:
            pass
    p.wait()
    time.sleep(1)


def measure_once(config):
    p = launch(config)
    try:
        time.sleep(5)  # the start-up check, the embers' redraw, the first frames
        web = [c for c in pagebench.tree(p.pid) if pagebench.name(c).startswith("WebKitWebProc")]
        if not web:
            raise RuntimeError(f"{config}: no web process")
        out = {"web": [], "ui": [], "x": []}
        for _ in range(windows):
            t0 = time.monotonic()
            c0 = [sum(pagebench.cpu_seconds(w) for w in web), pagebench.cpu_seconds(p.pid),
                  pagebench.cpu_seconds(bench.xvfb.pid)]
            time.sleep(seconds)
            c1 = [sum(pagebench.cpu_seconds(w) for w in web), pagebench.cpu_seconds(p.pid),
                  pagebench.cpu_seconds(bench.xvfb.pid)]
            dt = time.monotonic() - t0
            for k, a, b in zip(("web", "ui", "x"), c0, c1):
                out[k].append(100 * (b - a) / dt)
        return out
    finally:
        kill_tree(p)


def measure(config):
    # Now and then the first web process of a window never comes up (the window waits with no
    # web process); such a start is tried again.
    for _ in range(3):
        try:
            return measure_once(config)
        except NotLoaded:
            print(f"({config}: the page did not load, trying again)", file=sys.stderr)
    raise RuntimeError(f"{config}: the page did not load")


try:
    load = os.getloadavg()
    print(f"load average before: {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} "
          f"on {os.cpu_count()} cores; {windows} x {seconds:.0f} s per configuration")
    print(f"{'configuration':24s} {'web process %':>14s} {'(windows)':>22s} {'UI %':>7s} "
          f"{'Xvfb %':>7s}")
    for config in configs:
        r = measure(config)
        w = " ".join(f"{v:.1f}" for v in r["web"])
        print(f"{config:24s} {statistics.median(r['web']):14.1f} {w:>22s} "
              f"{statistics.median(r['ui']):7.1f} {statistics.median(r['x']):7.1f}", flush=True)
    load = os.getloadavg()
    print(f"load average after: {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
finally:
    bench.close()
