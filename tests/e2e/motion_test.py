#!/usr/bin/env python3
"""The embers in the real window, with the desktop's animations on and off (GTK's
gtk-enable-animations, which WebKitGTK turns into prefers-reduced-motion).
Usage: motion_test.py <launcher-binary>"""
import os
import sys
import unittest

import fixtures
from webdriver import Launcher

fixtures.isolate_network()
BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "build/app/varnok-launcher"

EMBERS = """
const spans = [...document.querySelectorAll('#kivilcim span')];
const look = (s) => ({near: s.classList.contains('yakin'), animation: getComputedStyle(s).animationName,
                      opacity: getComputedStyle(s).opacity});
return {reduce: matchMedia('(prefers-reduced-motion: reduce)').matches, embers: spans.map(look)};
"""


def animations_off(home):
    folder = os.path.join(home, ".config", "gtk-3.0")
    os.makedirs(folder)
    with open(os.path.join(folder, "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-enable-animations=false\n")


class Embers(unittest.TestCase):
    def embers(self, prepare=None):
        with Launcher(BINARY, prepare=prepare) as w:
            self.assertTrue(w.wait_for("return document.querySelectorAll('#kivilcim span').length >= 30"))
            got = w.script(EMBERS)
        # With 30 embers, each near with probability 0.18, a page without a near one is rare
        # (about 1 in 400); the assertions below need one of each.
        if not any(e["near"] for e in got["embers"]) or all(e["near"] for e in got["embers"]):
            self.skipTest("this page drew embers of one kind only")
        return got

    def test_embers_rise_with_animations_on(self):
        got = self.embers()
        self.assertFalse(got["reduce"])
        self.assertEqual({e["animation"] for e in got["embers"] if not e["near"]}, {"kivilcim-yuksel"})
        self.assertEqual({e["animation"] for e in got["embers"] if e["near"]}, {"kivilcim-yakin"})

    def test_reduced_motion_stops_the_far_embers(self):
        got = self.embers(animations_off)
        self.assertTrue(got["reduce"], "the desktop's setting did not reach the page")
        far = [e for e in got["embers"] if not e["near"]]
        self.assertEqual({e["animation"] for e in far}, {"none"})
        self.assertEqual({e["opacity"] for e in far}, {"0"})

    def test_reduced_motion_stops_the_near_embers(self):
        got = self.embers(animations_off)
        self.assertTrue(got["reduce"], "the desktop's setting did not reach the page")
        near = [e for e in got["embers"] if e["near"]]
        self.assertEqual({e["animation"] for e in near}, {"none"}, near)
        self.assertEqual({e["opacity"] for e in near}, {"0"})


if __name__ == "__main__":
    unittest.main()
