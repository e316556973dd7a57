// Interface texts of the launcher window, Turkish and English, and the small helpers that
// read them. Loaded before app.js, which uses these global names directly.
//
// An entry is a plain text, a template (a function of its arguments) or, for telAdimlar, a
// list. Texts that come from the native side (error messages, the folder check, news, paths)
// never pass through here.

var SOZLUK = (function () {
  // The shard website's domain, substituted by the build.
  var site = "@VARNOK_SITE_DOMAIN@";

  var tr = {
    // Main screen
    alt: "Ultima Online",
    duyurular: "Son duyurular",
    duyuruYok: "Duyurular şu an alınamadı.",
    yenile: "Yenile",
    erisim: "Hızlı erişim",
    devami: "Devamı",
    rehber: "Rehber",
    rehberAlt: "Oyuna nasıl başlanır",
    kurallar: "Kurallar",
    kurallarAlt: "Neye izin var, neye yok",
    oyna: "OYNA",
    guncelle: "GÜNCELLE",
    dgGuncelleniyor: "GÜNCELLENİYOR",
    dgBaslatiliyor: "BAŞLATILIYOR",
    dgOnariliyor: "ONARILIYOR",
    ipMenu: "Bakım ve ayarlar",
    degistir: "değiştir",
    tamam: "tamam",
    hesapYok: "—",
    ipHesap: "Oyun hesabının adı. Giriş ekranına hazır gelir, parola burada tutulmaz.",
    canli: function (n) {
      return "Çevrimiçi · " + n + " oyuncu";
    },
    ipSite: site,
    ipDiscord: "Discord sunucusu",
    kucult: "Küçült",
    kapat: "Kapat",

    // Status line
    denetleniyor: "Güncellemeler kontrol ediliyor…",
    guncel: "Her şey güncel",
    guncellemeVar: "Güncelleme var",
    inecek: function (b) {
      return b + " inecek";
    },
    ulasilamadi: "Sunucuya ulaşılamadı",
    iyiOyunlar: "İyi oyunlar!",
    oynamayaHazir: "Oynamaya hazır",
    onarimDosya: function (n) {
      return n + " dosya yeniden indirildi";
    },
    onarimTemiz: "Bozuk dosya bulunmadı",
    basarisiz: function (is) {
      return is + " başarısız";
    },
    isGuncelleme: "Güncelleme",
    isBaslatma: "Başlatma",
    isOnarim: "Onarım",
    launcherYeni: "Yeni launcher sürümü hazır",
    launcherYeniNot: function (s) {
      return s + " · GÜNCELLE'ye bas";
    },
    launcherGuncelleniyor: "Launcher indiriliyor",
    launcherKuruluyor: "Launcher kuruluyor, birazdan yeniden başlayacak…",

    // Update phases (faz_ + the progress record's phase word)
    faz_manifest: "Güncelleme denetleniyor",
    faz_client: "Oyun istemcisi indiriliyor",
    faz_base: "UO dosyaları hazırlanıyor",
    faz_patch: "Dosyalar güncelleniyor",
    faz_ready: "Hazır",
    dosyaSayaci: function (a, b) {
      return a + " / " + b + " dosya";
    },

    // Phone tab (tel_ + the phone server's error word)
    telYenile: "QR kodunu yenile",
    telAdimlar: [
      "iPhone'a Varnok Connector uygulamasını kur.",
      "Telefon bu bilgisayarla aynı Wi-Fi ağında olsun.",
      'Uygulamayı aç ve "Bilgisayardan al"a dokun.',
      "Bu kodu telefonla tara.",
    ],
    telAdres: "Adres",
    telBekliyor: function (t, n) {
      return "Telefon bekleniyor · " + n + " dosya, " + t;
    },
    telGonderiliyor: function (a, b) {
      return "Telefona gönderiliyor… " + a + " / " + b;
    },
    telBitti: "Aktarım tamamlandı. Bu pencereyi kapatabilirsin.",
    telDurdu: "Sunucu durdu (30 dakika hareketsiz). Yeniden denemek için pencereyi kapatıp aç.",
    telNot:
      'Windows ilk seferde ağ erişimi için izin isteyebilir: "İzin ver"i seç (özel ağlar). ' +
      'macOS gelen bağlantılara izin isteyebilir: "İzin Ver" de. Pencereyi kapatınca aktarım durur.',
    tel_not_ready:
      "Önce oyunun bu bilgisayarda kurulması gerekiyor: launcher güncellemeyi bitirsin, sonra tekrar dene.",
    tel_no_wifi:
      "Yerel ağ bulunamadı. Bilgisayarı Wi-Fi'a (ya da telefonla aynı ağa) bağla ve tekrar dene.",
    tel_busy: "Şu an bir güncelleme sürüyor. Bitince tekrar dene.",

    // First-run screen
    kurulumBaslik: "Hoş geldin",
    kurulumMetin:
      "Oynamak için bilgisayarındaki Ultima Online Classic Client kurulumunu göstermen yeterli — " +
      "güncel istemci önerilir, eski Mondain's Legacy kurulumu da çalışır. O klasör olduğu gibi kalır: " +
      "dosyalar kopyalanıp ayrı bir klasöre kurulur, oyun oradan açılır.",
    klasorSec: "UO KLASÖRÜNÜ SEÇ",
    klasorBaslik: "Ultima Online Classic Client klasörünü seçin",

    // Settings sheet and gear menu
    ayarlar: "Ayarlar",
    bolumOyun: "Oyun",
    bolumTelefon: "Telefon",
    bolumArayuz: "Arayüz",
    etDil: "Arayüz dili",
    dilNot: "Sadece bu pencere için. Oyunun dili istemcinin kendi ayarlarından değişiyor.",
    uoNot:
      "Bu klasör olduğu gibi kalır. Dosyalar kopyalanıp ayrı bir klasöre kurulur. " +
      "Güncel Classic Client önerilir; Mondain's Legacy kurulumu da desteklenir.",
    onarNot:
      "Bozuk ya da eksik dosyaları bulup yeniden indirir. Oyun açılmıyorsa ya da tuhaf davranıyorsa dene.",
    etUoDir: "Ultima Online Classic Client klasörü",
    denetle: "Güncellemeleri denetle",
    etKurulum: "Kurulum",
    onar: "Onar",
    degistirBtn: "Değiştir",
    kuruluSurum: function (s, c, y) {
      return "Kurulu sürüm: " + s + " · istemci " + c + "\n" + y;
    },
    kurulumYok: function (y) {
      return "Henüz kurulum yapılmadı · " + y;
    },
    launcherSurum: function (s) {
      return "Launcher " + s;
    },
  };

  var en = {
    // Main screen
    alt: "Ultima Online",
    duyurular: "Latest news",
    duyuruYok: "News could not be loaded right now.",
    yenile: "Retry",
    erisim: "Quick access",
    devami: "Read more",
    rehber: "Guide",
    rehberAlt: "How to get started",
    kurallar: "Rules",
    kurallarAlt: "What is allowed",
    oyna: "PLAY",
    guncelle: "UPDATE",
    dgGuncelleniyor: "UPDATING",
    dgBaslatiliyor: "STARTING",
    dgOnariliyor: "REPAIRING",
    ipMenu: "Maintenance and settings",
    degistir: "change",
    tamam: "done",
    hesapYok: "—",
    ipHesap:
      "Your game account name. It is filled in on the login screen for you; no password is kept here.",
    canli: function (n) {
      return "Online · " + n + " players";
    },
    ipSite: site,
    ipDiscord: "Discord server",
    kucult: "Minimise",
    kapat: "Close",

    // Status line
    denetleniyor: "Checking for updates…",
    guncel: "Everything up to date",
    guncellemeVar: "Update available",
    inecek: function (b) {
      return b + " to download";
    },
    ulasilamadi: "Cannot reach the server",
    iyiOyunlar: "Have fun!",
    oynamayaHazir: "Ready to play",
    onarimDosya: function (n) {
      return n + " files re-downloaded";
    },
    onarimTemiz: "No damaged files found",
    basarisiz: function (is) {
      return is + " failed";
    },
    isGuncelleme: "Update",
    isBaslatma: "Launch",
    isOnarim: "Repair",
    launcherYeni: "New launcher version ready",
    launcherYeniNot: function (s) {
      return s + " · press UPDATE";
    },
    launcherGuncelleniyor: "Downloading launcher",
    launcherKuruluyor: "Installing launcher, restarting shortly…",

    // Update phases
    faz_manifest: "Checking for updates",
    faz_client: "Downloading game client",
    faz_base: "Preparing UO files",
    faz_patch: "Updating files",
    faz_ready: "Ready",
    dosyaSayaci: function (a, b) {
      return a + " / " + b + " files";
    },

    // Phone tab
    telYenile: "Refresh QR code",
    telAdimlar: [
      "Install the Varnok Connector app on your iPhone.",
      "Keep the phone on the same Wi-Fi network as this computer.",
      'Open the app and tap "Receive from computer".',
      "Scan this code with the phone.",
    ],
    telAdres: "Address",
    telBekliyor: function (t, n) {
      return "Waiting for the phone · " + n + " files, " + t;
    },
    telGonderiliyor: function (a, b) {
      return "Sending to the phone… " + a + " / " + b;
    },
    telBitti: "Transfer complete. You can close this window.",
    telDurdu:
      "The server stopped (idle for 30 minutes). Close and reopen this window to try again.",
    telNot:
      "Windows may ask to allow network access the first time: choose Allow (private networks). " +
      "macOS may ask to accept incoming connections: choose Allow. Closing this window stops the transfer.",
    tel_not_ready:
      "The game has to be set up on this computer first: let the launcher finish updating, then try again.",
    tel_no_wifi:
      "No local network found. Connect this computer to Wi-Fi (or the same network as the phone) and try again.",
    tel_busy: "An update is running right now. Try again when it finishes.",

    // First-run screen
    kurulumBaslik: "Welcome",
    kurulumMetin:
      "To play, just point the launcher at your Ultima Online Classic Client installation — " +
      "the current client is recommended, an older Mondain's Legacy installation works too. That folder stays " +
      "exactly as it is: the files are copied into a separate folder and the game runs from there.",
    klasorSec: "CHOOSE UO FOLDER",
    klasorBaslik: "Choose your Ultima Online Classic Client folder",

    // Settings sheet and gear menu
    ayarlar: "Settings",
    bolumOyun: "Game",
    bolumTelefon: "Phone",
    bolumArayuz: "Interface",
    etDil: "Interface language",
    dilNot: "This window only. The game's own language is set inside the client.",
    uoNot:
      "This folder stays exactly as it is. The files are copied into a separate folder. " +
      "The current Classic Client is recommended; a Mondain's Legacy installation is supported too.",
    onarNot:
      "Finds damaged or missing files and downloads them again. Worth a try if the game will not start or behaves oddly.",
    etUoDir: "Ultima Online Classic Client folder",
    denetle: "Check for updates",
    etKurulum: "Installation",
    onar: "Repair",
    degistirBtn: "Change",
    kuruluSurum: function (s, c, y) {
      return "Installed: " + s + " · client " + c + "\n" + y;
    },
    kurulumYok: function (y) {
      return "Not installed yet · " + y;
    },
    launcherSurum: function (s) {
      return "Launcher " + s;
    },
  };

  return { tr: tr, en: en };
})();

// Month abbreviations, January first.
var AYLAR = {
  tr: ["Oca", "Şub", "Mar", "Nis", "May", "Haz", "Tem", "Ağu", "Eyl", "Eki", "Kas", "Ara"],
  en: ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"],
};

// The current interface language.
var DIL = "tr";

function sozlukteVar(sozluk, anahtar) {
  return Object.prototype.hasOwnProperty.call(sozluk, anahtar);
}

// Any code other than one of the dictionaries' gives Turkish. Redraws nothing.
function dilAyarla(d) {
  DIL = typeof d === "string" && sozlukteVar(SOZLUK, d) ? d : "tr";
}

// The text for `anahtar` in the current language, falling back to Turkish, then to "" (callers
// use the empty text to show a raw phase or error word instead). Templates take the remaining
// arguments; a missing argument is written as nothing rather than as "undefined".
function metin(anahtar) {
  var sozluk = SOZLUK[DIL] || SOZLUK.tr;
  var giris;
  if (sozlukteVar(sozluk, anahtar)) giris = sozluk[anahtar];
  else if (sozlukteVar(SOZLUK.tr, anahtar)) giris = SOZLUK.tr[anahtar];
  else return "";
  if (typeof giris === "function") {
    var arg = [];
    for (var i = 1; i < arguments.length; i++) arg.push(arguments[i] == null ? "" : arguments[i]);
    return giris.apply(null, arg);
  }
  if (Array.isArray(giris)) return giris.slice();
  return giris;
}

function ikiHane(n) {
  return (n < 10 ? "0" : "") + n;
}

// Date and time forms that Date.parse reads the same way in every engine.
var ISO_ZAMAN = /^\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}(:\d{2}(\.\d{1,9})?)?(Z|[+-]\d{2}:\d{2})?)?$/;

// An install stamp (UTC, ISO 8601) in local time: "10 Eyl 2026 21:12" / "Sep 10, 2026 21:12".
// Anything that is not such a stamp comes back unchanged.
function zamanYaz(iso) {
  if (iso == null || iso === "") return "";
  var metni = String(iso);
  var ms = ISO_ZAMAN.test(metni) ? Date.parse(metni) : NaN;
  if (isNaN(ms)) return metni;
  var t = new Date(ms);
  var ay = (AYLAR[DIL] || AYLAR.tr)[t.getMonth()];
  var yil = String(t.getFullYear());
  while (yil.length < 4) yil = "0" + yil;
  var saat = ikiHane(t.getHours()) + ":" + ikiHane(t.getMinutes());
  if (DIL === "en") return ay + " " + t.getDate() + ", " + yil + " " + saat;
  return t.getDate() + " " + ay + " " + yil + " " + saat;
}

// An announcement's date as the website wrote it, no time zone involved, no year:
// "5 Eyl" / "Sep 05". A month outside 01..12 shows as its two digits.
function tarihYaz(iso) {
  if (iso == null) return "";
  var metni = String(iso);
  var m = /^(\d{4})-(\d{2})-(\d{2})/.exec(metni);
  if (!m) return metni;
  var ay = (AYLAR[DIL] || AYLAR.tr)[Number(m[2]) - 1] || m[2];
  if (DIL === "en") return ay + " " + m[3];
  return Number(m[3]) + " " + ay;
}
