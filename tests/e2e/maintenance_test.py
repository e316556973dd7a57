#!/usr/bin/env python3
"""The real window over an installed game folder: the gear menu and its repair, the settings
sheet, and the English interface. Usage: maintenance_test.py <launcher-binary>"""
import filecmp
import json
import os
import sys
import tempfile
import time
import unittest

import fixtures
from webdriver import Launcher

fixtures.isolate_network()
BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "build/app/varnok-launcher"

# The start-up check is over and nothing runs: the big button can be pressed.
SETTLED = """
const play = document.getElementById('btnPlay');
return !document.getElementById('ana').hidden && !play.disabled
    && document.getElementById('durumSatir').textContent !== 'Güncellemeler kontrol ediliyor…';
"""
LINES = """
window.__lines = [];
const line = document.getElementById('durumSatir'), play = document.getElementById('btnPlay');
new MutationObserver(() => {
  const t = line.className + '|' + line.textContent + '|' + play.textContent + '|' + play.className;
  if (window.__lines[window.__lines.length - 1] !== t) window.__lines.push(t);
}).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
return true;
"""


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="varnok-e2e-maint-")
        site, cls.patch_src = fixtures.publish_release(cls.work.name)
        cls.uo = os.path.join(cls.work.name, "uo")
        fixtures.make_uo_dir(cls.uo)
        cls.server = fixtures.Server(site)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.work.cleanup()

    def start(self, env=None):
        """The window over a game folder that the command line installed just before."""
        def prepare(home):
            self.root = fixtures.install(BINARY, home, self.uo, self.server.url)

        w = Launcher(BINARY, prepare=prepare, env=env).__enter__()
        self.addCleanup(w.close)
        self.assertTrue(w.wait_for(SETTLED, timeout=30), "the main screen did not settle")
        self.assertTrue(w.script(LINES))
        return w

    def visible(self, w, css):
        return w.script("const e = document.querySelector(arguments[0]);"
                        "return !!e && !e.closest('[hidden]') && e.getClientRects().length > 0;", css)

    def assertStored(self, key, value):
        """config.json holds `value` under `key` within 10 s (the window saves it on its own)."""
        def stored():
            with open(os.path.join(self.root, "config.json")) as f:
                return json.load(f).get(key)
        deadline = time.monotonic() + 10
        while stored() != value and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(stored(), value)

    def test_gear_menu_repair_restores_a_damaged_file(self):
        w = self.start()
        damaged = os.path.join(self.root, "client", "map0.mul")
        with open(damaged, "r+b") as f:
            f.seek(1000)
            f.write(b"damaged by the test")
        self.assertFalse(self.visible(w, "#menu"))
        w.find("#btnMenu").click()
        self.assertTrue(self.visible(w, "#menu"), "the gear menu did not open")
        self.assertEqual(w.find("#btnMenu").attribute("aria-expanded"), "true")
        self.assertEqual([b.text() for b in w.find_all("#menu button")],
                         ["Güncellemeleri denetle", "Onar", "Ayarlar"])
        fixtures.shot(w, "gear-menu.png")

        w.find("#mnOnar").click()
        self.assertFalse(self.visible(w, "#menu"), "the menu stays open over the repair")
        self.assertEqual(w.find("#btnMenu").attribute("aria-expanded"), "false")
        self.assertTrue(w.wait_for("return window.__lines.some((l) => "
                                   "l.startsWith('durum bitti|1 dosya yeniden indirildi|'))", timeout=30),
                        w.script("return window.__lines"))
        lines = w.script("return window.__lines")
        self.assertTrue(any(l.split("|")[2] == "ONARILIYOR" and "calisiyor" in l.split("|")[3]
                            for l in lines), f"the big button did not show the repair: {lines}")
        self.assertTrue(w.wait_for("return !document.getElementById('btnPlay').disabled && "
                                   "document.getElementById('btnPlay').textContent === 'OYNA'"))
        self.assertTrue(filecmp.cmp(os.path.join(self.patch_src, "map0.mul"), damaged, shallow=False),
                        "the repair did not restore the damaged file")

    def test_play_starts_the_client(self):
        w = self.start()
        w.find("#btnPlay").click()
        self.assertTrue(w.wait_for("return window.__lines.some((l) => l.startsWith('durum bitti|İyi oyunlar!|'))",
                                   timeout=30), w.script("return window.__lines"))
        lines = w.script("return window.__lines")
        self.assertTrue(any(l.split("|")[2] == "BAŞLATILIYOR" for l in lines), lines)
        def log():
            try:
                with open(os.path.join(self.root, "logs", "classicuo.log")) as f:
                    return f.read()
            except FileNotFoundError:
                return ""
        deadline = time.monotonic() + 10
        while "started" not in log() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn("started", log(), "the game client did not run")
        # The client's settings name the shard's server and the stored folder's copy.
        settings = [os.path.join(d, n) for d, _, ns in os.walk(self.root) for n in ns if n == "settings.json"]
        self.assertTrue(settings, "no settings.json was written for the client")
        with open(settings[0]) as f:
            written = json.load(f)
        self.assertEqual(written.get("ip"), "127.0.0.1", written)
        self.assertTrue(w.wait_for("return !document.getElementById('btnPlay').disabled"))

    def test_account_name_typed_in_the_window_is_stored(self):
        w = self.start()
        self.assertEqual(w.script("return document.getElementById('hesapAd').textContent"), "—")
        w.find("#btnDegistir").click()
        self.assertTrue(w.script("return document.getElementById('hesapDuzen').classList.contains('acik')"
                                 " && document.activeElement.id === 'hesapGiris'"))
        w.find("#hesapGiris").send_keys("  Lord British \ue007")  # Enter finishes
        self.assertTrue(w.wait_for("return document.getElementById('hesapAd').textContent === 'Lord British'"),
                        w.find("#hesapAd").text())
        self.assertFalse(w.script("return document.getElementById('hesapDuzen').classList.contains('acik')"))
        self.assertStored("account", "Lord British")

    def test_settings_sheet_shows_the_installation_and_its_repair_finds_nothing(self):
        w = self.start()
        main = fixtures.shot(w, os.path.join(w.work, "main.png"))
        w.find("#btnMenu").click()
        w.find("#mnAyarlar").click()
        self.assertTrue(self.visible(w, "#settings"), "the settings sheet did not open")
        self.assertTrue(self.visible(w, "#settings section[data-bolum=oyun]"))
        self.assertFalse(self.visible(w, "#settings section[data-bolum=telefon]"))
        self.assertFalse(self.visible(w, "#settings section[data-bolum=arayuz]"))
        self.assertEqual(w.find("#ayarBaslik").text(), "Ayarlar")
        self.assertEqual(w.find("#appVersion").text(), "Launcher 0.3.16")
        self.assertEqual(w.find("#uoDir").text(), self.uo)
        self.assertEqual(w.script("return [...document.querySelectorAll('.yanbtn span')]"
                                  ".map((s) => s.textContent)"), ["Oyun", "Telefon", "Arayüz"])
        info = w.script("return document.getElementById('installInfo').textContent")
        self.assertRegex(info, r"^Kurulu sürüm: 1 Oca 2027 \d\d:00 · istemci 1\.0\.0")
        self.assertIn(self.root, info)
        self.assertFalse(w.script("return document.getElementById('uoSummary').classList.contains('kotu')"))
        fixtures.shot(w, "settings.png", unlike=main)

        w.find("#btnRepair").click()
        self.assertTrue(w.wait_for("return window.__lines.some((l) => "
                                   "l.startsWith('durum bitti|Bozuk dosya bulunmadı|'))", timeout=30),
                        w.script("return window.__lines"))
        self.assertTrue(w.wait_for("return !document.getElementById('btnRepair').disabled"))
        # Escape closes the sheet back to the main screen.
        w.call("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": [
            {"type": "keyDown", "value": "\ue00c"}, {"type": "keyUp", "value": "\ue00c"}]}]})
        self.assertTrue(w.wait_for("return document.getElementById('settings').hidden"),
                        "Escape did not close the settings sheet")
        self.assertTrue(self.visible(w, "#btnPlay"))

    def test_links_open_in_the_browser_and_not_in_the_window(self):
        # A stand-in for the desktop's opener that notes each address it is given.
        bin_dir = tempfile.mkdtemp(prefix="opener-", dir=self.work.name)
        opened = os.path.join(bin_dir, "opened.txt")
        for name in ("xdg-open", "open"):
            with open(os.path.join(bin_dir, name), "w") as f:
                f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
            os.chmod(os.path.join(bin_dir, name), 0o755)
        w = self.start(env={"PATH": bin_dir + os.pathsep + os.environ["PATH"]})
        self.assertTrue(w.wait_for("return document.querySelectorAll('#duyuru a').length === 3"))

        def lines():
            try:
                with open(opened) as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []

        expected = []
        for css, url in [("#duyuru a.one", self.server.url + "/news/41"),
                         ("#duyuru a.kucuk:last-child", self.server.url + "/"),
                         ("#bagRehber", self.server.url + "/guides"),
                         ("#bagDiscord", "https://discord.example/varnok")]:
            w.find(css).click()
            expected.append(url)
            deadline = time.monotonic() + 10
            while len(lines()) < len(expected) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(lines(), expected, css)
        self.assertEqual(w.script("return location.href"), "varnok://app/index.html")
        self.assertEqual(len(w.call("GET", "/window/handles")), 1, "a link opened a window")

    def test_english_interface(self):
        w = self.start()
        self.assertTrue(w.wait_for("return document.querySelectorAll('#duyuru a').length === 3"))
        w.find(".ustsag [data-dil=en]").click()
        self.assertEqual(w.script("return document.documentElement.lang"), "en")
        self.assertEqual(w.script(
            "return [...document.querySelectorAll('[data-dil]')]"
            ".map((b) => b.dataset.dil + ':' + b.classList.contains('secili')).join(' ')"),
            "tr:false en:true tr:false en:true")
        texts = w.script("""
            const t = (id) => document.getElementById(id).textContent;
            const ip = (id) => document.getElementById(id).dataset.ip;
            const al = (id) => document.getElementById(id).getAttribute('aria-label');
            return {play: t('btnPlay'), news: t('basDuyuru'), quick: t('basErisim'),
                    guide: t('bagRehber'), change: t('btnDegistir'), menu: [...document.querySelectorAll('#menu button')].map((b) => b.textContent),
                    tips: [ip('btnKucult'), ip('btnKapat'), ip('btnMenu'), ip('bagDiscord')],
                    labels: [al('btnKucult'), al('btnKapat'), al('btnMenu')],
                    settings: t('ayarBaslik'), side: [...document.querySelectorAll('.yanbtn span')].map((s) => s.textContent),
                    install: t('installInfo')};""")
        self.assertEqual(texts["play"], "PLAY")
        self.assertEqual(texts["news"], "Latest news")
        self.assertEqual(texts["quick"], "Quick access")
        self.assertIn("Guide", texts["guide"])
        self.assertIn("How to get started", texts["guide"])
        self.assertEqual(texts["change"], "change")
        self.assertEqual(texts["menu"], ["Check for updates", "Repair", "Settings"])
        self.assertEqual(texts["tips"], ["Minimise", "Close", "Maintenance and settings", "Discord server"])
        self.assertEqual(texts["labels"], ["Küçült", "Kapat", "Menü"])
        self.assertEqual(texts["settings"], "Settings")
        self.assertEqual(texts["side"], ["Game", "Phone", "Interface"])
        self.assertRegex(texts["install"], r"^Installed: Jan 1, 2027 \d\d:00 · client 1\.0\.0")
        # The website is asked again in English: its English news and the badge's English text.
        self.assertTrue(w.wait_for("return document.querySelector('#duyuru a.one b')?.textContent"
                                   " === 'Winter festival has begun'"),
                        w.script("return document.getElementById('duyuru').textContent"))
        self.assertTrue(w.wait_for("return document.getElementById('canliYazi').textContent"
                                   " === 'Online · 42 players'"))
        self.assertEqual(w.script("return document.querySelectorAll('#duyuru a.kucuk').length"), 0)
        fixtures.shot(w, "main-english.png")

        # The choice is stored for the next start.
        self.assertStored("dil", "en")

        # The settings' language row follows, and choosing Türkçe there turns the page back.
        w.find("#btnMenu").click()
        w.find("#mnAyarlar").click()
        w.find(".yanbtn[data-bolum=arayuz]").click()
        self.assertTrue(self.visible(w, "#settings section[data-bolum=arayuz]"))
        self.assertEqual(w.find("#etDil").text().lower(), "interface language")
        w.find("#settings [data-dil=tr]").click()
        self.assertEqual(w.find("#ayarBaslik").text(), "Ayarlar")
        self.assertEqual(w.script("return document.documentElement.lang"), "tr")


if __name__ == "__main__":
    unittest.main()
