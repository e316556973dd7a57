// The news block, the online badge and the opening of outside links.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as h from "./harness.mjs";
import { tarayici, sunucu, uzak } from "./harness.mjs";

h.tezgah({ uzak: true });

async function sayfa(t, ekler = {}) {
  const r = await h.sayfaAc(tarayici, sunucu, h.senaryo(ekler));
  t.after(() => r.ctx.close());
  await h.acildi(r.page);
  return r.page;
}

const DORT = [
  {
    date: "2026-09-05",
    title: "Sezon açıldı",
    summary: "Yeni harita ve zindanlar.",
    image: null,
    url: "https://varnok.test/news/4",
  },
  { date: "2026-08-21T10:00:00Z", title: "Bakım", summary: null, image: null, url: "/news/3" },
  { date: "2026-08-02", title: "Turnuva", summary: null, image: null, url: null },
  {
    date: "2026-07-15",
    title: "Yama notları",
    summary: null,
    image: null,
    url: "https://varnok.test/news/1",
  },
];

// What the block shows, read back from the document.
const blok = (page) =>
  page.locator("#duyuru").evaluate((d) =>
    [...d.children].map((a) => ({
      sinif: a.className,
      href: a.getAttribute("href"),
      hedef: [a.getAttribute("target"), a.getAttribute("rel")],
      tarih: a.querySelector("time")?.textContent ?? null,
      baslik: a.querySelector("b")?.textContent ?? null,
      ozet: a.querySelector("em")?.textContent ?? null,
      resim: a.querySelector("img")?.getAttribute("src") ?? null,
      devam: a.querySelector("u")?.textContent ?? null,
    }))
  );

test("four announcements: one large item and three small ones, in order", async (t) => {
  const page = await sayfa(t, { duyurular: { ok: DORT } });
  await h.bekle(async () => assert.equal(await page.locator("#duyuru > a").count(), 4));
  const b = await blok(page);
  assert.deepEqual(b[0], {
    sinif: "one",
    href: "https://varnok.test/news/4",
    hedef: ["_blank", "noopener"],
    tarih: "5 Eyl",
    baslik: "Sezon açıldı",
    ozet: "Yeni harita ve zindanlar.",
    resim: null,
    devam: "Devamı ›",
  });
  assert.deepEqual(
    b.slice(1).map((x) => [x.sinif, x.href, x.tarih, x.baslik, x.ozet, x.devam]),
    [
      ["kucuk", "/news/3", "21 Ağu", "Bakım", null, null],
      ["kucuk", h.SITE, "2 Ağu", "Turnuva", null, null],
      ["kucuk", "https://varnok.test/news/1", "15 Tem", "Yama notları", null, null],
    ]
  );
  assert.deepEqual((await h.komutlar(page, "duyurular"))[0].arg, { site: h.SITE, dil: "tr" });
});

test("a single announcement without summary, picture or address", async (t) => {
  const page = await sayfa(t, { duyurular: { ok: [{ date: "2026-09-05", title: "Tek" }] } });
  await h.bekle(async () => assert.equal(await page.locator("#duyuru > a").count(), 1));
  const [a] = await blok(page);
  assert.equal(a.sinif, "one");
  assert.equal(a.href, h.SITE);
  assert.equal(a.ozet, null);
  assert.equal(a.resim, null);
  assert.equal(await page.locator("#duyuru .metin").count(), 1);
  assert.equal(await page.locator("#duyuru .kucuk").count(), 0);
});

test("markup from the website shows as text and breaks no attribute", async (t) => {
  const kotu = {
    date: "<i>2026</i>",
    title: '<b>kalın</b> & <img src=x onerror="window.__x=1">',
    summary: "</em><script>window.__y=1</script>",
    url: 'https://varnok.test/a" onclick="window.__z=1',
    image: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=" onload="window.__w=1',
  };
  const page = await sayfa(t, { duyurular: { ok: [kotu, { ...kotu, url: "'><b id=kacak>" }] } });
  await h.bekle(async () => assert.equal(await page.locator("#duyuru > a").count(), 2));
  const b = await blok(page);
  assert.equal(b[0].baslik, kotu.title);
  assert.equal(b[0].ozet, kotu.summary);
  assert.equal(b[0].tarih, kotu.date);
  assert.equal(b[0].href, kotu.url);
  assert.equal(b[0].resim, kotu.image);
  assert.equal(b[1].href, "'><b id=kacak>");
  const kacak = await page.evaluate(() => ({
    eleman: document.querySelectorAll(
      "#duyuru script, #duyuru i, #kacak, #duyuru b b, #duyuru img[onerror]"
    ).length,
    degisken: [window.__x, window.__y, window.__z, window.__w].filter((v) => v !== undefined)
      .length,
    olay: document.querySelector("#duyuru a").hasAttribute("onclick"),
  }));
  assert.deepEqual(kacak, { eleman: 0, degisken: 0, olay: false });
});

test("a picture from another origin is blocked by the policy, the item shows all the same", async (t) => {
  const uzakResim = uzak.adres + "/resim.svg";
  const veri =
    "data:image/svg+xml," +
    encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"/>');
  const page = await sayfa(t, {
    duyurular: [
      { ok: [] },
      { ok: [{ date: "2026-09-05", title: "Uzak resim", image: uzakResim }] },
      { ok: [{ date: "2026-09-05", title: "Veri resmi", image: veri }] },
    ],
  });
  await h.bekle(async () => assert.equal(await page.locator("#duyuru .bosdurum").count(), 1));
  await page.evaluate(() => {
    window.__ihlal = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__ihlal.push([e.violatedDirective, e.blockedURI])
    );
    duyurulariCek();
  });
  await h.bekle(async () => assert.equal(await page.locator("#duyuru .one img").count(), 1));
  const img = page.locator("#duyuru .one img");
  assert.equal(await img.getAttribute("src"), uzakResim);
  assert.equal(await img.getAttribute("alt"), "");
  await h.bekle(async () =>
    assert.deepEqual(await page.evaluate(() => window.__ihlal), [["img-src", uzakResim]])
  );
  await h.bekle(async () => assert.equal(await img.evaluate((e) => e.complete), true));
  assert.equal(await img.evaluate((e) => e.naturalWidth), 0);
  assert.equal(uzak.istekler.length, 0);
  assert.equal(await h.metni(page, "#duyuru .one b"), "Uzak resim");
  assert.equal(await page.locator("#duyuru .one").isVisible(), true);

  // A data: picture is allowed.
  await page.evaluate(() => duyurulariCek());
  await h.bekle(async () => assert.equal(await h.metni(page, "#duyuru .one b"), "Veri resmi"));
  await h.bekle(async () =>
    assert.equal(await page.locator("#duyuru .one img").evaluate((e) => e.naturalWidth), 8)
  );
});

test("no news: the quiet line with a retry button that disables itself and rebuilds the block", async (t) => {
  const page = await sayfa(t, { duyurular: [{ err: "?" }, { wait: true }] });
  await h.bekle(async () => assert.equal(await page.locator("#duyuru .bosdurum").count(), 1));
  assert.equal(await h.metni(page, "#duyuru .bosdurum span"), "Duyurular şu an alınamadı.");
  const dugme = page.locator("#btnDuyuruYenile");
  assert.equal(await dugme.textContent(), "Yenile");
  await dugme.click();
  assert.equal(await dugme.isDisabled(), true);
  await h.bekleyenVar(page, "duyurular");
  assert.equal(await h.sayi(page, "duyurular"), 2);
  await h.bitir(page, "duyurular", { ok: DORT.slice(0, 2) });
  await h.bekle(async () => assert.equal(await page.locator("#duyuru > a").count(), 2));
  assert.equal(await page.locator("#btnDuyuruYenile").count(), 0);
  assert.equal(await h.sinifi(page, "#toast"), "toast");
});

test("no website: no requests, the empty line, the badge hidden, links stay inert", async (t) => {
  const { website, discord, ...yalin } = h.SHARD;
  const page = await sayfa(t, {
    preflight: { ok: h.plan({ shard: yalin }) },
    sunucu_durumu: { ok: { online: 9, up: true } },
  });
  await h.bekle(async () => assert.equal(await page.locator("#duyuru .bosdurum").count(), 1));
  assert.equal(await h.sayi(page, "duyurular"), 0);
  assert.equal(await h.sayi(page, "sunucu_durumu"), 0);
  assert.equal(await h.gizli(page, "#canli"), true);
  for (const id of ["#bagSite", "#bagDiscord", "#bagRehber", "#bagKural"]) {
    assert.equal(await page.locator(id).getAttribute("href"), "#");
  }
  await page.locator("#bagRehber").click();
  await page.evaluate(() => disariAc("/news/7"));
  await page.evaluate(() => disariAc("news/7"));
  assert.equal(await h.sayi(page, "disari_ac"), 0);
  await page.evaluate(() => disariAc("https://baska.test/x"));
  assert.deepEqual((await h.komutlar(page, "disari_ac"))[0].arg, { url: "https://baska.test/x" });
});

test("no update server at start: the empty line with its retry, then a later preflight fills the block", async (t) => {
  const page = await sayfa(t, {
    preflight: { err: "bağlantı reddedildi" },
    duyurular: { ok: DORT },
  });
  await h.bekle(async () => assert.equal(await page.locator("#duyuru .bosdurum").count(), 1));
  assert.equal(await h.metni(page, "#duyuru .bosdurum span"), "Duyurular şu an alınamadı.");
  assert.equal(await h.metni(page, "#btnDuyuruYenile"), "Yenile");
  assert.equal(await h.sayi(page, "duyurular"), 0);
  assert.equal(await h.sinifi(page, "#toast"), "toast");
  await page.locator("#btnDuyuruYenile").click();
  await h.bekle(async () => assert.equal(await page.locator("#btnDuyuruYenile").isEnabled(), true));
  await h.ayarla(page, "preflight", { ok: h.plan() });
  await page.evaluate(() => preflight(false));
  await h.bekle(async () => assert.equal(await page.locator("#duyuru > a").count(), 4));
});

test("no update server at start, then back: the retry runs the check, which brings the news", async (t) => {
  const page = await sayfa(t, {
    preflight: [{ err: "bağlantı reddedildi" }, { wait: true }],
    duyurular: { ok: DORT },
  });
  await h.bekle(async () => assert.equal(await page.locator("#duyuru .bosdurum").count(), 1));
  assert.equal(await h.sayi(page, "preflight"), 1);
  const dugme = page.locator("#btnDuyuruYenile");
  await dugme.click();
  await h.bekleyenVar(page, "preflight");
  assert.equal(await h.sayi(page, "preflight"), 2);
  assert.equal(await dugme.isDisabled(), true);
  assert.equal(await h.sayi(page, "duyurular"), 0);
  await h.bitir(page, "preflight", { ok: h.plan() });
  await h.bekle(async () => assert.equal(await page.locator("#duyuru > a").count(), 4));
  assert.deepEqual(
    (await h.komutlar(page, "duyurular")).map((c) => c.arg),
    [{ site: h.SITE, dil: "tr" }]
  );
  assert.equal(await page.locator("#bagSite").getAttribute("href"), h.SITE);
  await h.satirBekle(page, "Her şey güncel", "durum bitti");
  assert.equal(await h.sinifi(page, "#toast"), "toast");
});

// The badge: [status answer, shown text or null when hidden]
const ROZET = [
  [{ ok: { online: 12, up: false } }, null],
  [{ ok: { online: 0, up: true } }, "Çevrimiçi · 0 oyuncu"],
  [{ ok: { online: 5 } }, "Çevrimiçi · 5 oyuncu"],
  [{ ok: { online: 5, up: null } }, "Çevrimiçi · 5 oyuncu"],
  [{ ok: { up: true } }, null],
  [{ ok: { online: null, up: true } }, null],
  [{ ok: null }, null],
  [{ err: "zaman aşımı" }, null],
];

test("the online badge, case by case", async (t) => {
  const page = await sayfa(t);
  for (const [cevap, beklenen] of ROZET) {
    await page.evaluate(() => {
      document.getElementById("canli").hidden = false;
      document.getElementById("canliYazi").textContent = "";
    });
    await h.ayarla(page, "sunucu_durumu", cevap);
    await page.evaluate(() => canliCek());
    const r = await page.evaluate(() => [
      document.getElementById("canli").hidden,
      document.getElementById("canliYazi").textContent,
    ]);
    if (beklenen == null) assert.equal(r[0], true, JSON.stringify(cevap));
    else assert.deepEqual(r, [false, beklenen], JSON.stringify(cevap));
  }
  await h.ayarla(page, "sunucu_durumu", { ok: { online: 7, up: true } });
  await page.evaluate(() => dilSec("en"));
  await h.bekle(async () => assert.equal(await h.metni(page, "#canliYazi"), "Online · 7 players"));
  assert.equal(await h.sinifi(page, "#toast"), "toast");
});

test("links: the shard's addresses after a preflight; clicks go to the browser", async (t) => {
  const page = await sayfa(t, { duyurular: { ok: DORT } });
  await h.bekle(async () =>
    assert.equal(await page.locator("#bagSite").getAttribute("href"), h.SITE)
  );
  assert.equal(await page.locator("#bagRehber").getAttribute("href"), h.SITE + "/guides");
  assert.equal(await page.locator("#bagKural").getAttribute("href"), h.SITE + "/guides/rules");
  assert.equal(await page.locator("#bagDiscord").getAttribute("href"), h.SHARD.discord);
  await page.locator("#bagRehber").click();
  await page.locator("#bagKural em").click();
  await h.bekle(async () => assert.equal(await page.locator("#duyuru > a").count(), 4));
  await page.locator("#duyuru .kucuk").first().click();
  await page.locator("#duyuru .one u").click();
  const url = (await h.komutlar(page, "disari_ac")).map((c) => c.arg.url);
  assert.deepEqual(url, [
    "https://varnok.test/guides",
    "https://varnok.test/guides/rules",
    "https://varnok.test/news/3",
    "https://varnok.test/news/4",
  ]);
  // The web view itself opened nothing.
  assert.equal(tarayici.contexts().flatMap((c) => c.pages()).length, 1);
});

// disariAc with a website known: [href, opened address or null]
const ADRESLER = [
  ["/news/7", "https://varnok.test/news/7"],
  ["news/7", "https://varnok.test/news/7"],
  ["https://Baska.test/a b?x=1#y", "https://baska.test/a%20b?x=1#y"],
  ["http://baska.test", "http://baska.test/"],
  ["mailto:destek@varnok.test", null],
  ["javascript:alert(1)", null],
  ["ftp://varnok.test/x", null],
  ["//cdn.varnok.test/p", "https://cdn.varnok.test/p"],
];

test("link resolution against the website", async (t) => {
  const page = await sayfa(t);
  await h.bekle(async () =>
    assert.equal(await page.locator("#bagSite").getAttribute("href"), h.SITE)
  );
  for (const [href, beklenen] of ADRESLER) {
    const once = await h.sayi(page, "disari_ac");
    await page.evaluate((x) => disariAc(x), href);
    const k = await h.komutlar(page, "disari_ac");
    if (beklenen == null) assert.equal(k.length, once, href);
    else assert.deepEqual(k[k.length - 1].arg, { url: beklenen }, href);
  }
  // A link with "#" does nothing; a refused address shows the native error.
  await page.evaluate(() => {
    const a = document.createElement("a");
    a.href = "#";
    a.id = "bos";
    a.textContent = "x";
    document.getElementById("duyuru").appendChild(a);
  });
  const n = await h.sayi(page, "disari_ac");
  await page.locator("#bos").click();
  assert.equal(await h.sayi(page, "disari_ac"), n);
  await h.ayarla(page, "disari_ac", { err: "desteklenmeyen adres: HTTPS://x" });
  await page.evaluate(() => disariAc("https://x.test/"));
  await h.bekle(async () => assert.equal(await h.sinifi(page, "#toast"), "toast on kotu"));
  assert.equal(await h.metni(page, "#toast"), "desteklenmeyen adres: HTTPS://x");
});

test("a language change asks for the news again in the new language", async (t) => {
  const page = await sayfa(t, { duyurular: [{ ok: DORT }, { ok: DORT.slice(0, 1) }] });
  await h.bekle(async () => assert.equal(await page.locator("#duyuru > a").count(), 4));
  await page.locator(".dil button[data-dil=en]").click();
  await h.bekle(async () => assert.equal(await page.locator("#duyuru > a").count(), 1));
  assert.deepEqual((await h.komutlar(page, "duyurular"))[1].arg, { site: h.SITE, dil: "en" });
  assert.equal(await h.metni(page, "#duyuru .one time"), "Sep 05");
  assert.equal(await h.metni(page, "#duyuru .one u"), "Read more ›");
});
