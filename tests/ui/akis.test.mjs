// Start-up, the status line, the jobs with their progress, the folder choice.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as h from "./harness.mjs";
import { tarayici, sunucu } from "./harness.mjs";

h.tezgah();

async function sayfa(t, cevaplar = h.senaryo(), secenek) {
  const r = await h.sayfaAc(tarayici, sunucu, cevaplar, secenek);
  t.after(() => r.ctx.close());
  return r.page;
}

const adlar = async (page, ...sadece) => (await h.komutlar(page, ...sadece)).map((c) => c.ad);
const toastBekle = (page, metin, sinif) =>
  h.bekle(async () => {
    const [t, c] = await page.locator("#toast").evaluate((e) => [e.textContent, e.className]);
    assert.deepEqual([t, c], [metin, sinif]);
  });

test("start-up: progress subscription, status, preflight, then the launcher check", async (t) => {
  const page = await sayfa(t, h.senaryo({ preflight: { wait: true } }));
  await h.bekleyenVar(page, "preflight");
  assert.deepEqual(await adlar(page), ["listen", "status", "preflight"]);
  assert.equal((await h.komutlar(page, "listen"))[0].arg, "progress");
  assert.equal(await h.gizli(page, "#ana"), false);
  assert.equal(await h.gizli(page, "#kurulum"), true);
  await h.satirBekle(page, "Güncellemeler kontrol ediliyor…", "durum");
  assert.equal(await page.locator("#btnPlay").isDisabled(), true);
  await h.bitir(page, "preflight", { ok: h.plan() });
  await h.acildi(page);
  const son = await adlar(page, "status", "preflight", "launcher_update_check");
  assert.deepEqual(son, ["status", "preflight", "launcher_update_check"]);
  await h.satirBekle(page, "Her şey güncel", "durum bitti");
  assert.equal(await page.locator("#btnPlay").isDisabled(), false);
  assert.equal(await h.metni(page, "#btnPlay"), "OYNA");
  assert.equal(await page.locator("#kivilcim > span").count(), 30);
});

test("start-up texts from the status record", async (t) => {
  const page = await sayfa(t);
  await h.acildi(page);
  assert.equal(await h.metni(page, "#hesapAd"), "Hakan");
  assert.equal(await page.locator("#hesapGiris").inputValue(), "Hakan");
  assert.equal(await h.metni(page, "#surumMini"), "v0.3.16");
  assert.equal(await h.metni(page, "#appVersion"), "Launcher 0.3.16");
  assert.equal(await h.metni(page, "#uoDir"), "/Users/oyuncu/UO");
  assert.equal(await h.metni(page, "#uoSummary"), h.DURUM.uo_summary);
  assert.equal(await h.sinifi(page, "#uoSummary"), "");
  assert.equal(
    await h.metni(page, "#installInfo"),
    "Kurulu sürüm: 10 Eyl 2026 21:12 · istemci 1.1.0.16\n/Users/oyuncu/Library/Application Support/Varnok"
  );
  assert.equal(await h.metni(page, "#shard"), "Ultima Online");
  assert.equal(await page.locator("#bagSite").getAttribute("data-ip"), h.SITE_DOMAIN);
  assert.equal(await page.locator("#btnKapat").getAttribute("data-ip"), "Kapat");
});

test("start-up with an English, not yet installed, nameless status", async (t) => {
  const durum = {
    ...h.DURUM,
    dil: "en",
    installed: "",
    cuo_version: "",
    account: null,
    uo_ok: false,
  };
  const page = await sayfa(t, h.senaryo({ status: { ok: durum } }));
  await h.acildi(page);
  assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
  assert.equal(await h.metni(page, "#btnPlay"), "PLAY");
  assert.equal(await h.metni(page, "#hesapAd"), "—");
  assert.equal(await page.locator("#hesapGiris").inputValue(), "");
  assert.equal(await h.sinifi(page, "#uoSummary"), "kotu");
  assert.equal(await h.metni(page, "#installInfo"), "Not installed yet · " + h.DURUM.profile_dir);
  await h.satirBekle(page, "Everything up to date", "durum bitti");
});

test("first run: the folder screen, no preflight, the launcher check all the same", async (t) => {
  const durum = { ...h.DURUM, first_run: true, uo_dir: null };
  const page = await sayfa(t, h.senaryo({ status: { ok: durum } }));
  await h.acildi(page);
  assert.deepEqual(await adlar(page), ["listen", "status", "launcher_update_check"]);
  assert.equal(await h.gizli(page, "#kurulum"), false);
  assert.equal(await h.gizli(page, "#ana"), true);
  assert.equal(await h.metni(page, "#kurulumBaslik"), "Hoş geldin");
  assert.equal(await h.metni(page, "#btnPick"), "UO KLASÖRÜNÜ SEÇ");
});

test("status failing at start-up: error toast, no preflight, no launcher check", async (t) => {
  const page = await sayfa(t, h.senaryo({ status: { err: "durum okunamadı" } }));
  await toastBekle(page, "durum okunamadı", "toast on kotu");
  assert.deepEqual(await adlar(page), ["listen", "status"]);
  assert.equal(await h.gizli(page, "#kurulum"), true);
  assert.equal(await h.gizli(page, "#ana"), true);
  await page.clock.runFor(2 * 3600 * 1000);
  assert.equal(await h.sayi(page, "launcher_update_check"), 0);
});

test("automatic update after preflight, then a second preflight", async (t) => {
  const page = await sayfa(
    t,
    h.senaryo({ preflight: [{ ok: h.plan(h.GEREKLI) }, { ok: h.plan() }], update: { wait: true } })
  );
  await h.bekleyenVar(page, "update");
  await h.satirBekle(page, "Güncelleme var · 4.0 MB inecek", "durum indir");
  const dugme = page.locator("#btnPlay");
  assert.equal(await dugme.textContent(), "GÜNCELLENİYOR");
  assert.equal(await dugme.getAttribute("class"), "oyna calisiyor");
  assert.equal(await dugme.isDisabled(), true);
  assert.equal(await page.locator("#btnMenu").isDisabled(), true);
  assert.equal(await page.locator("#btnRepair").isDisabled(), true);
  await h.bitir(page, "update", { ok: null });
  await h.acildi(page);
  assert.deepEqual(await adlar(page, "status", "preflight", "update", "launcher_update_check"), [
    "status",
    "preflight",
    "update",
    "status",
    "preflight",
    "launcher_update_check",
  ]);
  await h.satirBekle(page, "Her şey güncel", "durum bitti");
  assert.equal(await dugme.textContent(), "OYNA");
  assert.equal(await dugme.getAttribute("class"), "oyna");
  assert.equal(await dugme.isDisabled(), false);
  assert.equal(await page.locator("#btnMenu").isDisabled(), false);
});

test("a failing automatic update: toast with the text, the second preflight redraws the line", async (t) => {
  const page = await sayfa(
    t,
    h.senaryo({
      preflight: [{ ok: h.plan(h.GEREKLI) }, { ok: h.plan(h.GEREKLI) }],
      update: { err: "indirilemedi: https://guncelleme.varnok.test/live/manifest.json" },
    })
  );
  await h.acildi(page);
  await toastBekle(
    page,
    "indirilemedi: https://guncelleme.varnok.test/live/manifest.json",
    "toast on kotu"
  );
  await h.satirBekle(page, "Güncelleme var · 4.0 MB inecek", "durum indir");
  assert.equal(await h.sayi(page, "update"), 1);
  assert.equal(await h.sayi(page, "preflight"), 2);
  assert.equal(await page.locator("#btnPlay").isDisabled(), false);
});

test("a failing preflight: the unreachable line with the error, no toast, links unchanged", async (t) => {
  const page = await sayfa(t, h.senaryo({ preflight: { err: "bağlantı reddedildi" } }));
  await h.acildi(page);
  await h.satirBekle(page, "Sunucuya ulaşılamadı · bağlantı reddedildi", "durum kotu");
  assert.equal(await h.sinifi(page, "#toast"), "toast");
  assert.equal(await page.locator("#bagSite").getAttribute("href"), "#");
  assert.equal(await h.sayi(page, "duyurular"), 0);
});

test("the big button: two quick presses start one play, then one preflight", async (t) => {
  const page = await sayfa(t, h.senaryo({ play: { wait: true } }));
  await h.acildi(page);
  await page.locator("#btnPlay").evaluate((b) => {
    b.click();
    b.click();
  });
  await page.evaluate(() => run("play", "isBaslatma"));
  await h.bekleyenVar(page, "play");
  assert.equal(await h.sayi(page, "play"), 1);
  assert.equal(await h.metni(page, "#btnPlay"), "BAŞLATILIYOR");
  await h.bitir(page, "play", { ok: null });
  await h.bekle(async () => assert.equal(await h.sayi(page, "preflight"), 2));
  assert.deepEqual((await adlar(page, "play", "status", "preflight")).slice(2), [
    "play",
    "status",
    "preflight",
  ]);
  await h.satirBekle(page, "Her şey güncel", "durum bitti");
  assert.equal(await h.sayi(page, "play"), 1);
});

test("a failing play: the failure line in the job's name, toast, controls released", async (t) => {
  const page = await sayfa(
    t,
    h.senaryo({ play: { err: "istemci bulunamadı" }, preflight: { ok: h.plan() } })
  );
  await h.acildi(page);
  await page.locator("#btnPlay").click();
  await toastBekle(page, "istemci bulunamadı", "toast on kotu");
  await h.bekle(async () => assert.equal(await h.sayi(page, "preflight"), 2));
  assert.equal(await page.locator("#btnPlay").isDisabled(), false);
  assert.equal(await page.evaluate(() => busy), false);
  // The failure text, drawn directly too:
  await page.evaluate(() =>
    hal("basarisiz", { isAnahtar: "isBaslatma", mesaj: "istemci bulunamadı" })
  );
  await h.satirBekle(page, "Başlatma başarısız · istemci bulunamadı", "durum kotu");
});

// The preflight that follows a failed start, by its answer: the failure stays on the line.
const NASIL_DENETLENDI = [
  ["up to date", { ok: h.plan() }],
  ["an update waiting", { ok: h.plan(h.GEREKLI) }],
  ["failing itself", { err: "bağlantı reddedildi" }],
];
for (const [ad, cevap] of NASIL_DENETLENDI) {
  test(`a failed play stays on the line through the preflight after it (${ad})`, async (t) => {
    const page = await sayfa(
      t,
      h.senaryo({ play: { err: "istemci bulunamadı" }, preflight: [{ ok: h.plan() }, cevap] })
    );
    await h.acildi(page);
    await page.locator("#btnPlay").click();
    await h.bekle(async () => assert.equal(await h.sayi(page, "preflight"), 2));
    await h.bekle(async () => assert.equal(await page.evaluate(() => denetleniyor), false));
    await page.clock.runFor(6000);
    const satir = await page.locator("#durumSatir").evaluate((e) => [e.textContent, e.className]);
    assert.deepEqual(satir, ["Başlatma başarısız · istemci bulunamadı", "durum kotu"]);
    assert.equal(await page.locator("#btnPlay").isDisabled(), false);
  });
}

test("repair from the gear menu and from the settings: results and failure", async (t) => {
  const page = await sayfa(t, h.senaryo({ repair: [{ ok: 0 }, { ok: 3 }, { err: "disk dolu" }] }));
  await h.acildi(page);
  await page.locator("#btnMenu").click();
  await page.locator("#mnOnar").click();
  assert.equal(await h.gizli(page, "#menu"), true);
  await h.satirBekle(page, "Bozuk dosya bulunmadı", "durum bitti");
  await page.locator("#btnMenu").click();
  await page.locator("#mnAyarlar").click();
  await page.locator("#btnRepair").click();
  await h.satirBekle(page, "3 dosya yeniden indirildi", "durum bitti");
  await page.locator("#btnRepair").click();
  await h.satirBekle(page, "Onarım başarısız · disk dolu", "durum kotu");
  await toastBekle(page, "disk dolu", "toast on kotu");
  assert.equal(await h.sayi(page, "repair"), 3);
  assert.equal(await h.sayi(page, "status"), 3);
});

// Every status type, both languages: [type, data, tr text, en text, class].
const TURLER = [
  ["hazirlaniyor", {}, "", "", "durum"],
  ["bos", {}, "", "", "durum"],
  ["denetleniyor", {}, "Güncellemeler kontrol ediliyor…", "Checking for updates…", "durum"],
  ["guncel", {}, "Her şey güncel", "Everything up to date", "durum bitti"],
  [
    "guncellemeVar",
    { bytes: 1536, files: 2, reused: 9 },
    "Güncelleme var · 1.5 KB inecek",
    "Update available · 1.5 KB to download",
    "durum indir",
  ],
  [
    "iniyor",
    { faz: "patch", sag: "1 B / 2 B" },
    "Dosyalar güncelleniyor · 1 B / 2 B",
    "Updating files · 1 B / 2 B",
    "durum indir",
  ],
  ["iniyor", { faz: "ready", sag: "" }, "Hazır", "Ready", "durum indir"],
  ["iniyor", { faz: "tuhaf", sag: "" }, "tuhaf", "tuhaf", "durum indir"],
  ["oyun", {}, "İyi oyunlar!", "Have fun!", "durum bitti"],
  ["hazir", {}, "Oynamaya hazır", "Ready to play", "durum bitti"],
  ["onarim", { adet: 0 }, "Bozuk dosya bulunmadı", "No damaged files found", "durum bitti"],
  ["onarim", { adet: 3 }, "3 dosya yeniden indirildi", "3 files re-downloaded", "durum bitti"],
  [
    "launcherYeni",
    { surum: "0.4.0" },
    "Yeni launcher sürümü hazır · 0.4.0 · GÜNCELLE'ye bas",
    "New launcher version ready · 0.4.0 · press UPDATE",
    "durum yeni",
  ],
  ["launcherIniyor", { sag: "" }, "Launcher indiriliyor", "Downloading launcher", "durum indir"],
  [
    "launcherIniyor",
    { sag: "1.0 KB" },
    "Launcher indiriliyor · 1.0 KB",
    "Downloading launcher · 1.0 KB",
    "durum indir",
  ],
  [
    "launcherKuruluyor",
    {},
    "Launcher kuruluyor, birazdan yeniden başlayacak…",
    "Installing launcher, restarting shortly…",
    "durum indir",
  ],
  [
    "hata",
    { mesaj: "zaman aşımı" },
    "Sunucuya ulaşılamadı · zaman aşımı",
    "Cannot reach the server · zaman aşımı",
    "durum kotu",
  ],
  [
    "basarisiz",
    { isAnahtar: "isGuncelleme", mesaj: "Zaten bir işlem sürüyor" },
    "Güncelleme başarısız · Zaten bir işlem sürüyor",
    "Update failed · Zaten bir işlem sürüyor",
    "durum kotu",
  ],
  [
    "basarisiz",
    { isAnahtar: "isOnarim", mesaj: "" },
    "Onarım başarısız",
    "Repair failed",
    "durum kotu",
  ],
];

test("every status type's text and class, in both languages, and which show the bar", async (t) => {
  const page = await sayfa(t);
  await h.acildi(page);
  const sonuc = await page.evaluate((turler) => {
    const yazilan = [];
    for (const [tip, veri] of turler) {
      const satir = document.getElementById("durumSatir");
      const bar = document.getElementById("bar");
      dilAyarla("tr");
      hal(tip, veri);
      const tr = satir.textContent;
      const sinif = satir.className;
      const barVar = !bar.hidden;
      dilAyarla("en");
      halYaz();
      yazilan.push([tip, veri, tr, satir.textContent, sinif, barVar]);
    }
    return yazilan;
  }, TURLER);
  const cubuklu = ["iniyor", "launcherIniyor", "launcherKuruluyor"];
  assert.deepEqual(
    sonuc,
    TURLER.map((r) => [...r, cubuklu.includes(r[0])])
  );
});

test("a passing state clears after 5 s; a language change redraws it and restarts the 5 s", async (t) => {
  const page = await sayfa(t);
  await h.acildi(page);
  await h.satirBekle(page, "Her şey güncel", "durum bitti");
  await page.clock.runFor(3000);
  await page.locator(".dil button[data-dil=en]").click();
  await h.satirBekle(page, "Everything up to date", "durum bitti");
  await page.clock.runFor(4000);
  await h.satirBekle(page, "Everything up to date", "durum bitti");
  await page.clock.runFor(1000);
  await h.satirBekle(page, "", "durum");
  // Lasting states stay.
  await page.evaluate(() => hal("hata", { mesaj: "x" }));
  await page.clock.runFor(60000);
  await h.satirBekle(page, "Cannot reach the server · x", "durum kotu");
});

// progress payloads: [phase, done, total, line, bar width]
const ILERLEME = [
  ["manifest", 0, 1, "Güncelleme denetleniyor", "2%"],
  ["client", 512, 2048, "Oyun istemcisi indiriliyor · 512 B / 2.0 KB", "25%"],
  ["patch", 0, 0, "Dosyalar güncelleniyor · 0 B / 0 B", "2%"],
  ["patch", 3000, 1000, "Dosyalar güncelleniyor · 2.9 KB / 1000 B", "100%"],
  ["patch", 1, 1000, "Dosyalar güncelleniyor · 1 B / 1000 B", "2%"],
  ["base", 4, 120, "UO dosyaları hazırlanıyor · 4 / 120 dosya", "3.33%"],
  ["ready", 1, 1, "Hazır", "100%"],
  ["yeniFaz", 5, 10, "yeniFaz", "50%"],
];

test("progress events: phase names, sizes or file counts, bar limited to 2..100 %", async (t) => {
  const page = await sayfa(
    t,
    h.senaryo({ update: { wait: true }, preflight: [{ ok: h.plan(h.GEREKLI) }, { ok: h.plan() }] })
  );
  await h.bekleyenVar(page, "update");
  for (const [phase, done, total, satir, genislik] of ILERLEME) {
    await h.yay(page, "progress", { phase, label: "yok sayılır", done, total });
    await h.satirBekle(page, satir, "durum indir");
    assert.equal(await h.gizli(page, "#bar"), false, phase);
    const w = await page.locator("#barFill").evaluate((e) => e.style.width);
    assert.equal(parseFloat(w).toFixed(2), parseFloat(genislik).toFixed(2), phase);
    assert.ok(w.endsWith("%"), w);
  }
  await h.bitir(page, "update", { ok: null });
  await h.satirBekle(page, "Her şey güncel", "durum bitti");
  assert.equal(await h.gizli(page, "#bar"), true);
});

test("a repair's file check shows file counts, its update sizes again", async (t) => {
  const page = await sayfa(t, h.senaryo({ repair: { wait: true } }));
  await h.acildi(page);
  await page.evaluate(() => {
    run("repair", "isOnarim");
  });
  await h.bekleyenVar(page, "repair");
  assert.equal(await h.metni(page, "#btnPlay"), "ONARILIYOR");
  await h.yay(page, "progress", {
    phase: "patch",
    label: "Denetleniyor: map0.mul",
    done: 3,
    total: 120,
  });
  await h.satirBekle(page, "Dosyalar güncelleniyor · 3 / 120 dosya", "durum indir");
  await h.yay(page, "progress", { phase: "manifest", label: "", done: 0, total: 1 });
  await h.yay(page, "progress", { phase: "patch", label: "map0.mul", done: 3, total: 120 });
  await h.satirBekle(page, "Dosyalar güncelleniyor · 3 B / 120 B", "durum indir");
});

test("account line: edit, trimmed save, empty name, failing save", async (t) => {
  const page = await sayfa(
    t,
    h.senaryo({ set_account: [{ ok: null }, { ok: null }, { err: "config.json yazılamadı" }] })
  );
  await h.acildi(page);
  assert.equal(await h.metni(page, "#btnDegistir"), "değiştir");
  await page.locator("#btnDegistir").click();
  assert.match(await h.sinifi(page, "#hesapMini"), /\bgizli\b/);
  assert.match(await h.sinifi(page, "#hesapDuzen"), /\bacik\b/);
  assert.equal(await page.evaluate(() => document.activeElement.id), "hesapGiris");
  await page.locator("#hesapGiris").fill("  Yeni Ad  ");
  await page.locator("#hesapGiris").press("Enter");
  await h.bekle(async () => assert.equal(await h.metni(page, "#hesapAd"), "Yeni Ad"));
  assert.deepEqual((await h.komutlar(page, "set_account"))[0].arg, { name: "Yeni Ad" });
  assert.doesNotMatch(await h.sinifi(page, "#hesapMini"), /\bgizli\b/);
  assert.doesNotMatch(await h.sinifi(page, "#hesapDuzen"), /\bacik\b/);

  await page.locator("#btnDegistir").click();
  await page.locator("#hesapGiris").fill("   ");
  await page.locator("#btnTamam").click();
  await h.bekle(async () => assert.equal(await h.metni(page, "#hesapAd"), "—"));
  assert.deepEqual((await h.komutlar(page, "set_account"))[1].arg, { name: "" });

  await page.locator("#btnDegistir").click();
  await page.locator("#hesapGiris").fill("Bir");
  await page.locator("#btnTamam").click();
  await toastBekle(page, "config.json yazılamadı", "toast on kotu");
  assert.equal(await h.metni(page, "#hesapAd"), "Bir");
  assert.doesNotMatch(await h.sinifi(page, "#hesapDuzen"), /\bacik\b/);
});

test("language buttons: all four marked together, texts redrawn, news asked again", async (t) => {
  const page = await sayfa(t, h.senaryo({ set_dil: { err: "kaydedilemedi" } }));
  await h.acildi(page);
  const secili = () =>
    page.evaluate(() =>
      [...document.querySelectorAll("[data-dil]")].map(
        (b) => b.getAttribute("data-dil") + ":" + b.classList.contains("secili")
      )
    );
  assert.deepEqual(await secili(), ["tr:true", "en:false", "tr:true", "en:false"]);
  await page.locator(".dil button[data-dil=en]").click();
  assert.deepEqual(await secili(), ["tr:false", "en:true", "tr:false", "en:true"]);
  assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
  assert.equal(await h.metni(page, "#btnPlay"), "PLAY");
  assert.equal(await h.metni(page, "#basDuyuru"), "Latest news");
  assert.equal(await page.locator("#btnKucult").getAttribute("data-ip"), "Minimise");
  assert.equal(await page.locator("#btnKucult").getAttribute("aria-label"), "Küçült");
  assert.equal(
    await h.metni(page, "#installInfo"),
    "Installed: Sep 10, 2026 21:12 · client 1.1.0.16\n" + h.DURUM.profile_dir
  );
  await h.bekle(async () => assert.equal(await h.sayi(page, "duyurular"), 2));
  assert.deepEqual((await h.komutlar(page, "set_dil"))[0].arg, { dil: "en" });
  assert.deepEqual((await h.komutlar(page, "duyurular"))[1].arg, { site: h.SITE, dil: "en" });
  await h.bekle(async () => assert.equal(await h.sayi(page, "sunucu_durumu"), 2));
  assert.deepEqual((await h.komutlar(page, "sunucu_durumu"))[1].arg, { site: h.SITE, dil: "en" });
  assert.equal(await h.sinifi(page, "#toast"), "toast");

  // From the settings' row, back to Turkish: the title strip's pair follows.
  await page.evaluate(() => {
    document.getElementById("settings").hidden = false;
    ayarBolum("arayuz");
  });
  await page.locator(".sheet-body button[data-dil=tr]").click();
  assert.deepEqual(await secili(), ["tr:true", "en:false", "tr:true", "en:false"]);
  assert.equal(await h.metni(page, ".yanbtn[data-bolum=arayuz] span"), "Arayüz");
  assert.equal(await h.metni(page, "section[data-bolum=arayuz] .bolumAd"), "Arayüz");
});

test("a language change while a job runs keeps the job's label, in the new language", async (t) => {
  const page = await sayfa(t, h.senaryo({ repair: { wait: true } }));
  await h.acildi(page);
  await page.evaluate(() => {
    run("repair", "isOnarim");
  });
  await h.bekleyenVar(page, "repair");
  await page.evaluate(() => dilSec("en"));
  assert.equal(await h.metni(page, "#btnPlay"), "REPAIRING");
  assert.equal(await page.locator("#btnPlay").isDisabled(), true);
});

test("gear menu: toggle, outside click, entries close it, Escape closes the menu before the sheet", async (t) => {
  const page = await sayfa(t, h.senaryo({ launcher_update_check: [{ ok: null }] }));
  await h.acildi(page);
  const menuAcik = async () => [
    await h.gizli(page, "#menu"),
    await page.locator("#btnMenu").getAttribute("aria-expanded"),
  ];
  assert.deepEqual(await menuAcik(), [true, "false"]);
  await page.locator("#btnMenu").click();
  assert.deepEqual(await menuAcik(), [false, "true"]);
  assert.equal(await h.metni(page, "#mnDenetle"), "Güncellemeleri denetle");
  await page.locator("#btnMenu").click();
  assert.deepEqual(await menuAcik(), [true, "false"]);
  await page.locator("#btnMenu").click();
  await page.locator("#basErisim").click();
  assert.deepEqual(await menuAcik(), [true, "false"]);

  await page.locator("#btnMenu").click();
  await page.locator("#mnAyarlar").click();
  assert.deepEqual(await menuAcik(), [true, "false"]);
  assert.equal(await h.gizli(page, "#settings"), false);
  assert.equal(await h.gizli(page, "section[data-bolum=oyun]"), false);

  // Menu opened above the sheet (by script, as the sheet covers the button): Escape closes
  // the menu only, the next Escape the sheet.
  await page.evaluate(() => menuAc(true));
  await page.keyboard.press("Escape");
  assert.deepEqual(await menuAcik(), [true, "false"]);
  assert.equal(await h.gizli(page, "#settings"), false);
  await page.keyboard.press("Escape");
  assert.equal(await h.gizli(page, "#settings"), true);
});

test("window buttons, and the page's own context menu and drag refusals", async (t) => {
  const page = await sayfa(t);
  await h.acildi(page);
  await page.locator("#btnKucult").click();
  await page.locator("#btnKapat").click();
  assert.deepEqual(await adlar(page, "window.minimize", "window.close"), [
    "window.minimize",
    "window.close",
  ]);
  const iptal = await page.evaluate(() => {
    const olay = (el, tur) => {
      const e = new MouseEvent(tur, { bubbles: true, cancelable: true });
      el.dispatchEvent(e);
      return e.defaultPrevented;
    };
    return {
      sag: olay(document.getElementById("basDuyuru"), "contextmenu"),
      girdi: olay(document.getElementById("hesapGiris"), "contextmenu"),
      surukle: olay(document.getElementById("bagRehber"), "dragstart"),
    };
  });
  assert.deepEqual(iptal, { sag: true, girdi: false, surukle: true });
});

test("folder choice: cancelled, refused, accepted with warnings, failing", async (t) => {
  const ilk = { ...h.DURUM, first_run: true, uo_dir: null };
  const page = await sayfa(
    t,
    h.senaryo({
      status: [{ ok: ilk }, { ok: h.DURUM }],
      "dialog.open": [
        { ok: null },
        { ok: "/yanlis" },
        { ok: "/Users/oyuncu/UO" },
        { err: "dialog açılamadı" },
      ],
      set_uo_dir: [
        {
          ok: {
            missing: ["art.mul"],
            ok: false,
            summary: "Bu klasörde eksik dosyalar var: art.mul",
            warnings: [],
          },
        },
        {
          ok: {
            missing: [],
            ok: true,
            summary: "Uygun",
            warnings: ["eski istemci", "verdata yok"],
          },
        },
      ],
    })
  );
  await h.acildi(page);
  await page.locator("#btnPick").click();
  await h.bekle(async () => assert.equal(await h.sayi(page, "dialog.open"), 1));
  assert.deepEqual((await h.komutlar(page, "dialog.open"))[0].arg, {
    directory: true,
    multiple: false,
    title: "Ultima Online Classic Client klasörünü seçin",
  });
  assert.deepEqual(await adlar(page, "set_uo_dir", "status", "preflight"), ["status"]);

  await page.locator("#btnPick").click();
  await h.bekle(async () =>
    assert.equal(await h.metni(page, "#pickNote"), "Bu klasörde eksik dosyalar var: art.mul")
  );
  assert.equal(await h.sinifi(page, "#pickNote"), "not kotu");
  assert.deepEqual((await h.komutlar(page, "set_uo_dir"))[0].arg, { path: "/yanlis" });
  assert.equal(await h.gizli(page, "#kurulum"), false);

  await page.locator("#btnPick").click();
  await toastBekle(page, "eski istemci · verdata yok", "toast on");
  await h.bekle(async () => assert.equal(await h.sayi(page, "preflight"), 1));
  assert.equal(await h.gizli(page, "#kurulum"), true);
  assert.equal(await h.gizli(page, "#ana"), false);
  await h.satirBekle(page, "Her şey güncel", "durum bitti");

  // The picker itself failing is shown rather than swallowed.
  await page.evaluate(() => pickFolder("ayarlar"));
  await toastBekle(page, "dialog açılamadı", "toast on kotu");
});

test("folder refused from the settings: the summary in the settings, error look", async (t) => {
  const page = await sayfa(
    t,
    h.senaryo({
      "dialog.open": { ok: "/bos" },
      set_uo_dir: [
        { ok: { missing: ["a"], ok: false, summary: "Klasör boş", warnings: [] } },
        { err: "config.json yazılamadı" },
      ],
    })
  );
  await h.acildi(page);
  await page.evaluate(() => {
    document.getElementById("settings").hidden = false;
    ayarBolum("oyun");
  });
  await page.locator("#btnPick2").click();
  await h.bekle(async () => assert.equal(await h.metni(page, "#uoSummary"), "Klasör boş"));
  assert.equal(await h.sinifi(page, "#uoSummary"), "kotu");
  assert.equal(await h.metni(page, "#uoDir"), "/Users/oyuncu/UO");
  await page.locator("#btnPick2").click();
  await toastBekle(page, "config.json yazılamadı", "toast on kotu");
  assert.equal(await h.sayi(page, "preflight"), 1);
});

test("toast: 3 s for a note, 7 s for an error, a new one restarts the time", async (t) => {
  const page = await sayfa(t);
  await h.acildi(page);
  await page.evaluate(() => toast("bilgi", false));
  await page.clock.runFor(2999);
  assert.equal(await h.sinifi(page, "#toast"), "toast on");
  await page.clock.runFor(1);
  assert.equal(await h.sinifi(page, "#toast"), "toast");
  await page.evaluate(() => toast("<b>hata</b>", true));
  assert.equal(await h.metni(page, "#toast"), "<b>hata</b>");
  await page.clock.runFor(6000);
  await page.evaluate(() => toast("ikinci", true));
  await page.clock.runFor(6999);
  assert.equal(await h.sinifi(page, "#toast"), "toast on kotu");
  await page.clock.runFor(1);
  assert.equal(await h.sinifi(page, "#toast"), "toast");
});

test("texts from the native side enter as text: paths, summaries, error texts, account names", async (t) => {
  const isaret = '<img src=x onerror="window.__k=1"><b>kalın</b>';
  const durum = {
    ...h.DURUM,
    uo_dir: "/UO/" + isaret,
    uo_summary: isaret,
    account: isaret,
    profile_dir: "/p/" + isaret,
  };
  const page = await sayfa(t, h.senaryo({ status: { ok: durum }, preflight: { err: isaret } }));
  await h.acildi(page);
  await h.satirBekle(page, "Sunucuya ulaşılamadı · " + isaret, "durum kotu");
  assert.equal(await h.metni(page, "#uoDir"), "/UO/" + isaret);
  assert.equal(await h.metni(page, "#uoSummary"), isaret);
  assert.equal(await h.metni(page, "#hesapAd"), isaret);
  assert.match(await h.metni(page, "#installInfo"), /\/p\/<img src=x/);
  const r = await page.evaluate(() => ({
    eleman: document.querySelectorAll(
      "#uoDir *, #uoSummary *, #hesapAd *, #installInfo *, #durumSatir *"
    ).length,
    k: window.__k,
  }));
  assert.deepEqual(r, { eleman: 0, k: undefined });
});
