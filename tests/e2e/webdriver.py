"""A small WebDriver client for the real launcher window.

Starts an Xvfb of its own, a throwaway home folder and WebKitWebDriver on a loopback port; a
session starts the launcher with --automation, which hands its own window to the session.

    with Launcher(binary) as w:
        w.script("return document.title")
        w.async_script("const done = arguments[0]; shell.invoke('status', {}).then(done)")
        w.find("#btnPlay").click()
        w.x_screenshot("main.png")      # the drawn window, as the X server shows it

Only loopback HTTP to the driver; no browser is downloaded. The peers the tests talk to (a
published release, the shard website) are in fixtures.py.
"""
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Element:
    def __init__(self, driver, ref):
        self.driver, self.ref = driver, ref

    def _path(self, tail=""):
        return f"/element/{self.ref}{tail}"

    def click(self):
        self.driver.call("POST", self._path("/click"), {})

    def text(self):
        return self.driver.call("GET", self._path("/text"))

    def attribute(self, name):
        return self.driver.call("GET", self._path(f"/attribute/{name}"))

    def send_keys(self, text):
        self.driver.call("POST", self._path("/value"), {"text": text})

    def screenshot(self, path=None):
        """PNG of this element (scrolled into view); written to `path` when given."""
        png = base64.b64decode(self.driver.call("GET", self._path("/screenshot")))
        if path:
            with open(path, "wb") as f:
                f.write(png)
        return png


class Launcher:
    """The launcher under WebDriver. `env` adds to the launcher's environment (VARNOK_*);
    `config` is written as the data folder's config.json before the start (`base_url` of a
    loopback test server, `uo_dir`, ...); `prepare(home)` runs once the throwaway home exists,
    before the program starts; `automation=False` starts it without --automation (no session can
    take it then)."""

    def __init__(self, binary, args=(), env=None, config=None, timeout=30, automation=True,
                 prepare=None):
        self.binary, self.args, self.extra_env, self.timeout = binary, list(args), env or {}, timeout
        self.config, self.automation, self.prepare = config, automation, prepare
        self.work = self.xvfb = self.driver = self.session = None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _start(self):
        self.work = tempfile.mkdtemp(prefix="varnok-e2e-")
        self.home = os.path.join(self.work, "home")
        os.makedirs(self.home)
        if self.config is not None:
            data = os.path.join(self.home, "Library", "Application Support", "Varnok")
            os.makedirs(data)
            with open(os.path.join(data, "config.json"), "w") as f:
                json.dump(self.config, f)
        if self.prepare:
            self.prepare(self.home)
        rfd, wfd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(wfd,), stderr=subprocess.DEVNULL)
        os.close(wfd)
        display = b""
        while not display.endswith(b"\n"):
            chunk = os.read(rfd, 16)
            if not chunk:
                raise WebDriverError("Xvfb did not start")
            display += chunk
        os.close(rfd)
        self.display = ":" + display.decode().strip()
        self.env = env = {k: v for k, v in os.environ.items()
               if not k.startswith("VARNOK_") and k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(DISPLAY=self.display, HOME=self.home, GSETTINGS_BACKEND="memory",
                   NO_AT_BRIDGE="1", XDG_DATA_HOME=os.path.join(self.home, ".local/share"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"))
        env.update(self.extra_env)
        self.port = free_port()
        self.log = open(os.path.join(self.work, "driver.log"), "wb")
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                       stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + self.timeout
        while True:
            try:
                self.call("GET", "/status", session=False)
                break
            except (urllib.error.URLError, ConnectionError, WebDriverError):
                if time.monotonic() > deadline or self.driver.poll() is not None:
                    raise WebDriverError("WebKitWebDriver did not come up")
                time.sleep(0.05)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": self.binary, "args": (["--automation"] if self.automation else []) + self.args}}}}
        answer = self.call("POST", "/session", caps, session=False)
        self.session = answer["sessionId"]

    def call(self, method, path, body=None, session=True):
        url = f"http://127.0.0.1:{self.port}"
        if session:
            url += f"/session/{self.session}"
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(url + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=self.timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            try:
                v = json.loads(e.read()).get("value", {})
            except ValueError:
                v = {}
            raise WebDriverError(f"{v.get('error', e.code)}: {v.get('message', '')}") from None

    def script(self, body, *args):
        """Runs `body` as a function body in the page; returns its value."""
        return self.call("POST", "/execute/sync", {"script": body, "args": list(args)})

    def async_script(self, body, *args):
        """Runs `body`; the value is what it passes to the callback, its last argument."""
        return self.call("POST", "/execute/async", {"script": body, "args": list(args)})

    def invoke(self, name, args=None):
        """shell.invoke from the page: {"ok": result} or {"error": text}."""
        return self.async_script(
            "const [name, args, done] = arguments;"
            "window.shell.invoke(name, args).then((r) => done({ok: r}), (e) => done({error: e}));",
            name, args or {})

    def screenshot(self, path=None):
        """PNG of the page as the window shows it; written to `path` when given."""
        png = base64.b64decode(self.call("GET", "/screenshot"))
        if path:
            with open(path, "wb") as f:
                f.write(png)
        return png

    def window_id(self):
        """The X window of the launcher (the visible one of its process)."""
        pids = self.program_pids()
        if not pids:
            raise WebDriverError("the launcher is not running")
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pids[0])],
                             env=self.env, capture_output=True, text=True).stdout.split()
        if not out:
            raise WebDriverError("the launcher has no visible window")
        return out[-1]

    def x_screenshot(self, path):
        """PNG of the launcher's window as the X server shows it: the real window, where the
        driver's screenshot is WebKit's own rendering of the page."""
        subprocess.run(["import", "-window", self.window_id(), path], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        return path

    def find(self, css):
        ref = self.call("POST", "/element", {"using": "css selector", "value": css})
        return Element(self, ref[ELEMENT])

    def find_all(self, css):
        refs = self.call("POST", "/elements", {"using": "css selector", "value": css})
        return [Element(self, r[ELEMENT]) for r in refs]

    def wait_for(self, body, timeout=10):
        """Until the script `body` returns a true value; that value."""
        deadline = time.monotonic() + timeout
        while True:
            v = self.script(body)
            if v or time.monotonic() > deadline:
                return v
            time.sleep(0.05)

    def program_pids(self):
        """Processes of the launcher binary running with this harness's home folder."""
        exe = os.path.realpath(self.binary)
        pids = []
        for p in os.listdir("/proc"):
            if not p.isdigit():
                continue
            try:
                if os.path.realpath(f"/proc/{p}/exe") != exe:
                    continue
                with open(f"/proc/{p}/environ", "rb") as f:
                    env = f.read().split(b"\0")
            except OSError:
                continue
            if ("HOME=" + self.home).encode() in env:
                pids.append(int(p))
        return pids

    def close(self):
        if self.session and self.driver and self.driver.poll() is None:
            try:
                self.call("DELETE", "")
            except Exception:
                pass
        self.session = None
        # The program ends while the driver still runs, so that the driver reaps it.
        if self.work and self.driver:
            deadline = time.monotonic() + 5
            while self.program_pids() and time.monotonic() < deadline:
                time.sleep(0.05)
            for pid in self.program_pids():
                try:
                    os.kill(pid, signal.SIGTERM)
                except OSError:
                    pass
            deadline = time.monotonic() + 5
            while self.program_pids() and time.monotonic() < deadline:
                time.sleep(0.05)
        for p in (self.driver, self.xvfb):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if getattr(self, "log", None):
            self.log.close()
        if self.work:
            shutil.rmtree(self.work, ignore_errors=True)
