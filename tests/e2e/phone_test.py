#!/usr/bin/env python3
"""The real window's phone tab: a QR code that zbarimg reads from the drawn window as the address
shown beside it, a phone's requests made with curl, the renewal after the transfer and the stop
when the tab is left. The test runs in a network namespace of its own with a local network
address (a veth pair) so that the phone server has an address to offer on any machine.
Usage: phone_test.py <launcher-binary>"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

import fixtures
from webdriver import Launcher

fixtures.isolate_network(lan=True)
BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "build/app/varnok-launcher"

SETTLED = """
return !document.getElementById('ana').hidden && !document.getElementById('btnPlay').disabled
    && document.getElementById('durumSatir').textContent !== 'Güncellemeler kontrol ediliyor…';
"""
TAB = """
const t = (id) => document.getElementById(id);
return {url: t('telAdres').textContent, state: t('telDurum').textContent,
        bad: t('telDurum').classList.contains('kotu'), svg: !!t('telQr').querySelector('svg'),
        hidden: ['telAdimlar', 'telQr', 'etTelAdres', 'telAdres'].filter((id) => t(id).hidden),
        steps: [...t('telAdimlar').children].map((li) => li.textContent)};
"""


def curl(url, *extra):
    return subprocess.run(["curl", "-sS", "--noproxy", "*", "--max-time", "10", *extra, url],
                          capture_output=True)


class PhoneTab(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="varnok-e2e-phone-")
        self.addCleanup(self.work.cleanup)
        site, self.patch_src = fixtures.publish_release(self.work.name)
        self.uo = os.path.join(self.work.name, "uo")
        fixtures.make_uo_dir(self.uo)
        self.server = fixtures.Server(site)
        self.addCleanup(self.server.close)

    def open_tab(self):
        def prepare(home):
            self.root = fixtures.install(BINARY, home, self.uo, self.server.url)

        w = Launcher(BINARY, prepare=prepare).__enter__()
        self.addCleanup(w.close)
        self.assertTrue(w.wait_for(SETTLED, timeout=30), "the main screen did not settle")
        self.main = fixtures.shot(w, os.path.join(w.work, "main.png"))
        w.find("#btnMenu").click()
        w.find("#mnAyarlar").click()
        w.find(".yanbtn[data-bolum=telefon]").click()
        self.assertTrue(w.script("return !document.querySelector('section[data-bolum=telefon]').hidden"))
        return w

    def test_qr_code_reads_as_the_shown_address_and_the_listing_answers(self):
        if not fixtures.in_private_network() and not fixtures.has_lan_route():
            # No local network at all: the tab says so, and there is no code to read.
            w = self.open_tab()
            self.assertTrue(w.wait_for("return document.getElementById('telDurum').textContent"
                                       ".startsWith('Yerel ağ bulunamadı.')"))
            self.skipTest("no network namespace and no local network address here: the phone "
                          "tab answers no_wifi (checked); the QR code and the listing are not tested")
        w = self.open_tab()
        self.assertTrue(w.wait_for("const u = document.getElementById('telAdres').textContent;"
                                   "return u.startsWith('http://') && "
                                   "!!document.querySelector('#telQr svg') && u", timeout=20),
                        w.script(TAB))
        tab = w.script(TAB)
        self.assertEqual(tab["hidden"], [])
        self.assertFalse(tab["bad"], tab)
        self.assertEqual(len(tab["steps"]), 4)
        self.assertEqual(tab["steps"][3], "Bu kodu telefonla tara.")
        url = tab["url"]
        self.assertRegex(url, r"^http://(\d+\.){3}\d+:\d+/[0-9a-f]{32}/$")
        if fixtures.in_private_network():
            self.assertTrue(url.startswith("http://10.77.0.2:"), url)
        self.assertRegex(tab["state"], r"^Telefon bekleniyor · \d+ dosya, [0-9.]+ [KMG]?B$")

        # The code, read from the window as the X server shows it (captured again while the
        # window is still catching up with the document).
        deadline = time.monotonic() + 15
        while True:
            shot = fixtures.shot(w, "phone-tab.png", unlike=self.main)
            read = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable",
                                   shot], capture_output=True, text=True)
            if read.returncode == 0 or time.monotonic() > deadline:
                break
        self.assertEqual(read.returncode, 0, f"zbarimg found no QR code in {shot}: {read.stderr}")
        self.assertEqual(read.stdout.strip(), url, "the QR code does not hold the shown address")

        # A phone's listing request, with curl.
        got = curl(url + "list")
        self.assertEqual(got.returncode, 0, got.stderr)
        listing = json.loads(got.stdout)
        self.assertEqual(listing["version"], 1)
        paths = {f["path"]: f["size"] for f in listing["files"]}
        for name, size in fixtures.PATCH_FILES.items():
            self.assertEqual(paths.get(name), size, paths)
        self.assertIn("art.mul", paths)
        self.assertEqual(listing["total"], sum(paths.values()))
        files = re.search(r"· (\d+) dosya", tab["state"]).group(1)
        self.assertEqual(int(files), len(listing["files"]))

        # Sending a file shows on the tab; the bytes are the game folder's.
        got = curl(url + "f/map0.mul")
        self.assertEqual(got.returncode, 0, got.stderr)
        with open(os.path.join(self.patch_src, "map0.mul"), "rb") as f:
            self.assertEqual(got.stdout, f.read())
        self.assertTrue(w.wait_for("return document.getElementById('telDurum').textContent"
                                   ".startsWith('Telefona gönderiliyor… 3.0 MB / ')"),
                        w.script(TAB))

        # The phone reports the end: a new address at once, the tab says the transfer is done,
        # and the old address no longer answers.
        self.assertEqual(curl(url + "done").returncode, 0)
        self.assertTrue(w.wait_for("return document.getElementById('telAdres').textContent !== "
                                   + json.dumps(url), timeout=10), "no new address after done")
        self.assertTrue(w.wait_for("return document.getElementById('telDurum').textContent === "
                                   "'Aktarım tamamlandı. Bu pencereyi kapatabilirsin.'"),
                        w.script(TAB))
        renewed = w.script(TAB)["url"]
        deadline = time.monotonic() + 3
        while curl(url + "list", "--max-time", "1").returncode == 0 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertNotEqual(curl(url + "list", "--max-time", "1").returncode, 0,
                            "the used address still answers 3 s after the renewal")
        self.assertEqual(curl(renewed + "list").returncode, 0)

        # Leaving the tab stops the server.
        w.find(".yanbtn[data-bolum=oyun]").click()
        self.assertTrue(w.wait_for("return document.querySelector('section[data-bolum=telefon]').hidden"))
        stopped = w.async_script(
            "const done = arguments[0];"
            "shell.invoke('phone_status', {}).then((s) => done(s), (e) => done('error: ' + e));")
        self.assertIsNone(stopped, "the phone server is still in its slot after leaving the tab")
        # The port closes within a moment of the stop.
        deadline = time.monotonic() + 3
        while curl(renewed + "list", "--max-time", "1").returncode == 0 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertNotEqual(curl(renewed + "list", "--max-time", "1").returncode, 0,
                            "the server still answers 3 s after leaving the tab")


if __name__ == "__main__":
    unittest.main()
