// The settings sheet and its phone tab.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as h from "./harness.mjs";
import { tarayici, sunucu } from "./harness.mjs";

h.tezgah();

const QR =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 21 21" id="kod1"><path d="M0 0h7v7H0z"/></svg>';
const QR2 =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 21 21" id="kod2"><path d="M0 0h7v7H0z"/></svg>';
const BASLA = {
  files: 120,
  svg: QR,
  total: 2 * 1024 ** 3,
  url: "http://192.168.1.20:50123/3f2a9c0d4b5e6f708192a3b4c5d6e7f8/",
};
const BASLA2 = {
  ...BASLA,
  svg: QR2,
  url: "http://192.168.1.20:50999/00112233445566778899aabbccddeeff/",
};
const ilerleme = (ekler) => ({
  sent: 0,
  total: BASLA.total,
  running: true,
  done: false,
  idle: null,
  ...ekler,
});

async function sayfa(t, ekler = {}) {
  const r = await h.sayfaAc(tarayici, sunucu, h.senaryo(ekler));
  t.after(() => r.ctx.close());
  await h.acildi(r.page);
  return r.page;
}

const ayarlariAc = async (page) => {
  await page.locator("#btnMenu").click();
  await page.locator("#mnAyarlar").click();
};
const telefonSekmesi = (page) => page.locator(".yanbtn[data-bolum=telefon]").click();
// A page with the settings open at the phone tab.
async function telefonda(t, ekler) {
  const page = await sayfa(t, ekler);
  await ayarlariAc(page);
  await telefonSekmesi(page);
  return page;
}
const durumBekle = (page, metin, sinif) =>
  h.bekle(async () => {
    const [t, c] = await page.locator("#telDurum").evaluate((e) => [e.textContent, e.className]);
    assert.deepEqual([t, c], [metin, sinif]);
  });
const qrId = (page) =>
  page.locator("#telQr").evaluate((e) => (e.firstElementChild ? e.firstElementChild.id : ""));
const gorunenler = (page) =>
  page.evaluate(() =>
    ["telAdimlar", "telQr", "etTelAdres", "telAdres"].map(
      (id) => !document.getElementById(id).hidden
    )
  );

test("sections: the game section first, one visible at a time, titles from the side buttons", async (t) => {
  const page = await sayfa(t, { phone_start: { ok: BASLA } });
  await ayarlariAc(page);
  const durum = () =>
    page.evaluate(() => ({
      bolum: [...document.querySelectorAll(".sheet-body section")]
        .filter((s) => !s.hidden)
        .map((s) => s.dataset.bolum),
      secili: [...document.querySelectorAll(".yanbtn.secili")].map((b) => b.dataset.bolum),
    }));
  assert.deepEqual(await durum(), { bolum: ["oyun"], secili: ["oyun"] });
  assert.equal(await h.metni(page, "#ayarBaslik"), "Ayarlar");
  const basliklar = await page.evaluate(() =>
    [...document.querySelectorAll(".yanbtn")].map((b) => [
      b.querySelector("span").textContent,
      document.querySelector(`section[data-bolum=${b.dataset.bolum}] .bolumAd`).textContent,
    ])
  );
  assert.deepEqual(basliklar, [
    ["Oyun", "Oyun"],
    ["Telefon", "Telefon"],
    ["Arayüz", "Arayüz"],
  ]);
  assert.equal(await h.metni(page, "#etUoDir"), "Ultima Online Classic Client klasörü");
  assert.equal(await h.metni(page, "#btnPick2"), "Değiştir");
  assert.equal(await h.metni(page, "#btnRepair"), "Onar");

  await page.locator(".yanbtn[data-bolum=arayuz]").click();
  assert.deepEqual(await durum(), { bolum: ["arayuz"], secili: ["arayuz"] });
  assert.equal(await h.metni(page, "#etDil"), "Arayüz dili");
  await page.locator(".yanbtn[data-bolum=telefon]").click();
  assert.deepEqual(await durum(), { bolum: ["telefon"], secili: ["telefon"] });
  await h.bekle(async () => assert.equal(await h.sayi(page, "phone_start"), 1));
  await page.locator(".yanbtn[data-bolum=oyun]").click();
  assert.deepEqual(await durum(), { bolum: ["oyun"], secili: ["oyun"] });
  await h.bekle(async () => assert.equal(await h.sayi(page, "phone_stop"), 1));

  await page.locator("#btnClose").click();
  assert.equal(await h.gizli(page, "#settings"), true);
  // Reopening starts again at the game section.
  await ayarlariAc(page);
  assert.deepEqual(await durum(), { bolum: ["oyun"], secili: ["oyun"] });
});

test("phone tab: code, address and waiting text; polls every 500 ms", async (t) => {
  const page = await telefonda(t, { phone_start: { ok: BASLA }, phone_status: { ok: ilerleme() } });
  await durumBekle(page, "Telefon bekleniyor · 120 dosya, 2.0 GB", "");
  assert.equal(await qrId(page), "kod1");
  assert.equal(await h.metni(page, "#telAdres"), BASLA.url);
  assert.deepEqual(await gorunenler(page), [true, true, true, true]);
  assert.equal(await page.locator("#telAdimlar li").count(), 4);
  assert.equal(await h.metni(page, "#etTelAdres"), "Adres");
  assert.equal(await h.metni(page, "#btnTelYenile"), "QR kodunu yenile");
  assert.equal(await h.sayi(page, "phone_status"), 0);
  await page.clock.runFor(500);
  await h.bekle(async () => assert.equal(await h.sayi(page, "phone_status"), 1));
  await page.clock.runFor(1000);
  await h.bekle(async () => assert.equal(await h.sayi(page, "phone_status"), 3));
  assert.equal(await h.sayi(page, "phone_start"), 1);

  // The language follows.
  await page.evaluate(() => dilSec("en"));
  await durumBekle(page, "Waiting for the phone · 120 files, 2.0 GB", "");
  assert.equal(
    await page.locator("#telAdimlar li").first().textContent(),
    "Install the Varnok Connector app on your iPhone."
  );

  // With the gear menu open, Escape closes only the menu; the next one the sheet, which
  // stops the server and the polling.
  await page.evaluate(() => menuAc(true));
  await page.keyboard.press("Escape");
  assert.equal(await h.gizli(page, "#menu"), true);
  assert.equal(await h.gizli(page, "#settings"), false);
  assert.equal(await h.sayi(page, "phone_stop"), 0);
  await page.keyboard.press("Escape");
  assert.equal(await h.gizli(page, "#settings"), true);
  await h.bekle(async () => assert.equal(await h.sayi(page, "phone_stop"), 1));
  const once = await h.sayi(page, "phone_status");
  await page.clock.runFor(5000);
  assert.equal(await h.sayi(page, "phone_status"), once);
});

test("phone tab: sending, never more than the total shown", async (t) => {
  const page = await telefonda(t, {
    phone_start: { ok: { ...BASLA, total: 2048 } },
    phone_status: [
      { ok: ilerleme({ total: 2048, sent: 1024, idle: 0 }) },
      { ok: ilerleme({ total: 2048, sent: 3000, idle: 1 }) },
    ],
  });
  await durumBekle(page, "Telefon bekleniyor · 120 dosya, 2.0 KB", "");
  await page.clock.runFor(500);
  await durumBekle(page, "Telefona gönderiliyor… 1.0 KB / 2.0 KB", "");
  await page.clock.runFor(500);
  await durumBekle(page, "Telefona gönderiliyor… 2.0 KB / 2.0 KB", "");
});

test("phone tab: an unscanned code is renewed after 30 s, the old code stays until the new one", async (t) => {
  const page = await telefonda(t, {
    phone_start: [{ ok: BASLA }, { wait: true }],
    phone_status: { ok: ilerleme() },
  });
  await durumBekle(page, "Telefon bekleniyor · 120 dosya, 2.0 GB", "");
  await page.clock.runFor(29500);
  assert.equal(await h.sayi(page, "phone_start"), 1);
  await page.clock.runFor(500);
  await h.bekleyenVar(page, "phone_start");
  assert.equal(await h.sayi(page, "phone_start"), 2);
  assert.equal(await qrId(page), "kod1");
  assert.equal(await h.metni(page, "#telAdres"), BASLA.url);
  // No polling while the start is pending.
  const once = await h.sayi(page, "phone_status");
  await page.clock.runFor(2000);
  assert.equal(await h.sayi(page, "phone_status"), once);
  await h.bitir(page, "phone_start", { ok: BASLA2 });
  await h.bekle(async () => assert.equal(await qrId(page), "kod2"));
  assert.equal(await h.metni(page, "#telAdres"), BASLA2.url);
  // And again 30 s after the new server started.
  await h.ayarla(page, "phone_start", { ok: BASLA });
  await page.clock.runFor(29500);
  assert.equal(await h.sayi(page, "phone_start"), 2);
  await page.clock.runFor(500);
  await h.bekle(async () => assert.equal(await h.sayi(page, "phone_start"), 3));
});

test("phone tab: a phone that keeps fetching is never cut; one idle for 30 s gets a new server", async (t) => {
  const page = await telefonda(t, {
    phone_start: { ok: BASLA },
    phone_status: { ok: ilerleme({ sent: 4096, idle: 2 }) },
  });
  await durumBekle(page, "Telefon bekleniyor · 120 dosya, 2.0 GB", "");
  await page.clock.runFor(90000);
  await durumBekle(page, "Telefona gönderiliyor… 4.0 KB / 2.0 GB", "");
  assert.equal(await h.sayi(page, "phone_start"), 1);
  await h.ayarla(page, "phone_status", { ok: ilerleme({ sent: 4096, idle: 30 }) });
  await page.clock.runFor(500);
  await h.bekle(async () => assert.equal(await h.sayi(page, "phone_start"), 2));
});

test("phone tab: a finished transfer renews at once and shows the end until the phone returns", async (t) => {
  const page = await telefonda(t, {
    phone_start: [{ ok: BASLA }, { ok: BASLA2 }],
    phone_status: [
      { ok: ilerleme({ sent: BASLA.total, done: true, idle: 0 }) },
      { ok: ilerleme() },
    ],
  });
  await durumBekle(page, "Telefon bekleniyor · 120 dosya, 2.0 GB", "");
  await page.clock.runFor(500);
  await h.bekle(async () => assert.equal(await h.sayi(page, "phone_start"), 2));
  await h.bekle(async () => assert.equal(await qrId(page), "kod2"));
  await durumBekle(page, "Aktarım tamamlandı. Bu pencereyi kapatabilirsin.", "");
  await page.clock.runFor(500);
  await durumBekle(page, "Aktarım tamamlandı. Bu pencereyi kapatabilirsin.", "");
  // The phone contacts the new server: back to the ordinary states.
  await h.ayarla(page, "phone_status", { ok: ilerleme({ idle: 0 }) });
  await page.clock.runFor(500);
  await durumBekle(page, "Telefon bekleniyor · 120 dosya, 2.0 GB", "");
});

test("phone tab: a server that stopped itself shows so and polling ends", async (t) => {
  const page = await telefonda(t, {
    phone_start: { ok: BASLA },
    phone_status: { ok: ilerleme({ running: false, idle: 1800 }) },
  });
  await page.clock.runFor(500);
  await durumBekle(
    page,
    "Sunucu durdu (30 dakika hareketsiz). Yeniden denemek için pencereyi kapatıp aç.",
    "kotu"
  );
  const n = await h.sayi(page, "phone_status");
  await page.clock.runFor(5000);
  assert.equal(await h.sayi(page, "phone_status"), n);
  assert.equal(await h.sayi(page, "phone_start"), 1);
  // The renewal button starts a new server.
  await page.locator("#btnTelYenile").click();
  await h.bekle(async () => assert.equal(await h.sayi(page, "phone_start"), 2));
  await durumBekle(page, "Telefon bekleniyor · 120 dosya, 2.0 GB", "");
});

// Failed starts: [error text, tr text, en text]
const HATALAR = [
  [
    "busy",
    "Şu an bir güncelleme sürüyor. Bitince tekrar dene.",
    "An update is running right now. Try again when it finishes.",
  ],
  [
    "not_ready",
    "Önce oyunun bu bilgisayarda kurulması gerekiyor: launcher güncellemeyi bitirsin, sonra tekrar dene.",
    "The game has to be set up on this computer first: let the launcher finish updating, then try again.",
  ],
  [
    "no_wifi",
    "Yerel ağ bulunamadı. Bilgisayarı Wi-Fi'a (ya da telefonla aynı ağa) bağla ve tekrar dene.",
    "No local network found. Connect this computer to Wi-Fi (or the same network as the phone) and try again.",
  ],
  ["sunucu açılamadı", "sunucu açılamadı", "sunucu açılamadı"],
];

for (const [hata, tr, en] of HATALAR) {
  test(`phone tab: a start refused with ${JSON.stringify(hata)}`, async (t) => {
    const page = await sayfa(t, { phone_start: { err: hata } });
    await ayarlariAc(page);
    await telefonSekmesi(page);
    await durumBekle(page, tr, "kotu");
    assert.deepEqual(await gorunenler(page), [false, false, false, false]);
    await page.evaluate(() => dilSec("en"));
    await durumBekle(page, en, "kotu");
    await page.clock.runFor(3000);
    assert.equal(await h.sayi(page, "phone_status"), 0);
    // Opening the tab again tries again; while it starts, the steps are back and the old
    // error is gone.
    await h.ayarla(page, "phone_start", { wait: true });
    await page.locator(".yanbtn[data-bolum=oyun]").click();
    await telefonSekmesi(page);
    await h.bekleyenVar(page, "phone_start");
    await durumBekle(page, "", "");
    assert.deepEqual(await gorunenler(page), [true, true, true, true]);
    await h.bitir(page, "phone_start", { ok: BASLA });
    await durumBekle(page, "Waiting for the phone · 120 files, 2.0 GB", "");
    assert.deepEqual(await gorunenler(page), [true, true, true, true]);
  });
}

test("phone tab: a start that answers after the tab was left is stopped and draws nothing", async (t) => {
  const page = await telefonda(t, { phone_start: { wait: true } });
  await h.bekleyenVar(page, "phone_start");
  await page.locator("#btnClose").click();
  assert.equal(await h.sayi(page, "phone_stop"), 0);
  await h.bitir(page, "phone_start", { ok: BASLA });
  await h.bekle(async () => assert.equal(await h.sayi(page, "phone_stop"), 1));
  assert.equal(await page.locator("#telQr").innerHTML(), "");
  assert.equal(await h.metni(page, "#telAdres"), "");
  assert.equal(await h.metni(page, "#telDurum"), "");
  await page.clock.runFor(3000);
  assert.equal(await h.sayi(page, "phone_status"), 0);
  // Reopening works: the start guard was released.
  await h.ayarla(page, "phone_start", { ok: BASLA });
  await ayarlariAc(page);
  await telefonSekmesi(page);
  await durumBekle(page, "Telefon bekleniyor · 120 dosya, 2.0 GB", "");
});

test("phone tab: a renewal that fails after the tab was left still stops the old server", async (t) => {
  const page = await telefonda(t, {
    phone_start: [{ ok: BASLA }, { wait: true }],
    phone_status: { ok: ilerleme() },
  });
  await durumBekle(page, "Telefon bekleniyor · 120 dosya, 2.0 GB", "");
  await page.clock.runFor(30000);
  await h.bekleyenVar(page, "phone_start");
  await page.locator("#btnClose").click();
  await h.bitir(page, "phone_start", { err: "busy" });
  await h.bekle(async () => assert.equal(await h.sayi(page, "phone_stop"), 1));
});

test("phone tab: its side button keeps a running server, the renewal button replaces it", async (t) => {
  const page = await telefonda(t, {
    phone_start: [{ ok: BASLA }, { ok: BASLA2 }],
    phone_status: { ok: ilerleme({ sent: 10, idle: 0 }) },
  });
  await durumBekle(page, "Telefon bekleniyor · 120 dosya, 2.0 GB", "");
  await telefonSekmesi(page);
  await page.clock.runFor(500);
  await durumBekle(page, "Telefona gönderiliyor… 10 B / 2.0 GB", "");
  assert.equal(await h.sayi(page, "phone_start"), 1);
  await page.locator("#btnTelYenile").click();
  await h.bekle(async () => assert.equal(await qrId(page), "kod2"));
  assert.equal(await h.sayi(page, "phone_start"), 2);
  assert.equal(await h.sayi(page, "phone_stop"), 0);
  // Polling continues for the new server only: one timer.
  const n = await h.sayi(page, "phone_status");
  await page.clock.runFor(1000);
  await h.bekle(async () => assert.equal(await h.sayi(page, "phone_status"), n + 2));
});

test("phone tab: failing or empty polls change nothing", async (t) => {
  const page = await telefonda(t, {
    phone_start: { ok: BASLA },
    phone_status: [{ err: "?" }, { ok: null }, { ok: ilerleme({ sent: 5, idle: 0 }) }],
  });
  await durumBekle(page, "Telefon bekleniyor · 120 dosya, 2.0 GB", "");
  await page.clock.runFor(1000);
  await h.bekle(async () => assert.equal(await h.sayi(page, "phone_status"), 2));
  await durumBekle(page, "Telefon bekleniyor · 120 dosya, 2.0 GB", "");
  await page.clock.runFor(500);
  await durumBekle(page, "Telefona gönderiliyor… 5 B / 2.0 GB", "");
});
