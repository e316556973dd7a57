#!/usr/bin/env python3
"""The real window on a first run (no Ultima Online folder stored): the first-run screen, the
page's policy in the real WebKit, and the minimise and close buttons of the title strip.
Usage: first_run_test.py <launcher-binary>"""
import os
import queue
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import fixtures
from webdriver import Launcher, WebDriverError

fixtures.isolate_network()
BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "build/app/varnok-launcher"

VISIBLE = "const e = document.getElementById(arguments[0]); return !!e && !e.hidden && e.getClientRects().length > 0;"


class FirstRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="varnok-e2e-first-")
        site, _ = fixtures.publish_release(cls.work.name)
        cls.server = fixtures.Server(site)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.work.cleanup()

    def start(self):
        # A stored update address but no folder: still a first run.
        w = Launcher(BINARY, prepare=lambda home: fixtures.write_config(home, None, self.server.url))
        w.__enter__()
        self.addCleanup(w.close)
        self.assertTrue(w.wait_for("return document.readyState === 'complete' && "
                                   "!document.getElementById('kurulum').hidden"),
                        "the first-run screen did not show")
        return w

    def test_first_run_screen(self):
        w = self.start()
        self.assertFalse(w.script(VISIBLE, "ana"), "the main screen shows on a first run")
        self.assertTrue(w.script(VISIBLE, "btnPick"))
        self.assertEqual(w.find("#kurulumBaslik").text(), "Hoş geldin")
        self.assertEqual(w.find("#btnPick").text(), "UO KLASÖRÜNÜ SEÇ")
        self.assertTrue(w.find("#kurulumMetin").text().startswith(
            "Oynamak için bilgisayarındaki Ultima Online Classic Client kurulumunu"))
        self.assertEqual(w.script("return document.documentElement.lang"), "tr")
        self.assertEqual(w.find("#shard").text(), "Ultima Online")
        # The TR pair is marked, the settings' "Türkçe" with it.
        self.assertEqual(w.script(
            "return [...document.querySelectorAll('[data-dil]')]"
            ".map((b) => b.dataset.dil + ':' + b.classList.contains('secili')).join(' ')"),
            "tr:true en:false tr:true en:false")
        # The background picture and the emblem came from the program's own origin.
        self.assertEqual(w.script(
            "return [...document.images].filter((i) => !i.complete || i.naturalWidth === 0)"
            ".map((i) => i.src)"), [])
        self.assertGreaterEqual(w.script("return document.querySelectorAll('#kivilcim span').length"), 30)
        # The window is the page's own 900 x 600, nothing scrolls.
        self.assertEqual(w.script("return [innerWidth, innerHeight]"), [900, 600])
        self.assertEqual(w.script("return [document.documentElement.scrollWidth, "
                                  "document.documentElement.scrollHeight]"), [900, 600])
        geometry = subprocess.run(["xwininfo", "-id", w.window_id()], env=w.env,
                                  capture_output=True, text=True).stdout
        self.assertIn("Width: 900", geometry)
        self.assertIn("Height: 600", geometry)
        fixtures.shot(w, "first-run.png")
        # No preflight on a first run: the update server has not been asked for the manifest.
        self.assertEqual(self.server.count("/live/manifest.json"), 0)

    def test_fresh_home_without_any_config_is_a_first_run(self):
        with Launcher(BINARY) as w:
            self.assertTrue(w.wait_for("return document.readyState === 'complete' && "
                                       "!document.getElementById('kurulum').hidden"),
                            "the first-run screen did not show in a fresh home")
            self.assertTrue(w.script("return document.getElementById('ana').hidden"))
            status = w.invoke("status")["ok"]
            self.assertEqual((status["first_run"], status["uo_dir"], status["installed"]),
                             (True, None, ""))
            self.assertEqual(status["uo_summary"], "Ultima Online Classic Client klasörü seçilmedi")
            # The data folder was made, with the settings written back.
            self.assertTrue(os.path.isfile(os.path.join(
                w.home, "Library", "Application Support", "Varnok", "config.json")))

    def test_policy_refuses_an_inline_script_and_a_remote_image(self):
        w = self.start()
        got = w.async_script("""
            const [picture, done] = arguments;
            const seen = [];
            document.addEventListener('securitypolicyviolation',
                (e) => seen.push(e.violatedDirective + ' ' + e.blockedURI));
            const s = document.createElement('script');
            s.textContent = 'window.__inlineRan = true;';
            document.body.appendChild(s);
            const img = new Image();
            const settled = new Promise((r) => { img.onload = () => r('load'); img.onerror = () => r('error'); });
            img.src = picture;
            document.body.appendChild(img);
            settled.then((how) => setTimeout(() => done({
                inlineRan: window.__inlineRan === true, how, width: img.naturalWidth, seen}), 0));
            """, self.server.url + "/pic.png?policy")
        self.assertFalse(got["inlineRan"], "an inline script ran under the page's policy")
        self.assertEqual(got["how"], "error", got)
        self.assertEqual(got["width"], 0)
        self.assertTrue(any(v.startswith("script-src") for v in got["seen"]), got)
        self.assertTrue(any(v.startswith("img-src") and "/pic.png" in v for v in got["seen"]), got)
        self.assertEqual(self.server.count("/pic.png"), 0, "the remote picture was fetched")
        # The page's own scripts did run (the policy admits them by their hashes).
        self.assertEqual(w.script("return typeof metin === 'function' && typeof refresh"), "function")

    def test_minimise_button_asks_to_iconify_the_window(self):
        w = self.start()
        pid = w.program_pids()[0]
        # Xvfb runs no window manager, so the window stays mapped; what shows that the button
        # minimises is the program's request to the window manager (the ICCCM WM_CHANGE_STATE
        # message to the root window, IconicState), which xev sees on the root.
        xev = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure",
                                "-event", "property"], env=w.env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(xev.stdout.close)
        self.addCleanup(xev.wait)
        self.addCleanup(xev.terminate)
        events = queue.Queue()
        threading.Thread(target=lambda: [events.put(l) for l in xev.stdout], daemon=True).start()
        lines = []

        def seen(word, timeout):
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                try:
                    lines.append(events.get(timeout=max(0.0, deadline - time.monotonic())))
                except queue.Empty:
                    break
                if word in lines[-1]:
                    return True
            return False

        # xev listens once it reports a change of a root property; until then, change it again.
        deadline = time.monotonic() + 10
        while True:
            subprocess.run(["xprop", "-root", "-f", "VARNOK_E2E", "8s", "-set", "VARNOK_E2E", "1"],
                           env=w.env, check=True)
            if seen("VARNOK_E2E", 0.2):
                break
            self.assertLess(time.monotonic(), deadline, "xev did not start")
        self.assertEqual(w.find("#btnKucult").attribute("data-ip"), "Küçült")
        w.find("#btnKucult").click()
        self.assertTrue(seen("WM_CHANGE_STATE", 10),
                        "no iconify request reached the X server:\n" + "".join(lines))
        event = "".join(lines[-3:])
        window = re.search(r"window (0x[0-9a-f]+)", event)
        self.assertIsNotNone(window, event)
        out = subprocess.run(["xprop", "-id", window.group(1), "_NET_WM_PID"], env=w.env,
                             capture_output=True, text=True).stdout
        self.assertIn(f"= {pid}", out, "the window asked to be iconified is not the launcher's")
        # The page is still there and answers after minimising.
        self.assertEqual(w.script("return document.title"), "Varnok Launcher")

    def test_close_button_ends_the_program(self):
        w = self.start()
        self.assertEqual(len(w.program_pids()), 1)
        try:
            w.find("#btnKapat").click()
        except WebDriverError:
            pass  # the program may be gone before the driver answers
        deadline = time.monotonic() + 20
        while w.program_pids() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(w.program_pids(), [], "the close button did not end the program")


if __name__ == "__main__":
    unittest.main()
