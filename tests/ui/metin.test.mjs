// The page's pure helpers: human sizes, dictionary lookup, the two date formatters.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as h from "./harness.mjs";
import { tarayici, sunucu } from "./harness.mjs";

h.tezgah();

async function sayfa(t) {
  const { ctx, page } = await h.sayfaAc(tarayici, sunucu, h.senaryo({ status: { wait: true } }));
  t.after(() => ctx.close());
  return page;
}

test("human: byte counts as short texts", async (t) => {
  const page = await sayfa(t);
  const durumlar = [
    [0, "0 B"],
    [undefined, "0 B"],
    [null, "0 B"],
    ["yok", "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [10240, "10 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [3.5 * 1024 ** 3, "3.5 GB"],
    [5 * 1024 ** 4, "5120 GB"],
  ];
  const sonuc = await page.evaluate((d) => d.map(([n]) => human(n)), durumlar);
  assert.deepEqual(
    sonuc,
    durumlar.map(([, b]) => b)
  );
});

test("metin: languages, fallback to Turkish, empty for unknown keys", async (t) => {
  const page = await sayfa(t);
  const r = await page.evaluate(() => {
    const o = {};
    dilAyarla("tr");
    o.trOyna = metin("oyna");
    dilAyarla("en");
    o.enOyna = metin("oyna");
    dilAyarla("de");
    o.de = DIL;
    dilAyarla("en");
    dilAyarla("");
    o.bos = DIL;
    dilAyarla("en");
    delete SOZLUK.en.duyuruYok;
    o.yedek = metin("duyuruYok");
    o.hic = metin("boyleBirAnahtarYok");
    o.hicArg = metin("boyleBirAnahtarYok", 1, 2);
    o.faz = metin("faz_bilinmeyen");
    return o;
  });
  assert.deepEqual(r, {
    trOyna: "OYNA",
    enOyna: "PLAY",
    de: "tr",
    bos: "tr",
    yedek: "Duyurular şu an alınamadı.",
    hic: "",
    hicArg: "",
    faz: "",
  });
});

test("metin: templates and the list of steps", async (t) => {
  const page = await sayfa(t);
  const r = await page.evaluate(() => {
    const o = {};
    dilAyarla("tr");
    o.onarim = metin("onarimDosya", 3);
    o.basTr = metin("basarisiz", metin("isOnarim"));
    o.fazla = metin("oyna", 1, 2);
    o.kurulu = metin("kuruluSurum", "10 Eyl 2026 21:12", "1.1", "/yol");
    o.adimlar = metin("telAdimlar");
    dilAyarla("en");
    o.basEn = metin("basarisiz", metin("isOnarim"));
    o.adimlarEn = metin("telAdimlar").length;
    return o;
  });
  assert.equal(r.onarim, "3 dosya yeniden indirildi");
  assert.equal(r.basTr, "Onarım başarısız");
  assert.equal(r.basEn, "Repair failed");
  assert.equal(r.fazla, "OYNA");
  assert.equal(r.kurulu, "Kurulu sürüm: 10 Eyl 2026 21:12 · istemci 1.1\n/yol");
  assert.ok(Array.isArray(r.adimlar));
  assert.equal(r.adimlar.length, 4);
  assert.equal(r.adimlar[2], 'Uygulamayı aç ve "Bilgisayardan al"a dokun.');
  assert.equal(r.adimlarEn, 4);
});

test("zamanYaz: the install stamp in local time (three hours ahead of UTC)", async (t) => {
  const page = await sayfa(t);
  const durumlar = [
    ["tr", "2026-09-10T18:12:26Z", "10 Eyl 2026 21:12"],
    ["en", "2026-09-10T18:12:26Z", "Sep 10, 2026 21:12"],
    ["tr", "2026-09-09T21:01:00Z", "10 Eyl 2026 00:01"],
    ["en", "2026-01-04T22:05:00Z", "Jan 5, 2026 01:05"],
    ["tr", "", ""],
    ["tr", undefined, ""],
    ["tr", "dün", "dün"],
  ];
  const sonuc = await page.evaluate(
    (d) => d.map(([dil, iso]) => (dilAyarla(dil), zamanYaz(iso))),
    durumlar
  );
  assert.deepEqual(
    sonuc,
    durumlar.map((d) => d[2])
  );
});

test("tarihYaz: announcement dates as written, no year, no time zone", async (t) => {
  const page = await sayfa(t);
  const durumlar = [
    ["tr", "2026-09-05", "5 Eyl"],
    ["en", "2026-09-05", "Sep 05"],
    ["tr", "2026-09-05T23:30:00Z", "5 Eyl"],
    ["en", "2026-09-05T23:30:00Z", "Sep 05"],
    ["tr", "2026-13-05", "5 13"],
    ["en", "2026-13-05", "13 05"],
    ["en", "2026-00-05", "00 05"],
    ["tr", "geçen hafta", "geçen hafta"],
    ["tr", undefined, ""],
  ];
  const sonuc = await page.evaluate(
    (d) => d.map(([dil, iso]) => (dilAyarla(dil), tarihYaz(iso))),
    durumlar
  );
  assert.deepEqual(
    sonuc,
    durumlar.map((d) => d[2])
  );
});
