#!/usr/bin/env python3
"""The real window with a stored folder: the automatic update at start-up against the loopback
update server, its progress on the bar and the status line, the news block and the online badge
from the fake shard website. Usage: update_test.py <launcher-binary>"""
import filecmp
import os
import sys
import tempfile
import unittest

import fixtures
from webdriver import Launcher

fixtures.isolate_network()
BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "build/app/varnok-launcher"

# Installed before the update is let through: the page's progress events, the bar's widths and
# every text and class the status line takes, in order.
RECORDER = """
window.__e2e = {events: [], widths: [], lines: [], bar: []};
const r = window.__e2e;
shell.listen('progress', (e) => r.events.push(e.payload));
const fill = document.getElementById('barFill'), bar = document.getElementById('bar');
const line = document.getElementById('durumSatir');
const last = (a) => a[a.length - 1];
const note = () => {
  // Only the widths of the shown bar count; the page empties the hidden one.
  if (!bar.hidden && fill.style.width && last(r.widths) !== fill.style.width) r.widths.push(fill.style.width);
  if (last(r.bar) !== !bar.hidden) r.bar.push(!bar.hidden);
  const t = line.className + '|' + line.textContent;
  if (last(r.lines) !== t) r.lines.push(t);
};
new MutationObserver(note).observe(document.body,
    {subtree: true, childList: true, characterData: true, attributes: true});
note();
return true;
"""


class AutomaticUpdate(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="varnok-e2e-update-")
        self.addCleanup(self.work.cleanup)
        site, self.patch_src = fixtures.publish_release(self.work.name)
        self.uo = os.path.join(self.work.name, "uo")
        fixtures.make_uo_dir(self.uo)
        self.server = fixtures.Server(site, hold_manifest=True)
        self.addCleanup(self.server.close)

    def test_stored_folder_updates_at_start_and_fills_news_and_badge(self):
        def prepare(home):
            self.root = fixtures.write_config(home, self.uo, self.server.url)

        with Launcher(BINARY, prepare=prepare) as w:
            # The page asks for the manifest by itself; it is held until the recorder listens.
            self.assertTrue(w.wait_for("return document.readyState === 'complete' && "
                                       "!document.getElementById('ana').hidden"),
                            "the main screen did not show for a stored folder")
            self.assertTrue(w.script("return document.getElementById('kurulum').hidden"))
            self.assertTrue(w.script(RECORDER))
            self.server.gate.set()

            final = w.wait_for("return window.__e2e.lines.includes('durum bitti|Her şey güncel')"
                               " && window.__e2e", timeout=60)
            rec = w.script("return window.__e2e")
            self.assertTrue(final, f"the status line never reached the up-to-date state: {rec['lines']}")

            # The line went through the check, the offer, the download and the end of the job.
            lines = [l.split("|", 1) for l in rec["lines"]]
            texts = [t for _, t in lines]
            self.assertIn("Güncellemeler kontrol ediliyor…", texts)
            offer = [t for t in texts if t.startswith("Güncelleme var · ")]
            self.assertTrue(offer and offer[0].endswith(" inecek"), texts)
            self.assertIn(["durum indir", offer[0]], lines)
            self.assertIn(["durum bitti", "Oynamaya hazır"], lines)
            self.assertLess(texts.index("Oynamaya hazır"), texts.index("Her şey güncel"))
            downloading = [t for c, t in lines if c == "durum indir" and t.startswith("Dosyalar güncelleniyor · ")]
            self.assertTrue(downloading, f"no patch progress on the status line: {texts}")
            self.assertRegex(downloading[-1], r"^Dosyalar güncelleniyor · [0-9.]+ [KMG]?B / [0-9.]+ [KMG]?B$")

            # progress events arrived and moved the bar, which showed during the job only.
            phases = {e["phase"] for e in rec["events"]}
            self.assertIn("patch", phases, rec["events"])
            self.assertTrue(all({"phase", "done", "total"} <= e.keys() for e in rec["events"]))
            widths = [float(x.rstrip("%")) for x in rec["widths"]]
            self.assertGreaterEqual(len(set(widths)), 2, f"the bar did not move: {rec['widths']}")
            self.assertTrue(all(2 <= x <= 100 for x in widths), widths)
            self.assertEqual(max(widths), 100.0, widths)
            self.assertIn(True, rec["bar"])
            self.assertFalse(w.script("return !document.getElementById('bar').hidden"),
                             "the bar still shows after the job")
            self.assertEqual(w.find("#btnPlay").text(), "OYNA")
            self.assertFalse(w.script("return document.getElementById('btnPlay').disabled"))

            # The game folder now holds the release's files and the clone of the base files.
            client = os.path.join(self.root, "client")
            for name in fixtures.PATCH_FILES:
                self.assertTrue(filecmp.cmp(os.path.join(self.patch_src, name),
                                            os.path.join(client, name), shallow=False), name)
            self.assertTrue(filecmp.cmp(os.path.join(self.uo, "art.mul"),
                                        os.path.join(client, "art.mul"), shallow=False))
            self.assertGreater(self.server.count("/chunks/"), 0)

            # The settings' installation line tells the installed release.
            self.assertRegex(w.script("return document.getElementById('installInfo').textContent"),
                             r"^Kurulu sürüm: 1 Oca 2027 \d\d:00 · istemci 1\.0\.0\n?.*Varnok")

            # News: one large item and two small ones; the title's markup stays text; the
            # picture at a web address is refused by the policy while the item shows.
            self.assertTrue(w.wait_for("return document.querySelectorAll('#duyuru a.one').length === 1"),
                            w.script("return document.getElementById('duyuru').innerHTML"))
            news = w.script("""
                const one = document.querySelector('#duyuru a.one');
                const img = one.querySelector('img');
                return {
                  title: one.querySelector('b').textContent,
                  markup: one.querySelector('b').children.length,
                  summary: one.querySelector('em').textContent,
                  date: one.querySelector('time').textContent,
                  more: one.querySelector('u').textContent,
                  href: one.getAttribute('href'),
                  img: img && {src: img.getAttribute('src'), width: img.naturalWidth, done: img.complete},
                  small: [...document.querySelectorAll('#duyuru a.kucuk')].map((a) =>
                      [a.querySelector('time').textContent, a.querySelector('b').textContent, a.getAttribute('href')]),
                };""")
            self.assertEqual(news["title"], "Kış şenliği <b>başladı</b>")
            self.assertEqual(news["markup"], 0)
            self.assertEqual(news["summary"], "Britain meydanında kar topu savaşı her akşam.")
            self.assertEqual(news["date"], "28 Ara")
            self.assertEqual(news["more"], "Devamı ›")
            self.assertEqual(news["href"], "/news/41")
            self.assertEqual(news["img"]["src"], self.server.url + "/pic.png")
            self.assertEqual(news["img"]["width"], 0)
            self.assertEqual(self.server.count("/pic.png"), 0, "the remote picture was fetched")
            self.assertEqual(news["small"], [["20 Ara", "Yeni zindan: Ateş Mağarası", "/news/40"],
                                             ["11 Ara", "Sunucu bakımı tamamlandı", self.server.url]])

            # The badge and the shard's links.
            self.assertTrue(w.wait_for("return !document.getElementById('canli').hidden"),
                            "the online badge did not show")
            self.assertEqual(w.find("#canliYazi").text(), "Çevrimiçi · 42 oyuncu")
            fixtures.shot(w, "main-after-update.png")
            self.assertEqual(w.script("return ['bagSite', 'bagRehber', 'bagKural', 'bagDiscord']"
                                      ".map((id) => document.getElementById(id).getAttribute('href'))"),
                             [self.server.url, self.server.url + "/guides",
                              self.server.url + "/guides/rules", "https://discord.example/varnok"])
            self.assertGreaterEqual(self.server.count("/api/news"), 1)
            self.assertGreaterEqual(self.server.count("/api/status"), 1)


if __name__ == "__main__":
    unittest.main()
