// Layout promises of the page: fixed sizes where labels and texts change, hidden elements,
// the QR box's place, the embers and reduced motion.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as h from "./harness.mjs";
import { tarayici, sunucu } from "./harness.mjs";

h.tezgah();

async function sayfa(t, ekler = {}, secenek) {
  const r = await h.sayfaAc(tarayici, sunucu, h.senaryo(ekler), secenek);
  t.after(() => r.ctx.close());
  await h.acildi(r.page);
  await r.page.evaluate(() => document.fonts.ready);
  return r.page;
}

const kutu = (page, sec) =>
  page.locator(sec).evaluate((e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height };
  });

// The big button's states: [language, running job label key or null, launcher update waiting]
const ETIKETLER = [];
for (const dil of ["tr", "en"]) {
  for (const is of [null, "dgGuncelleniyor", "dgBaslatiliyor", "dgOnariliyor"]) {
    for (const bekliyor of is ? [false] : [false, true]) ETIKETLER.push([dil, is, bekliyor]);
  }
}

test("the big button keeps its size for every label, the gear button stays attached", async (t) => {
  const page = await sayfa(t);
  const olcu = [];
  for (const [dil, is, bekliyor] of ETIKETLER) {
    const r = await page.evaluate(
      async ([d, i, b]) => {
        dilAyarla(d);
        calisanIs = i;
        guncellemeBekliyor = b;
        oynaYaz();
        await document.fonts.ready;
        const p = document.getElementById("btnPlay");
        const m = document.getElementById("btnMenu");
        const a = p.getBoundingClientRect();
        const g = m.getBoundingClientRect();
        return {
          etiket: p.textContent,
          w: a.width,
          h: a.height,
          bitisik:
            Math.abs(a.right - g.left) < 0.5 &&
            Math.abs(a.top - g.top) < 0.5 &&
            Math.abs(a.height - g.height) < 0.5,
          sigiyor: p.scrollWidth <= p.clientWidth,
          sag: g.right,
        };
      },
      [dil, is, bekliyor]
    );
    olcu.push(r);
  }
  const ilk = olcu[0];
  assert.equal(ilk.etiket, "OYNA");
  for (const r of olcu) {
    assert.ok(Math.abs(r.w - ilk.w) < 0.5, `${r.etiket}: width ${r.w} vs ${ilk.w}`);
    assert.ok(Math.abs(r.h - ilk.h) < 0.5, `${r.etiket}: height ${r.h} vs ${ilk.h}`);
    assert.ok(Math.abs(r.sag - ilk.sag) < 0.5, `${r.etiket}: right edge moved`);
    assert.ok(r.bitisik, `${r.etiket}: gear button detached`);
    assert.ok(r.sigiyor, `${r.etiket}: label overflows`);
  }
  assert.deepEqual(
    olcu.map((r) => r.etiket),
    [
      "OYNA",
      "GÜNCELLE",
      "GÜNCELLENİYOR",
      "BAŞLATILIYOR",
      "ONARILIYOR",
      "PLAY",
      "UPDATE",
      "UPDATING",
      "STARTING",
      "REPAIRING",
    ]
  );
});

test("the status line stays one line with an ellipsis, and the buttons above it never move", async (t) => {
  const page = await sayfa(t);
  const yerler = async () => ({
    oyna: await kutu(page, "#btnPlay"),
    menu: await kutu(page, "#btnMenu"),
    hesap: await kutu(page, "#hesapMini"),
    satir: await kutu(page, "#durumSatir"),
  });
  await page.evaluate(() => hal("bos"));
  const bos = await yerler();
  const uzun = "çok uzun bir hata metni ".repeat(12);
  await page.evaluate((m) => hal("basarisiz", { isAnahtar: "isGuncelleme", mesaj: m }), uzun);
  const dolu = await yerler();
  await page.evaluate(() => hal("guncel"));
  const kisa = await yerler();
  assert.deepEqual(dolu.oyna, bos.oyna);
  assert.deepEqual(dolu.menu, bos.menu);
  assert.deepEqual(dolu.hesap, bos.hesap);
  assert.deepEqual(kisa.oyna, bos.oyna);
  assert.equal(dolu.satir.h, 16);
  assert.equal(bos.satir.h, 16);
  assert.ok(dolu.satir.w <= 330.5, `width ${dolu.satir.w}`);
  await page.evaluate((m) => hal("basarisiz", { isAnahtar: "isGuncelleme", mesaj: m }), uzun);
  const stil = await page.locator("#durumSatir").evaluate((e) => {
    const s = getComputedStyle(e);
    return {
      tasma: s.textOverflow,
      bosluk: s.whiteSpace,
      kesik: e.scrollWidth > e.clientWidth,
      satirlar: e.getClientRects().length,
    };
  });
  assert.deepEqual(stil, { tasma: "ellipsis", bosluk: "nowrap", kesik: true, satirlar: 1 });
  // The right edges line up: account line, buttons, status line.
  assert.ok(Math.abs(dolu.satir.x + dolu.satir.w - (dolu.menu.x + dolu.menu.w)) < 0.5);
});

test("the cut status line carries its whole text as its tooltip, kept in step with every change", async (t) => {
  const page = await sayfa(t);
  const satir = () =>
    page.locator("#durumSatir").evaluate((e) => ({
      metin: e.textContent,
      ipucu: e.getAttribute("title"),
      kesik: e.scrollWidth > e.clientWidth,
    }));
  const mesaj = "sunucuya bağlanılamadı: " + "çok uzun bir mesaj ".repeat(8) + "sonu";
  await page.evaluate((m) => hal("basarisiz", { isAnahtar: "isGuncelleme", mesaj: m }), mesaj);
  const hata = await satir();
  assert.equal(hata.metin, "Güncelleme başarısız · " + mesaj);
  assert.deepEqual(hata, { metin: hata.metin, ipucu: hata.metin, kesik: true });

  // A passing state, then the line emptied by its timer.
  await page.evaluate(() => hal("guncel"));
  assert.deepEqual(await satir(), {
    metin: "Her şey güncel",
    ipucu: "Her şey güncel",
    kesik: false,
  });
  await page.clock.runFor(5000);
  assert.deepEqual(await satir(), { metin: "", ipucu: "", kesik: false });

  // The launcher update's hint, in both languages.
  await h.ayarla(page, "launcher_update_check", { ok: { version: "0.4.0", notes: "" } });
  await page.evaluate(() => selfUpdateCheck(false));
  const ipucu = "Yeni launcher sürümü hazır · 0.4.0 · GÜNCELLE'ye bas";
  await h.satirBekle(page, ipucu, "durum yeni");
  assert.equal((await satir()).ipucu, ipucu);
  await page.locator(".dil button[data-dil=en]").click();
  const en = "New launcher version ready · 0.4.0 · press UPDATE";
  await h.satirBekle(page, en, "durum yeni");
  assert.equal((await satir()).ipucu, en);

  // Progress writes the line too.
  await h.yay(page, "progress", { phase: "patch", label: "map0.mul", done: 1024, total: 4096 });
  const iniyor = await satir();
  assert.equal(iniyor.metin, "Updating files · 1.0 KB / 4.0 KB");
  assert.equal(iniyor.ipucu, iniyor.metin);
});

test("the hidden attribute beats every display rule, display:contents included", async (t) => {
  const page = await sayfa(t, { status: { ok: { ...h.DURUM, first_run: true, uo_dir: null } } });
  const r = await page.evaluate(() => {
    const ana = document.getElementById("ana");
    const goster = (id) => {
      const e = document.getElementById(id);
      return [e.hidden, getComputedStyle(e).display];
    };
    return {
      ana: [ana.hidden, ana.getAttribute("style"), getComputedStyle(ana).display],
      icerik: [...ana.querySelectorAll(".iki, .altserit, #btnPlay")].map(
        (e) => e.getClientRects().length
      ),
      canli: goster("canli"),
      menu: goster("menu"),
      bar: goster("bar"),
      settings: goster("settings"),
      kurulum: goster("kurulum"),
    };
  });
  assert.deepEqual(r.ana, [true, "display:contents", "none"]);
  assert.deepEqual(r.icerik, [0, 0, 0]);
  assert.deepEqual(r.canli, [true, "none"]);
  assert.deepEqual(r.menu, [true, "none"]);
  assert.deepEqual(r.bar, [true, "none"]);
  assert.deepEqual(r.settings, [true, "none"]);
  assert.equal(r.kurulum[0], false);
  assert.notEqual(r.kurulum[1], "none");
  // The page as a whole never scrolls.
  const [sw, sh] = await page.evaluate(() => [
    document.documentElement.scrollWidth,
    document.documentElement.scrollHeight,
  ]);
  assert.ok(sw <= 900 && sh <= 600, `${sw} × ${sh}`);
});

test("the empty QR box keeps its place: nothing moves when the code arrives", async (t) => {
  const page = await sayfa(t, { phone_start: { wait: true } });
  await page.locator("#btnMenu").click();
  await page.locator("#mnAyarlar").click();
  await page.locator(".yanbtn[data-bolum=telefon]").click();
  await h.bekleyenVar(page, "phone_start");
  const bosQr = await kutu(page, "#telQr");
  const bosAdres = await kutu(page, "#telAdres");
  const gorunur = () =>
    page.locator("#telQr").evaluate((e) => {
      const s = getComputedStyle(e);
      return s.visibility !== "hidden" && s.opacity !== "0" && s.display !== "none";
    });
  assert.equal(await gorunur(), false);
  assert.deepEqual([Math.round(bosQr.w), Math.round(bosQr.h)], [220, 220]);
  await h.bitir(page, "phone_start", {
    ok: {
      files: 3,
      total: 100,
      url: "http://192.168.1.2:5000/00112233445566778899aabbccddeeff/",
      svg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 21 21"><path d="M0 0h7v7H0z"/></svg>',
    },
  });
  await h.bekle(async () => assert.equal(await gorunur(), true));
  assert.deepEqual(await kutu(page, "#telQr"), bosQr);
  const adres = await kutu(page, "#telAdres");
  assert.equal(adres.x, bosAdres.x);
  assert.equal(adres.y, bosAdres.y);
  const svg = await kutu(page, "#telQr svg");
  assert.ok(svg.w > 150 && svg.w <= 220, `svg width ${svg.w}`);
});

test("embers: thirty, their drawn values in range, animated", async (t) => {
  const page = await sayfa(t);
  const r = await page.evaluate(() => {
    const ilk = [...document.querySelectorAll("#kivilcim > span")].map(
      (e) => getComputedStyle(e).animationName
    );
    kivilcimUret(400);
    const k = [...document.querySelectorAll("#kivilcim > span")];
    const sayi = (s, b) => Number(s.slice(0, s.length - b.length));
    const tek = (s) => /^-?\d+(\.\d)?$/.test(s);
    return {
      ilk,
      adet: k.length,
      yakin: k.filter((e) => e.className === "yakin").length,
      sinif: [...new Set(k.map((e) => e.className))].sort(),
      solda: k.filter((e) => sayi(e.style.left, "%") <= 46).length,
      hatalar: k
        .map((e) => {
          const s = e.style;
          const sol = sayi(s.left, "%");
          const g = sayi(s.width, "px");
          const y = sayi(s.height, "px");
          const sure = sayi(s.animationDuration, "s");
          const gecikme = sayi(s.animationDelay, "s");
          const kayma = s.getPropertyValue("--kayma");
          const ok =
            // One decimal: the upper ends can round up onto the bound.
            sol >= 0 &&
            sol <= 100 &&
            g >= 2 &&
            g <= 6 &&
            y >= 2 &&
            y <= 6 &&
            sure >= 8 &&
            sure <= 17 &&
            gecikme <= 0 &&
            gecikme >= -18 &&
            /^-?\d+px$/.test(kayma) &&
            sayi(kayma, "px") >= -14 &&
            sayi(kayma, "px") <= 30 &&
            [s.left.slice(0, -1), s.width.slice(0, -2), s.animationDuration.slice(0, -1)].every(
              tek
            );
          return ok ? null : s.cssText;
        })
        .filter(Boolean),
    };
  });
  assert.equal(r.ilk.length, 30);
  assert.ok(
    r.ilk.every((a) => a === "kivilcim-yuksel" || a === "kivilcim-yakin"),
    r.ilk.join()
  );
  assert.equal(r.adet, 400);
  assert.deepEqual(r.hatalar, []);
  assert.deepEqual(r.sinif, ["", "yakin"]);
  // 18 % near embers and about 72 % + 28 % × 46 % ≈ 85 % in the left half: generous bounds.
  assert.ok(r.yakin > 30 && r.yakin < 120, `near ${r.yakin}`);
  assert.ok(r.solda > 290 && r.solda < 380, `left ${r.solda}`);
});

test("reduced motion: the embers stay invisible and unanimated, the rest unchanged", async (t) => {
  const page = await sayfa(t, {}, { reducedMotion: "reduce" });
  const r = await page.evaluate(() =>
    [...document.querySelectorAll("#kivilcim > span")].map((e) => {
      const s = getComputedStyle(e);
      return [s.animationName, s.opacity];
    })
  );
  assert.equal(r.length, 30);
  for (const [ad, op] of r) {
    assert.equal(ad, "none");
    assert.equal(op, "0");
  }
  await h.satirBekle(page, "Her şey güncel", "durum bitti");
  assert.equal(await page.locator("#btnPlay").isVisible(), true);
});

test("long news texts: every card stays inside the news column, the large title on two lines", async (t) => {
  const page = await sayfa(t);
  const baslik = "Kış sezonu büyük kuşatma ve yeni zindanlar ".repeat(8);
  const ozet = "Bu özet üç satırdan uzun sürer ve üçüncü satırın sonunda kesilir. ".repeat(8);
  const kucuk = { date: "2026-08-21", title: baslik, summary: ozet, image: null, url: null };
  // [first record's picture, first title]: with and without a picture, words and one unbroken run.
  const DURUMLAR = [
    ["data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7", baslik],
    [null, baslik],
    [null, "Ş".repeat(400)],
  ];
  for (const [resim, ilk] of DURUMLAR) {
    const liste = [
      { date: "2026-09-05", title: ilk, summary: ozet, image: resim, url: null },
      kucuk,
      kucuk,
      kucuk,
    ];
    await h.ayarla(page, "duyurular", { ok: liste });
    await page.evaluate(() => duyurulariCek());
    await h.bekle(async () => assert.equal(await page.locator("#duyuru > a").count(), 4));
    const r = await page.evaluate(() => {
      const kutu = (e) => e.getBoundingClientRect();
      const b = document.querySelector("#duyuru .one b");
      return {
        sol: kutu(document.querySelector(".sol")),
        kartlar: [...document.querySelectorAll("#duyuru > a")].map(kutu),
        baslik: [b.getBoundingClientRect().height, parseFloat(getComputedStyle(b).lineHeight)],
      };
    });
    for (const [i, k] of r.kartlar.entries()) {
      assert.ok(
        k.bottom <= r.sol.bottom && k.right <= r.sol.right,
        `card ${i} ends at ${k.bottom} / ${k.right}, the column at ${r.sol.bottom} / ${r.sol.right}`
      );
    }
    const [yukseklik, satir] = r.baslik;
    assert.ok(
      Math.abs(yukseklik - 2 * satir) < 0.5,
      `title ${yukseklik}px high, lines of ${satir}px`
    );
  }
});

test("explanations share one look, the phone tab's note included", async (t) => {
  const page = await sayfa(t);
  const stiller = await page.evaluate(() =>
    [...document.querySelectorAll(".aciklama")].map((e) => {
      const s = getComputedStyle(e);
      return [e.id, s.marginTop, s.fontSize, s.lineHeight, s.color];
    })
  );
  assert.deepEqual(
    stiller,
    ["uoNot", "onarNot", "dilNot", "telNot"].map((id) => [
      id,
      "8px",
      "11.5px",
      "18.4px",
      "rgb(143, 134, 111)",
    ])
  );
});
