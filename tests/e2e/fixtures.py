"""Peers of the real-window tests: a fake Ultima Online folder, a small release published with
varnok-publish, and one loopback HTTP server that serves the release and a fake shard website
(`/api/news`, `/api/status`).

The server counts requests per path, and can hold the manifest until the test opens a gate, so
that the page's listeners are in place before the automatic update begins.
"""
import base64
import json
import os
import random
import shutil
import subprocess
import threading
import urllib.parse
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

# The files that the folder check asks for, plus two it ignores.
UO_FILES = ["anim.mul", "anim.idx", "animdata.mul", "cliloc.enu", "texmaps.mul", "texidx.mul",
            "light.mul", "lightidx.mul", "unifont.mul", "art.mul", "artLegacyMUL.uop",
            "map0.mul", "map1.mul"]

PATCH_FILES = {"map0.mul": 3 * 1024 * 1024, "statics0.mul": 400 * 1024}

# 1 x 1 transparent PNG, for the news item's picture.
PIXEL = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==")


def publisher_path():
    p = os.environ.get("VARNOK_E2E_PUBLISHER", "build/tests/varnok-publish")
    if not os.path.exists(p):
        raise RuntimeError(f"varnok-publish not found at {p} (set VARNOK_E2E_PUBLISHER)")
    return p


def make_uo_dir(path):
    rng = random.Random(7)
    os.makedirs(path)
    for name in UO_FILES:
        with open(os.path.join(path, name), "wb") as f:
            f.write(rng.randbytes(4096))


def publish_release(work):
    """Publishes a small release into work/site; returns (site_dir, source_patch_dir)."""
    rng = random.Random(1)
    src = os.path.join(work, "release-src")
    patch, client = os.path.join(src, "patch"), os.path.join(src, "client")
    os.makedirs(patch)
    os.makedirs(client)
    for name, size in PATCH_FILES.items():
        with open(os.path.join(patch, name), "wb") as f:
            f.write(rng.randbytes(size))
    with open(os.path.join(patch, "cliloc.tur"), "w") as f:
        f.write("".join(f"{i}\tVarnok metni {i}\n" for i in range(2000)))
    exe = os.path.join(client, "cuo")
    with open(exe, "w") as f:
        f.write("#!/bin/sh\necho started\n")
    os.chmod(exe, 0o755)
    with open(os.path.join(client, "ClassicUO.dll"), "wb") as f:
        f.write(rng.randbytes(8 * 1024))
    site = os.path.join(work, "site")
    subprocess.run([publisher_path(), patch, site, "--client", client, "--shard", "Varnok E2E",
                    "--host", "127.0.0.1", "--port", "2593",
                    "--generated", "2027-01-01T10:00:00Z"],
                   check=True, stdout=subprocess.DEVNULL)
    return site, patch


def write_config(home, uo_dir, base_url, **extra):
    """config.json in the throwaway home's data folder, as a player's launcher keeps it."""
    root = os.path.join(home, "Library", "Application Support", "Varnok")
    os.makedirs(root, exist_ok=True)
    config = dict.fromkeys(["uo_dir", "account", "base_url", "channel", "shard_host", "dil"])
    config.update(uo_dir=uo_dir, base_url=base_url, **extra)
    with open(os.path.join(root, "config.json"), "w") as f:
        json.dump(config, f, indent=2, ensure_ascii=False)
    return root



def install(binary, home, uo_dir, base_url):
    """write_config, then the game installed by the launcher's command line, as a window that
    starts over an installed game finds it; returns the data folder."""
    root = write_config(home, uo_dir, base_url)
    env = {k: v for k, v in os.environ.items() if not k.startswith("VARNOK_")}
    subprocess.run([binary, "--cli", "update"], env=dict(env, HOME=home), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    return root


NEWS = [
    {"date": "2026-12-28", "title": "Kış şenliği <b>başladı</b>",
     "summary": "Britain meydanında kar topu savaşı her akşam.",
     "image": "/pic.png", "url": "/news/41"},
    {"date": "2026-12-20", "title": "Yeni zindan: Ateş Mağarası", "url": "/news/40"},
    {"date": "2026-12-11", "title": "Sunucu bakımı tamamlandı"},
]
NEWS_EN = [{"date": "2026-12-28", "title": "Winter festival has begun",
            "summary": "Snowball fights in Britain every evening.", "url": "/news/41"}]


class Server:
    """The update server and the shard website on one loopback port."""

    def __init__(self, site_dir, hold_manifest=False, online=42):
        self.site_dir, self.online = site_dir, online
        self.counts, self.lock = {}, threading.Lock()
        self.gate = threading.Event()
        if not hold_manifest:
            self.gate.set()
        outer = self

        class Handler(SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=outer.site_dir, **kw)

            def log_message(self, *a):
                pass

            def do_GET(self):
                path = urllib.parse.urlsplit(self.path)
                with outer.lock:
                    outer.counts[path.path] = outer.counts.get(path.path, 0) + 1
                query = urllib.parse.parse_qs(path.query)
                if path.path == "/api/news":
                    items = NEWS_EN if query.get("lang") == ["en"] else NEWS
                    return self._json({"items": [dict(i, image=outer.url + i["image"])
                                                 if "image" in i else i for i in items]})
                if path.path == "/api/status":
                    return self._json({"online": outer.online, "up": True})
                if path.path == "/pic.png":
                    return self._bytes(PIXEL, "image/png")
                if path.path.endswith("/manifest.json"):
                    outer.gate.wait(60)
                return super().do_GET()

            def _json(self, obj):
                self._bytes(json.dumps(obj, ensure_ascii=False).encode(), "application/json")

            def _bytes(self, body, ctype):
                self.send_response(200)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        self._point_shard_at_website()
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def _point_shard_at_website(self):
        path = os.path.join(self.site_dir, "live", "manifest.json")
        with open(path) as f:
            manifest = json.load(f)
        manifest["shard"]["website"] = self.url
        manifest["shard"]["discord"] = "https://discord.example/varnok"
        with open(path, "w") as f:
            json.dump(manifest, f, indent=2)

    def count(self, prefix):
        with self.lock:
            return sum(n for p, n in self.counts.items() if p.startswith(prefix))

    def close(self):
        self.gate.set()
        self.httpd.shutdown()
        self.httpd.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def shots_dir():
    """Where the tests leave their screenshots (the build folder's e2e-shots by default)."""
    d = os.environ.get("VARNOK_E2E_SHOTS", "build/e2e-shots")
    os.makedirs(d, exist_ok=True)
    return d


def _run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def isolate_network(lan=False):
    """Re-runs this test program in a network namespace of its own, so that nothing it starts
    reaches beyond loopback (the self-update check's host does not even resolve). With `lan`, the
    namespace also gets a veth pair with 10.77.0.2/24 and a default route through it (or, without
    veth, that address on the loopback): a local network address for the phone server, no way
    out. Without the rights for a namespace the
    program goes on in the host's network; `in_private_network()` tells which."""
    import sys
    if os.environ.get("VARNOK_E2E_NETNS") is None:
        if os.geteuid() != 0 or not shutil.which("unshare") or subprocess.run(
                ["unshare", "--net", "true"], stderr=subprocess.DEVNULL).returncode != 0:
            os.environ["VARNOK_E2E_NETNS"] = "0"
            return
        env = dict(os.environ, VARNOK_E2E_NETNS="setup")
        os.execvpe("unshare", ["unshare", "--net", "--", sys.executable, os.path.abspath(sys.argv[0]),
                               *sys.argv[1:]], env)
    if os.environ["VARNOK_E2E_NETNS"] != "setup":
        return
    _run("ip", "link", "set", "lo", "up")
    if lan:
        try:
            _run("ip", "link", "add", "e2e0", "type", "veth", "peer", "name", "e2e1")
            _run("ip", "addr", "add", "10.77.0.2/24", "dev", "e2e0")
            _run("ip", "link", "set", "e2e0", "up")
            _run("ip", "link", "set", "e2e1", "up")
            _run("ip", "route", "add", "default", "via", "10.77.0.1", "dev", "e2e0")
        except subprocess.CalledProcessError:
            # No veth in this kernel: the same address on the loopback interface will do.
            _run("ip", "addr", "add", "10.77.0.2/32", "dev", "lo")
            _run("ip", "route", "add", "default", "dev", "lo", "src", "10.77.0.2")
    os.environ["VARNOK_E2E_NETNS"] = "1"


def in_private_network():
    return os.environ.get("VARNOK_E2E_NETNS") == "1"


def has_lan_route():
    return subprocess.run(["ip", "route", "get", "1.1.1.1"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


# No transition or animation runs on the page, apart from the embers' endless rise.
STILL = """
return document.getAnimations().every((a) => a.playState !== 'running'
    || (a.effect && a.effect.target && a.effect.target.closest && a.effect.target.closest('#kivilcim')));
"""


# Resolves once the page's animation frames come steadily (ten in a row, each within 100 ms of
# the last): under Xvfb the first composited frames come late, a second or more after load, and
# an X capture taken before them shows an empty or half-drawn window.
FRAMES = """
const done = arguments[0];
const start = performance.now();
let last = start, steady = 0;
const step = (now) => {
  steady = now - last < 100 ? steady + 1 : 0;
  last = now;
  if (steady >= 10 || now - start > 10000) done(steady >= 10);
  else requestAnimationFrame(step);
};
requestAnimationFrame(step);
"""


def difference(a, b):
    """Normalised RMSE between two pictures of the same size (0: the same)."""
    out = subprocess.run(["compare", "-metric", "RMSE", a, b, "null:"], capture_output=True,
                         text=True).stderr
    return float(out.split("(")[1].split(")")[0])


def shot(w, name, unlike=None):
    """The window as the player sees it, as e2e-shots/name (or at the path `name`, when it is
    one), once its transitions have ended and its drawing has caught up with the document.

    Under Xvfb, and more so with other tests running, the window's first seconds are drawn
    piece by piece (an empty window, then the title strip, then the picture, then the rest). A
    capture is kept when it agrees with WebKit's own rendering taken just before it, with the
    capture before it (the embers differ a little), and, with `unlike` (an earlier capture of the
    window), differs from that one: the change the test made has been drawn."""
    import sys
    import time
    w.wait_for(STILL, timeout=5)
    w.async_script(FRAMES)
    w.wait_for("return performance.now() > 3000", timeout=10)  # past the first slow frames
    path = name if os.path.isabs(name) else os.path.join(shots_dir(), name)
    rendering, previous = os.path.join(w.work, "rendering.png"), os.path.join(w.work, "previous.png")
    deadline = time.monotonic() + 20
    first = True
    while True:
        w.screenshot(rendering)
        w.x_screenshot(path)
        ok = (difference(path, rendering) < 0.05 and not first
              and difference(path, previous) < 0.005
              and (unlike is None or difference(path, unlike) > 0.05))
        if ok:
            return path
        if time.monotonic() > deadline:
            print(f"{name}: the window never settled on what the document holds", file=sys.stderr)
            return path
        shutil.copyfile(path, previous)
        first = False
