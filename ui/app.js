// Behaviour of the launcher window: the first-run folder choice, the status line, the big
// button and its jobs, the gear menu, the account line, the language switch, the settings sheet
// with its phone tab, the news block, the online badge, outside links and the launcher's own
// update. Uses the globals of dil.js (metin, dilAyarla, DIL, zamanYaz, tarihYaz).
//
// The native side is reached only through window.shell: invoke(name, args) gives a promise of
// the command's JSON result (rejected with the error text), listen(event, handler) a promise of
// the unlisten function; handlers receive {event, id, payload}.

"use strict";

// ---- Page state -------------------------------------------------------------------------

let busy = false; // a job of run() is in progress
let shard = null; // the shard record of the last successful preflight
let sonHal = { tip: "hazirlaniyor" };
let guncellemeBekliyor = false; // a newer launcher waits; the big button installs it
let kuruluyor = false; // the launcher update is downloading / installing
let bekleyenSurum = "";
let calisanIs = null; // label key of the big button while a job runs
let denetleniyor = false; // a preflight (or a manual check) is under way
let denetimSayisi = 0; // how many of those are under way at once
let satirZaman = null; // clears a passing status
let toastTimer = null;
let sonDurum = null; // the last status record, for redrawing its texts
let onarimDenetimi = false; // a repair is still checking files (before its update)

let telHal = null;
let telSaat = null;
let telSonBitti = false;
let telAciliyor = false;
const TEL_YENILE = 30;

let denetimSaati = null;
const DENETIM_ARALIK = 60 * 60 * 1000;

const OYUN_BOSTA = ["guncel", "hazir", "oyun", "onarim", "guncellemeVar"];
const GECICI = ["guncel", "hazir", "oyun", "onarim"];
const GECICI_SURE = 5000;
const CUBUKLU = ["iniyor", "launcherIniyor", "launcherKuruluyor"];
const IS_ETIKET = { update: "dgGuncelleniyor", play: "dgBaslatiliyor", repair: "dgOnariliyor" };

// ---- Small helpers ----------------------------------------------------------------------

const $ = (id) => document.getElementById(id);

function cagir(ad, arg) {
  return window.shell.invoke(ad, arg || {});
}

// A command's rejection is its error text; anything else is turned into one.
function hataMetni(e) {
  if (typeof e === "string") return e;
  if (e && typeof e.message === "string") return e.message;
  return String(e);
}

// For values from outside that go into markup built as text.
function esc(s) {
  return String(s == null ? "" : s)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

function yaz(id, t) {
  $(id).textContent = t;
}

function ipucu(id, t) {
  $(id).setAttribute("data-ip", t);
}

function human(n) {
  const birim = ["B", "KB", "MB", "GB"];
  let v = Number(n);
  if (!Number.isFinite(v)) v = 0;
  let i = 0;
  while (v >= 1024 && i < birim.length - 1) {
    v /= 1024;
    i++;
  }
  return (v >= 10 || i === 0 ? v.toFixed(0) : v.toFixed(1)) + " " + birim[i];
}

function toast(msg, kotu) {
  const el = $("toast");
  el.textContent = msg;
  el.className = "toast on" + (kotu ? " kotu" : "");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(
    () => {
      toastTimer = null;
      el.className = "toast";
    },
    kotu ? 7000 : 3000
  );
}

// ---- Status line ------------------------------------------------------------------------

function hal(tip, veri) {
  if (guncellemeBekliyor && OYUN_BOSTA.includes(tip)) {
    tip = "launcherYeni";
    veri = { surum: bekleyenSurum };
  }
  sonHal = Object.assign({}, veri || {}, { tip });
  halYaz();
}

// "first · second", the separator left off when the second part is empty.
function ikiParca(a, b) {
  return b ? a + " · " + b : a;
}

function halMetin(h) {
  switch (h.tip) {
    case "denetleniyor":
      return { metin: metin("denetleniyor"), sinif: "" };
    case "guncel":
      return { metin: metin("guncel"), sinif: "bitti" };
    case "guncellemeVar":
      return {
        metin: ikiParca(metin("guncellemeVar"), metin("inecek", human(h.bytes))),
        sinif: "indir",
      };
    case "iniyor": {
      const faz = String(h.faz == null ? "" : h.faz);
      return { metin: ikiParca(metin("faz_" + faz) || faz, h.sag), sinif: "indir" };
    }
    case "oyun":
      return { metin: metin("iyiOyunlar"), sinif: "bitti" };
    case "hazir":
      return { metin: metin("oynamayaHazir"), sinif: "bitti" };
    case "onarim":
      return {
        metin: h.adet ? metin("onarimDosya", h.adet) : metin("onarimTemiz"),
        sinif: "bitti",
      };
    case "launcherYeni":
      return {
        metin: ikiParca(metin("launcherYeni"), metin("launcherYeniNot", h.surum)),
        sinif: "yeni",
      };
    case "launcherIniyor":
      return { metin: ikiParca(metin("launcherGuncelleniyor"), h.sag), sinif: "indir" };
    case "launcherKuruluyor":
      return { metin: metin("launcherKuruluyor"), sinif: "indir" };
    case "hata":
      return { metin: ikiParca(metin("ulasilamadi"), h.mesaj), sinif: "kotu" };
    case "basarisiz":
      return { metin: ikiParca(metin("basarisiz", metin(h.isAnahtar)), h.mesaj), sinif: "kotu" };
    default: // hazirlaniyor, bos
      return { metin: "", sinif: "" };
  }
}

function halYaz() {
  const { metin: t, sinif } = halMetin(sonHal);
  const satir = $("durumSatir");
  satir.textContent = t;
  // The line is cut at its width; its tooltip keeps the whole text readable.
  satir.title = t;
  satir.className = sinif ? "durum " + sinif : "durum";
  const cubuklu = CUBUKLU.includes(sonHal.tip);
  $("bar").hidden = !cubuklu;
  // A hidden bar starts the next job from empty rather than from the last job's width.
  if (!cubuklu) $("barFill").style.width = "0%";
  clearTimeout(satirZaman);
  satirZaman = null;
  if (GECICI.includes(sonHal.tip)) {
    satirZaman = setTimeout(() => {
      satirZaman = null;
      sonHal = { tip: "bos" };
      halYaz();
    }, GECICI_SURE);
  }
}

function cubukYaz(yuzde) {
  $("barFill").style.width = yuzde + "%";
}

// The progress event of update, play and repair.
function ilerleme(olay) {
  const p = (olay && olay.payload) || {};
  const done = Number(p.done) || 0;
  const total = Number(p.total) || 0;
  const faz = p.phase;
  if (faz !== "patch") onarimDenetimi = false;
  let sag = "";
  // The check a repair makes first reports file counts under "patch", not bytes.
  if (faz === "base" || (faz === "patch" && onarimDenetimi))
    sag = metin("dosyaSayaci", done, total);
  else if (faz === "patch" || faz === "client") sag = human(done) + " / " + human(total);
  hal("iniyor", { faz, sag });
  const yuzde = total ? (100 * done) / total : 0;
  cubukYaz(Math.min(100, Math.max(2, yuzde)));
}

// ---- Embers -----------------------------------------------------------------------------

function kivilcimUret(adet) {
  if (adet == null) adet = 30;
  const kap = $("kivilcim");
  kap.textContent = "";
  const r = (alt, ust) => alt + Math.random() * (ust - alt);
  for (let i = 0; i < adet; i++) {
    const k = document.createElement("span");
    if (Math.random() < 0.18) k.className = "yakin";
    const sol = Math.random() < 0.72 ? r(0, 46) : r(0, 100);
    k.style.left = sol.toFixed(1) + "%";
    k.style.width = r(2, 6).toFixed(1) + "px";
    k.style.height = r(2, 6).toFixed(1) + "px";
    k.style.animationDuration = r(8, 17).toFixed(1) + "s";
    k.style.animationDelay = "-" + r(0, 18).toFixed(1) + "s";
    k.style.setProperty("--kayma", Math.floor(r(-14, 31)) + "px");
    kap.appendChild(k);
  }
}

// ---- Texts ------------------------------------------------------------------------------

function metinleriYaz() {
  yaz("shard", metin("alt"));
  yaz("basDuyuru", metin("duyurular"));
  yaz("basErisim", metin("erisim"));
  yaz("btnDegistir", metin("degistir"));
  ipucu("hesapMini", metin("ipHesap"));
  ipucu("bagSite", metin("ipSite"));
  ipucu("bagDiscord", metin("ipDiscord"));
  ipucu("btnKucult", metin("kucult"));
  ipucu("btnKapat", metin("kapat"));
  yaz("btnTamam", metin("tamam"));
  $("bagRehber").querySelector("b").textContent = metin("rehber");
  $("bagRehber").querySelector("em").textContent = metin("rehberAlt");
  $("bagKural").querySelector("b").textContent = metin("kurallar");
  $("bagKural").querySelector("em").textContent = metin("kurallarAlt");

  const adimlar = $("telAdimlar");
  adimlar.textContent = "";
  for (const adim of metin("telAdimlar") || []) {
    const li = document.createElement("li");
    li.textContent = adim;
    adimlar.appendChild(li);
  }
  yaz("etTelAdres", metin("telAdres"));
  yaz("telNot", metin("telNot"));
  yaz("btnTelYenile", metin("telYenile"));

  yaz("kurulumBaslik", metin("kurulumBaslik"));
  yaz("kurulumMetin", metin("kurulumMetin"));
  yaz("btnPick", metin("klasorSec"));
  yaz("ayarBaslik", metin("ayarlar"));
  ipucu("btnClose", metin("kapat"));

  for (const b of document.querySelectorAll(".yanbtn")) {
    const ad = b.getAttribute("data-bolum") || "";
    const t = metin("bolum" + ad.charAt(0).toUpperCase() + ad.slice(1));
    b.querySelector("span").textContent = t;
    const bas = document.querySelector('.sheet-body section[data-bolum="' + ad + '"] .bolumAd');
    if (bas) bas.textContent = t;
  }
  for (const id of ["etUoDir", "etKurulum", "etDil", "dilNot", "uoNot", "onarNot"])
    yaz(id, metin(id));
  yaz("btnPick2", metin("degistirBtn"));
  yaz("btnRepair", metin("onar"));
  ipucu("btnMenu", metin("ipMenu"));
  yaz("mnDenetle", metin("denetle"));
  yaz("mnOnar", metin("onar"));
  yaz("mnAyarlar", metin("ayarlar"));

  for (const b of document.querySelectorAll("[data-dil]")) {
    b.classList.toggle("secili", b.getAttribute("data-dil") === DIL);
  }
  document.documentElement.lang = DIL;

  if (sonDurum) durumMetinleri(sonDurum);
  oynaYaz();
  telefonYaz();
  halYaz();
}

// The status record's texts that carry dictionary words, redrawn on a language change too.
function durumMetinleri(s) {
  yaz("appVersion", metin("launcherSurum", s.app_version));
  yaz(
    "installInfo",
    s.installed
      ? metin("kuruluSurum", zamanYaz(s.installed), s.cuo_version, s.profile_dir)
      : metin("kurulumYok", s.profile_dir)
  );
}

// ---- Status, preflight, jobs ------------------------------------------------------------

async function refresh() {
  const s = await cagir("status");
  sonDurum = s;
  dilAyarla(s.dil);
  metinleriYaz();
  $("kurulum").hidden = !s.first_run;
  $("ana").hidden = !!s.first_run;
  yaz("uoDir", s.uo_dir || "");
  const ozet = $("uoSummary");
  ozet.textContent = s.uo_summary || "";
  ozet.className = s.uo_ok ? "" : "kotu";
  yaz("hesapAd", s.account || metin("hesapYok"));
  $("hesapGiris").value = s.account || "";
  yaz("surumMini", "v" + s.app_version);
  durumMetinleri(s);
  return s;
}

function denetimBasladi() {
  denetimSayisi++;
  denetleniyor = true;
  oynaYaz();
}

function denetimBitti() {
  denetimSayisi = Math.max(0, denetimSayisi - 1);
  denetleniyor = denetimSayisi > 0;
  oynaYaz();
}

function linkYaz(id, adres) {
  $(id).setAttribute("href", adres);
}

// `korunan`, when given, is a failure on the line that this check did not cause (a failed
// start): the check runs all the same, but draws nothing while that failure is still shown.
async function preflight(autoUpdate, korunan) {
  const ciz = (tip, veri) => {
    if (!korunan || sonHal !== korunan) hal(tip, veri);
  };
  denetimBasladi();
  try {
    if (sonHal.tip !== "denetleniyor") ciz("denetleniyor");
    let p;
    try {
      p = await cagir("preflight");
    } catch (e) {
      ciz("hata", { mesaj: hataMetni(e) });
      // Without an answer there is no website to ask; the block says so rather than stay blank.
      if (!$("duyuru").childElementCount) duyurulariCek();
      return;
    }
    shard = (p && p.shard) || null;
    if (shard && shard.website) {
      const site = String(shard.website);
      const kok = site.replace(/\/+$/, "");
      linkYaz("bagSite", site);
      linkYaz("bagRehber", kok + "/guides");
      linkYaz("bagKural", kok + "/guides/rules");
    }
    if (shard && shard.discord) linkYaz("bagDiscord", String(shard.discord));
    duyurulariCek();
    canliCek();
    if (p.up_to_date) {
      ciz("guncel");
    } else {
      ciz("guncellemeVar", {
        bytes: (Number(p.bytes) || 0) + (Number(p.cuo_bytes) || 0),
        files: Array.isArray(p.files) ? p.files.length : 0,
        reused: p.reused,
      });
      if (autoUpdate) {
        await run("update", "isGuncelleme");
        await preflight(false);
      }
    }
  } finally {
    denetimBitti();
  }
}

async function pickFolder(hedef) {
  try {
    const yol = await window.shell.dialog.open({
      directory: true,
      multiple: false,
      title: metin("klasorBaslik"),
    });
    if (!yol) return;
    const r = await cagir("set_uo_dir", { path: yol });
    if (!r.ok) {
      const el = hedef === "kurulum" ? $("pickNote") : $("uoSummary");
      el.textContent = r.summary || "";
      el.className = hedef === "kurulum" ? "not kotu" : "kotu";
      return;
    }
    if (hedef === "kurulum") {
      yaz("pickNote", "");
      $("pickNote").className = "not";
    }
    if (r.warnings && r.warnings.length) toast(r.warnings.join(" · "), false);
    await refresh();
    await preflight(true);
  } catch (e) {
    // The dialog, the folder save or the status read failed: say so rather than nothing.
    toast(hataMetni(e), true);
  }
}

// One job at a time. The result tells whether this call ran it.
async function run(cmd, isAnahtar) {
  // The launcher's own installation ends in a restart: no job starts under it.
  if (busy || kuruluyor) return false;
  busy = true;
  calisanIs = IS_ETIKET[cmd] || null;
  onarimDenetimi = cmd === "repair";
  dugmeler(true);
  try {
    const sonuc = await cagir(cmd);
    if (cmd === "play") hal("oyun");
    else if (cmd === "update") hal("hazir");
    else hal("onarim", { adet: Number(sonuc) || 0 });
    await refresh();
  } catch (e) {
    const m = hataMetni(e);
    hal("basarisiz", { isAnahtar, mesaj: m });
    toast(m, true);
  } finally {
    busy = false;
    calisanIs = null;
    onarimDenetimi = false;
    dugmeler(false);
  }
  return true;
}

function dugmeler(kilit) {
  $("btnRepair").disabled = kilit;
  $("btnMenu").disabled = kilit;
  oynaYaz();
}

function oynaYaz() {
  const b = $("btnPlay");
  const isVar = calisanIs != null;
  b.textContent = metin(isVar ? calisanIs : guncellemeBekliyor ? "guncelle" : "oyna");
  b.classList.toggle("guncelle", !isVar && guncellemeBekliyor);
  b.classList.toggle("calisiyor", isVar);
  b.disabled = busy || denetleniyor || kuruluyor;
}

async function oynaBasildi() {
  if (guncellemeBekliyor) {
    selfUpdateApply();
    return;
  }
  if (!(await run("play", "isBaslatma"))) return;
  await preflight(false, sonHal.tip === "basarisiz" ? sonHal : null);
}

// ---- Gear menu, account, language -------------------------------------------------------

function menuAc(ac) {
  $("menu").hidden = !ac;
  $("btnMenu").setAttribute("aria-expanded", ac ? "true" : "false");
}

async function menuIs(ad) {
  menuAc(false);
  if (ad === "ayarlar") {
    $("settings").hidden = false;
    ayarBolum("oyun");
  } else if (ad === "onar") {
    await run("repair", "isOnarim");
  } else if (ad === "denetle") {
    await hepsiniDenetle(true);
  }
}

function hesapAc() {
  $("hesapMini").classList.add("gizli");
  $("hesapDuzen").classList.add("acik");
  $("hesapGiris").focus();
}

let hesapYaziliyor = false;

async function hesapBitir() {
  if (hesapYaziliyor) return;
  hesapYaziliyor = true;
  const ad = $("hesapGiris").value.trim();
  try {
    await cagir("set_account", { name: ad });
  } catch (e) {
    toast(hataMetni(e), true);
  }
  yaz("hesapAd", ad || metin("hesapYok"));
  $("hesapDuzen").classList.remove("acik");
  $("hesapMini").classList.remove("gizli");
  hesapYaziliyor = false;
}

async function dilSec(d) {
  dilAyarla(d);
  metinleriYaz();
  try {
    await cagir("set_dil", { dil: d });
  } catch (e) {
    // The page keeps the chosen language until the next status brings the stored one back.
  }
  duyurulariCek();
  canliCek();
}

function bind() {
  document.addEventListener("click", (e) => {
    const hedef = e.target instanceof Element ? e.target : null;
    if (!$("menu").hidden && !(hedef && hedef.closest(".oynakutu"))) menuAc(false);
    const a = hedef && hedef.closest("a[href]");
    if (!a) return;
    e.preventDefault();
    const href = a.getAttribute("href");
    if (!href || href === "#") return;
    disariAc(href);
  });
  document.addEventListener("dragstart", (e) => e.preventDefault());
  document.addEventListener("contextmenu", (e) => {
    const hedef = e.target instanceof Element ? e.target : null;
    if (!(hedef && hedef.closest("input, textarea"))) e.preventDefault();
  });
  document.addEventListener("keydown", (e) => {
    if (e.key !== "Escape") return;
    if (!$("menu").hidden) menuAc(false);
    else ayarKapat();
  });

  $("btnKucult").addEventListener("click", () => window.shell.window.minimize());
  $("btnKapat").addEventListener("click", () => window.shell.window.close());
  $("btnPick").addEventListener("click", () => pickFolder("kurulum"));
  $("btnPick2").addEventListener("click", () => pickFolder("ayarlar"));
  $("btnPlay").addEventListener("click", () => oynaBasildi());
  $("btnMenu").addEventListener("click", (e) => {
    e.stopPropagation();
    menuAc($("menu").hidden);
  });
  for (const b of $("menu").querySelectorAll("button[data-is]")) {
    b.addEventListener("click", () => menuIs(b.getAttribute("data-is")));
  }
  $("btnRepair").addEventListener("click", () => run("repair", "isOnarim"));
  $("btnDegistir").addEventListener("click", hesapAc);
  $("btnTamam").addEventListener("click", () => hesapBitir());
  $("hesapGiris").addEventListener("keydown", (e) => {
    if (e.key === "Enter") hesapBitir();
  });
  for (const b of document.querySelectorAll("[data-dil]")) {
    b.addEventListener("click", () => dilSec(b.getAttribute("data-dil")));
  }
  $("btnClose").addEventListener("click", ayarKapat);
  $("btnTelYenile").addEventListener("click", () => telefonAc(true));
  for (const b of document.querySelectorAll(".yanbtn")) {
    b.addEventListener("click", () => ayarBolum(b.getAttribute("data-bolum")));
  }
}

// ---- Settings sheet and phone tab -------------------------------------------------------

function ayarBolum(ad) {
  for (const b of document.querySelectorAll(".yanbtn")) {
    b.classList.toggle("secili", b.getAttribute("data-bolum") === ad);
  }
  for (const s of document.querySelectorAll(".sheet-body section[data-bolum]")) {
    s.hidden = s.getAttribute("data-bolum") !== ad;
  }
  if (ad === "telefon") telefonAc(false);
  else telefonKapat();
}

function ayarKapat() {
  $("settings").hidden = true;
  telefonKapat();
}

function telefonGorunur() {
  const bolum = document.querySelector('.sheet-body section[data-bolum="telefon"]');
  return !$("settings").hidden && !!bolum && !bolum.hidden;
}

function telSaatDurdur() {
  clearInterval(telSaat);
  telSaat = null;
}

async function telefonAc(yeni) {
  if (!yeni && telHal && !telHal.hata && telHal.running) return;
  if (telAciliyor) return;
  telAciliyor = true;
  if (!yeni) telSonBitti = false;
  telSaatDurdur();
  if (!yeni) {
    // A renewal keeps the old code in place until the new one arrives, so it does not blink.
    $("telQr").innerHTML = "";
    yaz("telAdres", "");
  }
  telHal = null;
  // A fresh start shows the steps and no stale state (an earlier error hid the steps).
  if (!yeni) telefonYaz();
  let cevap = null;
  let hata = null;
  try {
    cevap = (await cagir("phone_start")) || {};
  } catch (e) {
    hata = hataMetni(e);
  }
  if (!telefonGorunur()) {
    // The tab was left while the server started: no server stays up for a closed tab, and a
    // failed renewal must not leave the earlier server running either.
    telAciliyor = false;
    cagir("phone_stop").catch(() => {});
    return;
  }
  if (hata != null) {
    telHal = { hata };
  } else {
    telHal = {
      url: cevap.url,
      total: cevap.total,
      files: cevap.files,
      sent: 0,
      running: true,
      done: false,
      idle: null,
      kuruldu: Date.now(),
    };
    // The QR code is the launcher's own encoder's SVG: the one markup taken from outside.
    $("telQr").innerHTML = cevap.svg || "";
    yaz("telAdres", cevap.url || "");
    telSaat = setInterval(telefonSor, 500);
  }
  telAciliyor = false;
  telefonYaz();
}

async function telefonSor() {
  let r = null;
  try {
    r = await cagir("phone_status");
  } catch (e) {
    r = null;
  }
  if (!r || !telHal || telHal.hata || telAciliyor) return;
  Object.assign(telHal, r);
  if (telHal.running === false) {
    telSaatDurdur();
  } else if (telHal.done) {
    // The address is for one transfer only.
    telSonBitti = true;
    telefonAc(true);
    return;
  } else if (
    (telHal.idle == null && Date.now() - telHal.kuruldu >= TEL_YENILE * 1000) ||
    (telHal.idle != null && telHal.idle >= TEL_YENILE)
  ) {
    telefonAc(true);
    return;
  }
  if (telHal.idle != null) telSonBitti = false;
  telefonYaz();
}

function telefonYaz() {
  const h = telHal;
  const hataVar = !!(h && h.hata != null);
  for (const id of ["telAdimlar", "telQr", "etTelAdres", "telAdres"]) $(id).hidden = hataVar;
  const d = $("telDurum");
  if (!h) {
    d.textContent = "";
    d.className = "";
    return;
  }
  let t;
  let sinif = "";
  const sent = Number(h.sent) || 0;
  if (hataVar) {
    t = metin("tel_" + h.hata) || h.hata;
    sinif = "kotu";
  } else if (h.done || (telSonBitti && sent === 0)) {
    t = metin("telBitti");
  } else if (h.running === false) {
    t = metin("telDurdu");
    sinif = "kotu";
  } else if (sent > 0) {
    t = metin("telGonderiliyor", human(Math.min(sent, Number(h.total) || 0)), human(h.total));
  } else {
    t = metin("telBekliyor", human(h.total), h.files);
  }
  d.textContent = t;
  d.className = sinif;
}

function telefonKapat() {
  telSonBitti = false;
  if (telHal == null && telSaat == null) return;
  telSaatDurdur();
  telHal = null;
  cagir("phone_stop").catch(() => {});
}

// ---- News, online badge, outside links --------------------------------------------------

function siteAdresi() {
  return shard && shard.website ? String(shard.website) : null;
}

async function duyurulariCek() {
  const site = siteAdresi();
  let liste = [];
  if (site) {
    try {
      const r = await cagir("duyurular", { site, dil: DIL });
      if (Array.isArray(r)) liste = r;
    } catch (e) {
      liste = [];
    }
  }
  const kutu = $("duyuru");
  if (!liste.length) {
    kutu.innerHTML =
      '<div class="bosdurum"><span>' +
      esc(metin("duyuruYok")) +
      "</span>" +
      '<button type="button" id="btnDuyuruYenile">' +
      esc(metin("yenile")) +
      "</button></div>";
    const b = $("btnDuyuruYenile");
    b.addEventListener("click", async () => {
      b.disabled = true;
      // Without a website address no check has succeeded yet: the check runs first, and once
      // it succeeds it fetches the news itself.
      if (!siteAdresi() && !busy && !kuruluyor) {
        await preflight(false, sonHal.tip === "basarisiz" ? sonHal : null);
        if (siteAdresi()) return;
      }
      duyurulariCek();
    });
    return;
  }
  let html = "";
  liste.forEach((d, i) => {
    const adres = esc(d.url || site);
    const tarih = "<time>" + esc(tarihYaz(d.date)) + "</time>";
    const baslik = "<b>" + esc(d.title) + "</b>";
    if (i === 0) {
      html +=
        '<a class="one" href="' +
        adres +
        '" target="_blank" rel="noopener">' +
        (d.image ? '<img src="' + esc(d.image) + '" alt="">' : "") +
        '<span class="metin">' +
        tarih +
        baslik +
        (d.summary ? "<em>" + esc(d.summary) + "</em>" : "") +
        "<u>" +
        esc(metin("devami")) +
        " ›</u></span></a>";
    } else {
      html +=
        '<a class="kucuk" href="' +
        adres +
        '" target="_blank" rel="noopener">' +
        tarih +
        baslik +
        "</a>";
    }
  });
  kutu.innerHTML = html;
}

async function canliCek() {
  const site = siteAdresi();
  let d = null;
  if (site) {
    try {
      d = await cagir("sunucu_durumu", { site, dil: DIL });
    } catch (e) {
      d = null;
    }
  }
  // A stale reading is reported as 0: showing no number beats showing a wrong one.
  const n = d && d.up !== false ? d.online : null;
  if (n == null) {
    $("canli").hidden = true;
  } else {
    yaz("canliYazi", metin("canli", n));
    $("canli").hidden = false;
  }
}

async function disariAc(href) {
  const site = siteAdresi();
  let u = null;
  try {
    u = site ? new URL(href, site) : new URL(href);
  } catch (e) {
    try {
      u = new URL(href);
    } catch (e2) {
      return;
    }
  }
  if (u.protocol !== "http:" && u.protocol !== "https:") return;
  try {
    await cagir("disari_ac", { url: u.href });
  } catch (e) {
    toast(hataMetni(e), true);
  }
}

// ---- The launcher's own update ----------------------------------------------------------

// "var" (found), "yok" (nothing newer) or "hata" (the check failed).
async function guncellemeSor(elle) {
  let r;
  try {
    r = await cagir("launcher_update_check");
  } catch (e) {
    if (elle) toast(hataMetni(e), true);
    return "hata";
  }
  if (!r) return "yok";
  selfUpdateGoster(r.version);
  return "var";
}

async function selfUpdateCheck(elle) {
  return (await guncellemeSor(elle)) === "var";
}

function selfUpdateGoster(surum) {
  guncellemeBekliyor = true;
  bekleyenSurum = String(surum == null ? "" : surum);
  denetimDurdur();
  oynaYaz();
  hal("launcherYeni", { surum: bekleyenSurum });
}

function denetimBaslat() {
  if (denetimSaati == null)
    denetimSaati = setInterval(() => selfUpdateCheck(false), DENETIM_ARALIK);
}

function denetimDurdur() {
  clearInterval(denetimSaati);
  denetimSaati = null;
}

async function hepsiniDenetle(elle) {
  if (busy || denetleniyor || kuruluyor) return;
  // The big button stays disabled for the whole check, the launcher's part included.
  denetimBasladi();
  try {
    const onceki = sonHal;
    hal("denetleniyor");
    const sonuc = await guncellemeSor(elle);
    if (sonuc === "var") return;
    if (sonuc === "hata") {
      // The toast tells what failed; the line goes back to what it showed.
      if (sonHal.tip === "denetleniyor") {
        sonHal = onceki;
        halYaz();
      }
      return;
    }
    await preflight(true);
  } finally {
    denetimBitti();
  }
}

async function selfUpdateApply() {
  if (kuruluyor) return;
  kuruluyor = true;
  calisanIs = "dgGuncelleniyor";
  // The gear menu and the settings' repair stay locked until the restart, as for a job.
  dugmeler(true);
  hal("launcherIniyor", { sag: "" });
  const abonelik = [];
  const bitir = () => {
    for (const f of abonelik.splice(0)) {
      try {
        f();
      } catch (e) {
        // already gone
      }
    }
  };
  try {
    abonelik.push(
      await window.shell.listen("launcher_update_progress", (olay) => {
        const p = Array.isArray(olay && olay.payload) ? olay.payload : [];
        const done = Number(p[0]) || 0;
        const total = Number(p[1]) || 0;
        hal("launcherIniyor", { sag: human(done) + (total ? " / " + human(total) : "") });
        if (total) cubukYaz(Math.max(2, (100 * done) / total));
      })
    );
    abonelik.push(
      await window.shell.listen("launcher_update_install", () => {
        cubukYaz(100);
        hal("launcherKuruluyor");
      })
    );
    await cagir("launcher_update_apply");
    // Still here: the repeated check found nothing newer any more, so the offer is gone.
    // Back to the game: the button plays again, and the hourly check resumes.
    bitir();
    kuruluyor = false;
    calisanIs = null;
    guncellemeBekliyor = false;
    bekleyenSurum = "";
    dugmeler(false);
    denetimBaslat();
    await preflight(false);
  } catch (e) {
    bitir();
    kuruluyor = false;
    calisanIs = null;
    dugmeler(false);
    const m = hataMetni(e);
    hal("basarisiz", { isAnahtar: "isGuncelleme", mesaj: m });
    toast(m, true);
  }
}

// ---- Start ------------------------------------------------------------------------------

async function baslat() {
  try {
    // The listener is in place as soon as listen() returns; its promise is not waited for, so
    // the first status request does not queue behind the page's own file loads.
    window.shell.listen("progress", ilerleme).catch((e) => toast(hataMetni(e), true));
    kivilcimUret();
    bind();
    metinleriYaz();
    const s = await refresh();
    if (!s.first_run) await preflight(true);
    selfUpdateCheck(false);
    denetimBaslat();
  } catch (e) {
    toast(hataMetni(e), true);
  }
}

baslat();
