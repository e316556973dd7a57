// The launcher's own update on the page: the checks, the waiting offer and its installation.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as h from "./harness.mjs";
import { tarayici, sunucu } from "./harness.mjs";

h.tezgah();

const SAAT = 3600 * 1000;
const YENI = { ok: { version: "0.4.0", notes: "Düzeltmeler" } };
const YENI_SATIR = "Yeni launcher sürümü hazır · 0.4.0 · GÜNCELLE'ye bas";

async function sayfa(t, ekler = {}, secenek) {
  const r = await h.sayfaAc(tarayici, sunucu, h.senaryo(ekler), secenek);
  t.after(() => r.ctx.close());
  await h.acildi(r.page);
  return r.page;
}

const dugme = async (page) =>
  page
    .locator("#btnPlay")
    .evaluate((b) => ({ yazi: b.textContent, sinif: b.className, kapali: b.disabled }));
const genislik = (page) => page.locator("#barFill").evaluate((e) => e.style.width);

test("checks at start-up and every hour, and stops for good after a finding", async (t) => {
  const page = await sayfa(t, {
    launcher_update_check: [{ ok: null }, { err: "ağ yok" }, { ok: null }, YENI],
  });
  assert.equal(await h.sayi(page, "launcher_update_check"), 1);
  await page.clock.runFor(SAAT - 1);
  assert.equal(await h.sayi(page, "launcher_update_check"), 1);
  await page.clock.runFor(1);
  await h.bekle(async () => assert.equal(await h.sayi(page, "launcher_update_check"), 2));
  // A failing automatic check is silent and the timer keeps running.
  assert.equal(await h.sinifi(page, "#toast"), "toast");
  await page.clock.runFor(2 * SAAT);
  await h.bekle(async () => assert.equal(await h.sayi(page, "launcher_update_check"), 4));
  await h.satirBekle(page, YENI_SATIR, "durum yeni");
  await page.clock.runFor(5 * SAAT);
  assert.equal(await h.sayi(page, "launcher_update_check"), 4);
  assert.equal(await h.sayi(page, "preflight"), 1);
});

test("the hourly check runs on the first-run screen too", async (t) => {
  const page = await sayfa(t, { status: { ok: { ...h.DURUM, first_run: true, uo_dir: null } } });
  await page.clock.runFor(2 * SAAT);
  await h.bekle(async () => assert.equal(await h.sayi(page, "launcher_update_check"), 3));
  assert.equal(await h.sayi(page, "preflight"), 0);
});

test("a waiting update: the big button reads GÜNCELLE, idle game states give way, no clearing", async (t) => {
  const page = await sayfa(t, { launcher_update_check: YENI });
  await h.satirBekle(page, YENI_SATIR, "durum yeni");
  assert.deepEqual(await dugme(page), { yazi: "GÜNCELLE", sinif: "oyna guncelle", kapali: false });
  for (const tip of ["guncel", "hazir", "oyun", "onarim", "guncellemeVar"]) {
    await page.evaluate((x) => hal(x, { adet: 2, bytes: 5 }), tip);
    await h.satirBekle(page, YENI_SATIR, "durum yeni");
  }
  await page.clock.runFor(60000);
  await h.satirBekle(page, YENI_SATIR, "durum yeni");
  // Other states still show.
  await page.evaluate(() => hal("hata", { mesaj: "x" }));
  await h.satirBekle(page, "Sunucuya ulaşılamadı · x", "durum kotu");
  // A job keeps its own label; after it the button reads GÜNCELLE again.
  await h.ayarla(page, "repair", { wait: true });
  await page.evaluate(() => {
    run("repair", "isOnarim");
  });
  await h.bekleyenVar(page, "repair");
  assert.deepEqual(await dugme(page), {
    yazi: "ONARILIYOR",
    sinif: "oyna calisiyor",
    kapali: true,
  });
  await h.bitir(page, "repair", { ok: 0 });
  await h.satirBekle(page, YENI_SATIR, "durum yeni");
  assert.deepEqual(await dugme(page), { yazi: "GÜNCELLE", sinif: "oyna guncelle", kapali: false });
  await page.evaluate(() => dilSec("en"));
  assert.deepEqual(await dugme(page), { yazi: "UPDATE", sinif: "oyna guncelle", kapali: false });
  await h.satirBekle(page, "New launcher version ready · 0.4.0 · press UPDATE", "durum yeni");
  assert.equal(await h.sayi(page, "play"), 0);
});

test("installing: label, locked button, download sizes, bar with no upper limit, install step", async (t) => {
  const page = await sayfa(t, {
    launcher_update_check: YENI,
    launcher_update_apply: { wait: true },
  });
  await h.satirBekle(page, YENI_SATIR, "durum yeni");
  await page.locator("#btnPlay").click();
  await h.bekleyenVar(page, "launcher_update_apply");
  assert.equal(await h.sayi(page, "play"), 0);
  assert.deepEqual(await dugme(page), {
    yazi: "GÜNCELLENİYOR",
    sinif: "oyna calisiyor",
    kapali: true,
  });
  await h.satirBekle(page, "Launcher indiriliyor", "durum indir");
  assert.equal(await h.gizli(page, "#bar"), false);
  assert.equal(await page.evaluate(() => window.__fake.dinleyen("launcher_update_progress")), 1);
  assert.equal(await page.evaluate(() => window.__fake.dinleyen("launcher_update_install")), 1);

  const once = await genislik(page);
  await h.yay(page, "launcher_update_progress", [1024, null]);
  await h.satirBekle(page, "Launcher indiriliyor · 1.0 KB", "durum indir");
  assert.equal(await genislik(page), once);
  await h.yay(page, "launcher_update_progress", [1024, 4096]);
  await h.satirBekle(page, "Launcher indiriliyor · 1.0 KB / 4.0 KB", "durum indir");
  assert.equal(await genislik(page), "25%");
  await h.yay(page, "launcher_update_progress", [10, 4096]);
  assert.equal(await genislik(page), "2%");
  await h.yay(page, "launcher_update_progress", [6144, 4096]);
  await h.satirBekle(page, "Launcher indiriliyor · 6.0 KB / 4.0 KB", "durum indir");
  assert.equal(await genislik(page), "150%");
  // Drawn wider than its line (the width eases in over a short transition).
  await h.bekle(async () => {
    const [dolu, yol] = await page.evaluate(() => [
      document.getElementById("barFill").getBoundingClientRect().width,
      document.getElementById("bar").getBoundingClientRect().width,
    ]);
    assert.ok(yol > 0 && Math.abs(dolu - 1.5 * yol) < 1, `${dolu} = 1.5 × ${yol}`);
  });
  await h.yay(page, "launcher_update_install", null);
  await h.satirBekle(page, "Launcher kuruluyor, birazdan yeniden başlayacak…", "durum indir");
  assert.equal(await genislik(page), "100%");
  // A second press does nothing.
  await page.evaluate(() => selfUpdateApply());
  assert.equal(await h.sayi(page, "launcher_update_apply"), 1);
});

test("a failed installation goes back to waiting; another press tries again", async (t) => {
  const page = await sayfa(t, {
    launcher_update_check: YENI,
    launcher_update_apply: [{ err: "imza doğrulanamadı" }, { wait: true }],
  });
  await h.satirBekle(page, YENI_SATIR, "durum yeni");
  await page.locator("#btnPlay").click();
  await h.satirBekle(page, "Güncelleme başarısız · imza doğrulanamadı", "durum kotu");
  await h.bekle(async () => assert.equal(await h.metni(page, "#toast"), "imza doğrulanamadı"));
  assert.equal(await h.sinifi(page, "#toast"), "toast on kotu");
  assert.deepEqual(await dugme(page), { yazi: "GÜNCELLE", sinif: "oyna guncelle", kapali: false });
  const abonelik = (await h.komutlar(page, "listen", "unlisten")).map((c) => c.ad + ":" + c.arg);
  assert.deepEqual(abonelik, [
    "listen:progress",
    "listen:launcher_update_progress",
    "listen:launcher_update_install",
    "unlisten:launcher_update_progress",
    "unlisten:launcher_update_install",
  ]);
  assert.equal(await page.evaluate(() => window.__fake.dinleyen("launcher_update_progress")), 0);
  await page.locator("#btnPlay").click();
  await h.bekle(async () => assert.equal(await h.sayi(page, "launcher_update_apply"), 2));
  await h.satirBekle(page, "Launcher indiriliyor", "durum indir");
  assert.equal(await h.sayi(page, "play"), 0);
});

test("an installation answering null: the offer is gone, the button plays, the hourly check resumes", async (t) => {
  const page = await sayfa(t, {
    launcher_update_check: [YENI, { ok: null }],
    launcher_update_apply: { ok: null },
  });
  await h.satirBekle(page, YENI_SATIR, "durum yeni");
  await page.locator("#btnPlay").click();
  await h.satirBekle(page, "Her şey güncel", "durum bitti");
  assert.equal(await h.sayi(page, "preflight"), 2);
  assert.deepEqual(await dugme(page), { yazi: "OYNA", sinif: "oyna", kapali: false });
  assert.equal(await page.evaluate(() => window.__fake.dinleyen("launcher_update_progress")), 0);
  await page.clock.runFor(SAAT);
  await h.bekle(async () => assert.equal(await h.sayi(page, "launcher_update_check"), 2));
});

test("manual check: a finding runs no preflight", async (t) => {
  const page = await sayfa(t, { launcher_update_check: [{ ok: null }, { wait: true }] });
  await page.locator("#btnMenu").click();
  await page.locator("#mnDenetle").click();
  await h.bekleyenVar(page, "launcher_update_check");
  await h.satirBekle(page, "Güncellemeler kontrol ediliyor…", "durum");
  assert.equal(await page.locator("#btnPlay").isDisabled(), true);
  // A second check meanwhile does nothing.
  await page.evaluate(() => hepsiniDenetle(true));
  assert.equal(await h.sayi(page, "launcher_update_check"), 2);
  await h.bitir(page, "launcher_update_check", YENI);
  await h.satirBekle(page, YENI_SATIR, "durum yeni");
  assert.equal(await h.sayi(page, "preflight"), 1);
  assert.equal(await page.locator("#btnPlay").isDisabled(), false);
});

test("manual check: nothing newer runs preflight(true), which may start the game update", async (t) => {
  const page = await sayfa(t, {
    launcher_update_check: { ok: null },
    preflight: [{ ok: h.plan() }, { ok: h.plan(h.GEREKLI) }, { ok: h.plan() }],
  });
  await page.evaluate(() => hepsiniDenetle(true));
  await h.satirBekle(page, "Her şey güncel", "durum bitti");
  const sira = (await h.komutlar(page, "launcher_update_check", "preflight", "update")).map(
    (c) => c.ad
  );
  assert.deepEqual(sira, [
    "preflight",
    "launcher_update_check",
    "launcher_update_check",
    "preflight",
    "update",
    "preflight",
  ]);
  assert.equal(await h.sinifi(page, "#toast"), "toast");
});

test("manual check failing: error toast, no preflight, the line back to what it showed", async (t) => {
  const page = await sayfa(t, {
    launcher_update_check: [{ ok: null }, { err: "latest.json alınamadı" }],
  });
  await page.evaluate(() => hal("hata", { mesaj: "önceki" }));
  await page.evaluate(() => hepsiniDenetle(true));
  await h.bekle(async () => assert.equal(await h.metni(page, "#toast"), "latest.json alınamadı"));
  assert.equal(await h.sinifi(page, "#toast"), "toast on kotu");
  assert.equal(await h.sayi(page, "preflight"), 1);
  await h.satirBekle(page, "Sunucuya ulaşılamadı · önceki", "durum kotu");
  assert.equal(await page.locator("#btnPlay").isDisabled(), false);
});

test("manual check does nothing while a job or a preflight runs", async (t) => {
  const page = await sayfa(t, {
    repair: { wait: true },
    preflight: [{ ok: h.plan() }, { wait: true }],
  });
  await page.evaluate(() => {
    run("repair", "isOnarim");
  });
  await h.bekleyenVar(page, "repair");
  await page.evaluate(() => hepsiniDenetle(true));
  await h.bitir(page, "repair", { ok: 0 });
  await page.evaluate(() => {
    preflight(false);
  });
  await h.bekleyenVar(page, "preflight");
  await page.evaluate(() => hepsiniDenetle(true));
  assert.equal(await h.sayi(page, "launcher_update_check"), 1);
});

test("installing locks the gear menu and the settings' repair; a failure releases them", async (t) => {
  const page = await sayfa(t, {
    launcher_update_check: YENI,
    launcher_update_apply: { wait: true },
    repair: { ok: 0 },
  });
  await h.satirBekle(page, YENI_SATIR, "durum yeni");
  await page.locator("#btnPlay").click();
  await h.bekleyenVar(page, "launcher_update_apply");
  const kilitli = () =>
    page.evaluate(() => ["btnMenu", "btnRepair"].map((id) => document.getElementById(id).disabled));
  assert.deepEqual(await kilitli(), [true, true]);
  // Pressed all the same, and the menu's repair asked for directly: no job starts under the install.
  await page.evaluate(() => {
    document.getElementById("btnMenu").click();
    document.getElementById("btnRepair").click();
    run("repair", "isOnarim");
  });
  assert.equal(await h.sayi(page, "repair"), 0);
  await h.satirBekle(page, "Launcher indiriliyor", "durum indir");
  assert.deepEqual(await dugme(page), {
    yazi: "GÜNCELLENİYOR",
    sinif: "oyna calisiyor",
    kapali: true,
  });
  assert.equal(await h.gizli(page, "#bar"), false);

  await h.bitir(page, "launcher_update_apply", { err: "Zaten bir işlem sürüyor" });
  await h.satirBekle(page, "Güncelleme başarısız · Zaten bir işlem sürüyor", "durum kotu");
  assert.deepEqual(await kilitli(), [false, false]);
  assert.deepEqual(await dugme(page), { yazi: "GÜNCELLE", sinif: "oyna guncelle", kapali: false });
});
