// Renders the launcher page in Chromium at the window's 900 × 600 with a scripted stand-in for
// window.shell, and saves one PNG per screen: first run, main screen with news, gear menu open,
// settings sheet, phone tab, English main screen, a running update and a waiting launcher update.
// For looking at the page while working on it; the real window is tested elsewhere.
//
//   node tools/page-shots.mjs [output folder]        (default: build/page-shots)
//
// Needs the node packages (npm ci) and chromium on PATH (CHROMIUM overrides its path).
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { SITE, sunucuAc, tarayiciAc } from "../tests/ui/harness.mjs";

const kok = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const cikti = path.resolve(process.argv[2] || path.join(kok, "build", "page-shots"));
fs.mkdirSync(cikti, { recursive: true });

// The page served as the program serves it (its files, types and policy), by the page tests'
// own server.
const sunucu = await sunucuAc();
const adres = sunucu.adres + "/";

// A QR-like picture (finder squares and a fixed pattern): only its place and size matter here.
let kare = "";
for (let y = 0; y < 29; y++)
  for (let x = 0; x < 29; x++) {
    const bulucu = (x < 7 && y < 7) || (x > 21 && y < 7) || (x < 7 && y > 21);
    const u = x % 22,
      v = y % 22;
    const dolu = bulucu
      ? u === 0 || u === 6 || v === 0 || v === 6 || (u >= 2 && u <= 4 && v >= 2 && v <= 4)
      : (x * 7 + y * 13 + x * y) % 3 === 0;
    if (dolu) kare += `M${x} ${y}h1v1h-1z`;
  }
const QR = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="-1 -1 31 31"><path d="${kare}"/></svg>`;

const durum = {
  dil: "tr",
  first_run: false,
  uo_dir: "/Users/oyuncu/Games/Ultima Online Classic Client",
  uo_summary: "412 dosya, 2.1 GB",
  uo_ok: true,
  account: "Kaelthar",
  app_version: "0.3.16",
  installed: "2026-09-10T18:12:26Z",
  cuo_version: "1.0.0.612",
  profile_dir: "/Users/oyuncu/Library/Application Support/Varnok Launcher",
};
const anaEkran = {
  status: durum,
  preflight: {
    shard: { website: SITE, discord: "https://discord.example/varnok" },
    up_to_date: true,
    bytes: 0,
    cuo_bytes: 0,
    files: [],
    reused: 0,
  },
  duyurular: [
    {
      date: "2026-09-05",
      title: "Sonbahar Festivali başladı",
      summary:
        "Britain çarşısında hasat görevleri, ödüller ve gece yarısı havai fişekleri. Lonca savaşları bir hafta ara veriyor.",
      url: "/news/7",
    },
    { date: "2026-09-02", title: "Yeni zindan: Ocak Altı Mağaraları" },
    { date: "2026-08-28", title: "Sunucu bakımı 30 Ağustos 04:00" },
    { date: "2026-08-20", title: "Kural güncellemesi: makro kullanımı" },
  ],
  sunucu_durumu: { online: 42, up: true },
  launcher_update_check: null,
  phone_start: {
    url: "http://192.168.1.23:49213/t/3f9a1c2b7d",
    svg: QR,
    total: 2254857830,
    files: 412,
  },
  phone_status: { sent: 0, total: 2254857830, running: true, done: false, idle: null },
};

// The stand-in shell: answers each command from `cevaplar` (a value, {hata} to reject, {bekle}
// to never answer); window.__olay(ad, payload) emits an event.
function sahteKabuk(cevaplar) {
  return `(() => {
    const cevaplar = ${JSON.stringify(cevaplar)};
    const dinleyen = {};
    window.__olay = (ad, payload) => (dinleyen[ad] || []).forEach((h) => h({ event: ad, id: 1, payload }));
    window.shell = {
      invoke: (ad) => new Promise((tamam, hata) => {
        const c = cevaplar[ad];
        if (c && c.hata) return hata(c.hata);
        if (c && c.bekle) return;
        setTimeout(() => tamam(c === undefined ? null : c), 5);
      }),
      listen: (ad, h) => { (dinleyen[ad] = dinleyen[ad] || []).push(h); return Promise.resolve(() => {}); },
      window: { minimize() {}, close() {} },
      dialog: { open: () => Promise.resolve(null) },
    };
  })();`;
}

const tarayici = await tarayiciAc();
async function cek(ad, cevaplar, adimlar) {
  const baglam = await tarayici.newContext({
    viewport: { width: 900, height: 600 },
    timezoneId: "Europe/Istanbul",
  });
  const sayfa = await baglam.newPage();
  sayfa.on("pageerror", (e) => console.error(`${ad}: ${e.message}`));
  await sayfa.addInitScript(sahteKabuk(cevaplar));
  await sayfa.goto(adres);
  await sayfa.evaluate(() => document.fonts.ready);
  await sayfa.waitForTimeout(300);
  if (adimlar) await adimlar(sayfa);
  await sayfa.waitForTimeout(400);
  await sayfa.screenshot({ path: path.join(cikti, `${ad}.png`) });
  await baglam.close();
  console.log(path.join(cikti, `${ad}.png`));
}

const ayarlariAc = async (s) => {
  await s.click("#btnMenu");
  await s.click("#mnAyarlar");
};
await cek("01-ilk-acilis", {
  ...anaEkran,
  status: { ...durum, first_run: true, uo_dir: null, account: null, installed: "" },
});
await cek("02-ana-ekran", anaEkran);
await cek("03-disli-menu", anaEkran, (s) => s.click("#btnMenu"));
await cek("04-ayarlar", anaEkran, ayarlariAc);
await cek("05-telefon", anaEkran, async (s) => {
  await ayarlariAc(s);
  await s.click('.yanbtn[data-bolum="telefon"]');
});
await cek("06-ingilizce", anaEkran, (s) => s.click('.dil [data-dil="en"]'));
await cek(
  "07-guncelleniyor",
  {
    ...anaEkran,
    preflight: { ...anaEkran.preflight, up_to_date: false, bytes: 734003200, files: [1, 2, 3] },
    update: { bekle: true },
  },
  (s) =>
    s.evaluate(() =>
      window.__olay("progress", { phase: "patch", label: "", done: 241172480, total: 734003200 })
    )
);
await cek("08-launcher-bekliyor", {
  ...anaEkran,
  launcher_update_check: { version: "0.3.17", notes: "" },
});
await tarayici.close();
await sunucu.kapat();
