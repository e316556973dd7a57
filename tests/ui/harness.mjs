// Test bench for the launcher page in Chromium: a loopback server for ui/ with the program's
// security policy, a scripted fake window.shell, and small waiting helpers.
import http from "node:http";
import { before, after } from "node:test";
import fs from "node:fs";
import path from "node:path";
import crypto from "node:crypto";
import { fileURLToPath } from "node:url";
import { setTimeout as uyu } from "node:timers/promises";

let chromium;
try {
  ({ chromium } = await import("playwright-core"));
} catch (e) {
  throw new Error(
    "playwright-core is not installed: run scripts/setup (npm ci) first\n" + e.message
  );
}

const burasi = path.dirname(fileURLToPath(import.meta.url));
export const UI = path.resolve(burasi, "../../ui");
export const SITE_DOMAIN = "varnok.test";

// The page's files with their content types and its policy, as the program embeds them.
const SAYFA = JSON.parse(fs.readFileSync(path.resolve(burasi, "../../app/page.json"), "utf8"));
const TURLER = new Map(SAYFA.files.map((f) => [f.name, f.content_type]));

function sha256b64(buf) {
  return crypto.createHash("sha256").update(buf).digest("base64");
}

// The page's files as the program embeds them: dil.js with the site domain filled in.
function dosyaOku(ad) {
  if (!TURLER.has(ad)) return null;
  const yol = path.join(UI, ad);
  let govde = fs.readFileSync(yol);
  if (ad === "dil.js")
    govde = Buffer.from(govde.toString("utf8").replaceAll("@VARNOK_SITE_DOMAIN@", SITE_DOMAIN));
  return govde;
}

export function politika() {
  const dil = dosyaOku("dil.js");
  const app = dosyaOku("app.js");
  return `${SAYFA.security_policy}; script-src 'self' 'sha256-${sha256b64(dil)}' 'sha256-${sha256b64(app)}'`;
}

// Serves ui/ on 127.0.0.1 with an ephemeral port; `ek` maps extra paths to [type, body] for
// tests that need a file of their own on the page's origin.
export async function sunucuAc() {
  const ek = new Map();
  const istekler = [];
  const sunucu = http.createServer((req, res) => {
    const yol = decodeURIComponent(new URL(req.url, "http://x").pathname);
    istekler.push(yol);
    const ad = yol === "/" ? "index.html" : yol.slice(1);
    let tur;
    let govde;
    if (ek.has(yol)) [tur, govde] = ek.get(yol);
    else {
      govde = dosyaOku(ad);
      tur = TURLER.get(ad);
    }
    if (govde == null) {
      res.writeHead(404, { "Content-Type": "text/plain" });
      res.end("yok");
      return;
    }
    res.writeHead(200, {
      "Content-Type": tur,
      "Content-Security-Policy": politika(),
      "Cache-Control": "no-store",
    });
    res.end(govde);
  });
  await new Promise((ok) => sunucu.listen(0, "127.0.0.1", ok));
  const adres = `http://127.0.0.1:${sunucu.address().port}`;
  return {
    adres,
    ek,
    istekler,
    kapat: () =>
      new Promise((ok) => {
        sunucu.closeAllConnections();
        sunucu.close(ok);
      }),
  };
}

// A second loopback origin that counts what reaches it (a "remote" picture host).
export async function uzakSunucu() {
  const istekler = [];
  const sunucu = http.createServer((req, res) => {
    istekler.push(req.url);
    res.writeHead(200, { "Content-Type": "image/svg+xml" });
    res.end('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>');
  });
  await new Promise((ok) => sunucu.listen(0, "127.0.0.1", ok));
  return {
    adres: `http://127.0.0.1:${sunucu.address().port}`,
    istekler,
    kapat: () =>
      new Promise((ok) => {
        sunucu.closeAllConnections();
        sunucu.close(ok);
      }),
  };
}

function pathteBul(adlar) {
  for (const dizin of (process.env.PATH || "").split(path.delimiter)) {
    for (const ad of adlar) {
      const yol = path.join(dizin, ad);
      try {
        fs.accessSync(yol, fs.constants.X_OK);
        return yol;
      } catch {
        // next
      }
    }
  }
  return null;
}

export async function tarayiciAc() {
  const yol = process.env.CHROMIUM || pathteBul(["chromium", "chromium-browser"]);
  if (!yol) throw new Error("chromium not found on PATH");
  const args = [
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: yol, headless: true, args });
}

// What tezgah() opens for a test file, set before its first test (live bindings: import them
// by name).
export let sunucu;
export let tarayici;
export let uzak;

// Opens the page's server and the browser before a test file's tests and closes them after
// them; `uzak: true` opens the remote picture host too.
export function tezgah({ uzak: uzakIle = false } = {}) {
  before(async () => {
    sunucu = await sunucuAc();
    if (uzakIle) uzak = await uzakSunucu();
    tarayici = await tarayiciAc();
  });
  after(async () => {
    await tarayici?.close();
    await sunucu?.kapat();
    await uzak?.kapat();
  });
}

// ---- The fake shell ---------------------------------------------------------------------

// Runs in the page before its scripts. Each command answers from `cevaplar[name]`:
//   {ok: value}            resolves with a copy of value
//   {err: "text"}          rejects with the text
//   {wait: true}           stays pending until the test settles it with bitir(name, ...)
//   [a, b, ...]            one answer per call, the last one repeating
//   missing                resolves with null
// Every call is recorded as {ad, arg}; listen/unlisten and the window and dialog operations too.
function sahteShell(cevaplar) {
  const kayit = [];
  const dinleyici = {};
  const bekleyen = {};
  let sayac = 0;
  const kopya = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
  function cevapla(ad) {
    let s = cevaplar[ad];
    if (Array.isArray(s)) s = s.length > 1 ? s.shift() : s[0];
    if (s === undefined || s === null) return Promise.resolve(null);
    if (s.wait)
      return new Promise((res, rej) => (bekleyen[ad] = bekleyen[ad] || []).push({ res, rej }));
    if ("err" in s) return Promise.reject(s.err);
    return Promise.resolve(kopya(s.ok));
  }
  window.__fake = {
    kayit,
    set(ad, s) {
      cevaplar[ad] = s;
    },
    bitir(ad, s) {
      const b = (bekleyen[ad] || []).shift();
      if (!b) throw new Error("no pending call of " + ad);
      if ("err" in s) b.rej(s.err);
      else b.res(kopya(s.ok));
    },
    bekleyen(ad) {
      return (bekleyen[ad] || []).length;
    },
    yay(olay, payload) {
      for (const h of [...(dinleyici[olay] || [])]) h({ event: olay, id: ++sayac, payload });
    },
    dinleyen(olay) {
      return (dinleyici[olay] || new Set()).size;
    },
  };
  window.shell = {
    invoke(name, args) {
      kayit.push({ ad: name, arg: kopya(args) });
      return cevapla(name);
    },
    listen(olay, h) {
      kayit.push({ ad: "listen", arg: olay });
      (dinleyici[olay] = dinleyici[olay] || new Set()).add(h);
      return Promise.resolve(() => {
        kayit.push({ ad: "unlisten", arg: olay });
        dinleyici[olay].delete(h);
      });
    },
    window: {
      minimize() {
        kayit.push({ ad: "window.minimize", arg: null });
      },
      close() {
        kayit.push({ ad: "window.close", arg: null });
      },
    },
    dialog: {
      open(o) {
        kayit.push({ ad: "dialog.open", arg: kopya(o) });
        return cevapla("dialog.open");
      },
    },
  };
}

// ---- Fixtures ---------------------------------------------------------------------------

export const SITE = "https://varnok.test";

export const DURUM = Object.freeze({
  uo_dir: "/Users/oyuncu/UO",
  uo_ok: true,
  uo_summary: "Klasör uygun (120 dosya, 1.9 GB)",
  account: "Hakan",
  base_url: "https://guncelleme.varnok.test",
  channel: "live",
  profile_dir: "/Users/oyuncu/Library/Application Support/Varnok",
  installed: "2026-09-10T18:12:26Z",
  cuo_version: "1.1.0.16",
  first_run: false,
  app_version: "0.3.16",
  dil: "tr",
});

export const SHARD = Object.freeze({
  client_version: "7.0.95.0",
  discord: "https://discord.gg/varnok",
  encryption: 0,
  host: "play.varnok.test",
  name: "Varnok",
  port: 2593,
  website: SITE,
});

export function plan(ekler = {}) {
  return {
    bytes: 0,
    chunks: 0,
    cuo_bytes: 0,
    cuo_needed: false,
    cuo_version: "1.1.0.16",
    files: [],
    generated: "2026-09-10T18:12:26Z",
    host: "play.varnok.test",
    reused: 0,
    shard: SHARD,
    up_to_date: true,
    ...ekler,
  };
}

export const GEREKLI = Object.freeze({
  bytes: 3 * 1024 * 1024,
  cuo_bytes: 1024 * 1024,
  files: ["map0.mul", "statics0.mul"],
  reused: 5000,
  up_to_date: false,
});

export function senaryo(ekler = {}) {
  return {
    status: { ok: DURUM },
    preflight: { ok: plan() },
    launcher_update_check: { ok: null },
    duyurular: { ok: [] },
    sunucu_durumu: { ok: null },
    ...ekler,
  };
}

// ---- Pages ------------------------------------------------------------------------------

// A fresh context and page with the fake shell, Playwright's clock installed at a fixed time,
// a fixed time zone (three hours ahead of UTC) and the window's size.
export async function sayfaAc(tarayici, sunucu, cevaplar = senaryo(), secenek = {}) {
  const ctx = await tarayici.newContext({
    viewport: { width: 900, height: 600 },
    timezoneId: secenek.timezoneId || "Europe/Istanbul",
    locale: "tr-TR",
    reducedMotion: secenek.reducedMotion || "no-preference",
  });
  const page = await ctx.newPage();
  const hatalar = [];
  page.on("pageerror", (e) => hatalar.push(String(e)));
  // The page's clock stands still; tests move it with runFor.
  const zaman = secenek.zaman || new Date("2026-09-10T09:00:00Z");
  await page.clock.install({ time: zaman });
  await page.clock.pauseAt(new Date(zaman.getTime() + 1000));
  await page.addInitScript(sahteShell, cevaplar);
  await page.goto(sunucu.adres + "/index.html");
  return { ctx, page, hatalar };
}

// Retries an assertion until it holds or `ms` pass: the waiting assertion of these tests.
export async function bekle(fn, ms = 10000) {
  const son = Date.now() + ms;
  for (;;) {
    try {
      return await fn();
    } catch (e) {
      if (Date.now() > son) throw e;
      await uyu(15);
    }
  }
}

export const cagrilar = (page) => page.evaluate(() => window.__fake.kayit);

export async function komutlar(page, ...adlar) {
  const k = await cagrilar(page);
  return k.filter((c) => adlar.length === 0 || adlar.includes(c.ad));
}

export async function sayi(page, ad) {
  return (await komutlar(page, ad)).length;
}

export const bitir = (page, ad, s) => page.evaluate(([a, x]) => window.__fake.bitir(a, x), [ad, s]);
export const ayarla = (page, ad, s) => page.evaluate(([a, x]) => window.__fake.set(a, x), [ad, s]);
export const yay = (page, olay, payload) =>
  page.evaluate(([o, p]) => window.__fake.yay(o, p), [olay, payload]);
export const bekleyenVar = (page, ad) =>
  bekle(async () => {
    const n = await page.evaluate((a) => window.__fake.bekleyen(a), ad);
    if (n < 1) throw new Error("no pending " + ad);
    return n;
  });

export const metni = (page, sec) => page.locator(sec).textContent();
export const sinifi = (page, sec) => page.locator(sec).getAttribute("class");
export const gizli = (page, sec) => page.locator(sec).evaluate((e) => e.hidden);

// The status line's text and class once they equal the expected ones.
export async function satirBekle(page, metin, sinif) {
  return bekle(async () => {
    const [t, c] = await page.locator("#durumSatir").evaluate((e) => [e.textContent, e.className]);
    if (t !== metin || (sinif !== undefined && c !== sinif)) {
      throw new Error(
        `status line is ${JSON.stringify([t, c])}, expected ${JSON.stringify([metin, sinif])}`
      );
    }
  });
}

// The page has finished its start-up once the launcher check was asked.
export async function acildi(page) {
  await bekle(async () => {
    if ((await sayi(page, "launcher_update_check")) < 1) throw new Error("start-up not finished");
  });
}
