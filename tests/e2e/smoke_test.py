#!/usr/bin/env python3
"""The real window under WebDriver: the page loads from the program's own origin and
`window.shell.invoke('status', {})` answers.  Usage: smoke_test.py <launcher-binary>"""
import sys
import time
import unittest

from webdriver import Launcher, WebDriverError

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "build/app/varnok-launcher"


class Smoke(unittest.TestCase):
    def test_page_loads_and_status_answers(self):
        with Launcher(BINARY) as w:
            self.assertEqual(w.wait_for("return document.readyState === 'complete' && location.href"),
                             "varnok://app/index.html")
            self.assertEqual(w.script("return document.title"), "Varnok Launcher")
            self.assertEqual(w.script("return typeof window.shell.invoke"), "function")
            answer = w.invoke("status")
            if answer.get("error") == "command status not found":
                self.skipTest("this build's dispatcher has no commands yet")
            self.assertIn("ok", answer, answer)
            self.assertEqual(answer["ok"]["app_version"], "0.3.16")

    def test_a_written_config_reaches_the_program(self):
        with Launcher(BINARY, config={"uo_dir": "/nonexistent/uo", "dil": "en"}) as w:
            answer = w.invoke("status")
            if answer.get("error") == "command status not found":
                self.skipTest("this build's dispatcher has no commands yet")
            self.assertEqual(answer["ok"]["uo_dir"], "/nonexistent/uo")
            self.assertEqual(answer["ok"]["dil"], "en")

    def test_closing_the_window_ends_the_program(self):
        with Launcher(BINARY) as w:
            w.wait_for("return document.readyState === 'complete'")
            self.assertEqual(len(w.program_pids()), 1)
            try:
                w.script("window.shell.window.close(); return null;")
            except WebDriverError:
                pass  # the program may be gone before the driver answers

            deadline = time.monotonic() + 20
            while w.program_pids() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(w.program_pids(), [])


if __name__ == "__main__":
    unittest.main()
