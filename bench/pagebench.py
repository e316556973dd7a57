"""What the page benchmarks share: the probe build, a throwaway home, an Xvfb of its own, the
process tree of a program and its CPU time, and the page copied to disk for MiniBrowser with a
stand-in `window.shell` that answers `status` at once, and a loopback beacon for the page."""
import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TICKS = os.sysconf("SC_CLK_TCK")


def build_probe(build):
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DVARNOK_BENCH=ON"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "shell_probe"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build, "bench", "shell_probe")


class Bench:
    """A work folder with a throwaway home and an X server on a display it picks itself."""

    def __init__(self, prefix="varnok-bench-"):
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.env = dict(os.environ)
        for k in ("VARNOK_PROFIL", "VARNOK_SUNUCU", "VARNOK_KANAL", "WAYLAND_DISPLAY"):
            self.env.pop(k, None)
        self.env.update(GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
        self.home("home")
        rfd, wfd = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0",
                                      "1280x1024x24", "-nolisten", "tcp", "-noreset"],
                                     pass_fds=(wfd,), stderr=subprocess.DEVNULL)
        os.close(wfd)
        display = b""
        while not display.endswith(b"\n"):
            chunk = os.read(rfd, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            display += chunk
        os.close(rfd)
        self.env["DISPLAY"] = ":" + display.decode().strip()

    def home(self, name, config=None):
        """Points the environment at a fresh home `name`; `config` becomes its config.json."""
        h = os.path.join(self.work, name)
        data = os.path.join(h, "Library", "Application Support", "Varnok")
        os.makedirs(data, exist_ok=True)
        if config is not None:
            with open(os.path.join(data, "config.json"), "w") as f:
                json.dump(config, f)
        self.env.update(HOME=h, XDG_DATA_HOME=os.path.join(h, "data"),
                        XDG_CACHE_HOME=os.path.join(h, "cache"))
        return h

    def close(self):
        self.xvfb.terminate()
        self.xvfb.wait()
        shutil.rmtree(self.work, ignore_errors=True)


def beacon(hit):
    """A loopback HTTP server on a port of its own, serving in a thread: each GET calls
    hit(path) and is answered 204. Stop it with shutdown()."""

    class Beacon(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            hit(self.path)
            self.send_response(204)
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Beacon)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def children(pid):
    out = []
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open(f"/proc/{p}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        if ppid == pid:
            out.append(int(p))
    return out


def tree(pid):
    """pid and all its descendants."""
    out = [pid]
    for c in children(pid):
        out += tree(c)
    return out


def name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def cpu_seconds(pid):
    """utime + stime of one process, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def page_copy(dest, status_json, beacon_url=None):
    """ui/ copied to `dest` with a stand-in shell before dil.js: `status` answers `status_json`
    at once, `listen` resolves, every other command stays pending (as a slow native side
    would). With `beacon_url`, the page's first animation frame after the `status` answer is
    reported there as ?frame=<epoch ms>&origin=<epoch ms>."""
    shutil.copytree(os.path.join(ROOT, "ui"), dest)
    beacon = ""
    if beacon_url:
        beacon = ("requestAnimationFrame((t) => { new Image().src = " + json.dumps(beacon_url) +
                  " + '?frame=' + (performance.timeOrigin + t) + '&origin=' + "
                  "performance.timeOrigin; });")
    stub = ("(() => { let once = false; const status = " + status_json + ";\n"
            "window.shell = { invoke: (name) => { if (name !== 'status') return new Promise(() => {});\n"
            "  const p = Promise.resolve(status);\n"
            "  if (!once) { once = true; p.then(() => { " + beacon + " }); }\n"
            "  return p; },\n"
            " listen: () => Promise.resolve(() => {}),\n"
            " window: { minimize() {}, close() {}, startDragging() {} },\n"
            " dialog: { open: () => new Promise(() => {}) } }; })();\n")
    path = os.path.join(dest, "dil.js")
    with open(path) as f:
        body = f.read()
    with open(path, "w") as f:
        f.write(stub + body)
    return "file://" + os.path.join(dest, "index.html")
