// The launcher's own update: the update description, the package download, its signature
// check, the install over the running executable and the restart.
#include "self_update.hpp"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "app_config.hpp"
#include "minisign.hpp"
#include "platform.hpp"
#include "semver.hpp"
#include "varnok/base/files.hpp"
#include "varnok/base/json.hpp"
#include "varnok/base/json_write.hpp"
#include "varnok/base/text.hpp"
#include "varnok/build_config.hpp"
#include "varnok/http/engine.hpp"
#include "varnok/http/redirects.hpp"

namespace varnok::self_update {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds CONNECT_TIMEOUT{15000};
// The description's request fails when it receives nothing this long (it has a whole-time
// limit too); the package's follows the update client's stricter rule.
constexpr http::Request::Stall DESCRIPTION_STALL{1, std::chrono::seconds(60)};

// One platform's package in the update description.
struct Package {
  std::string url;
  std::string signature;  // the whole text of the package's .minisig file
};

struct Description {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // informative only
  std::map<std::string, Package> platforms;
};

Result<void> read_json(json::Reader& r, Package& v) {
  return r.record("LauncherPackage",
                  {json::req("url", v.url), json::req("signature", v.signature)});
}

Result<void> read_json(json::Reader& r, Description& v) {
  return r.record("LauncherRelease",
                  {json::req("version", v.version), json::opt("notes", v.notes),
                   json::opt("pub_date", v.pub_date), json::req("platforms", v.platforms)});
}

// A newer version on offer, with this platform's package when the description has one.
struct Offer {
  std::string version;
  std::optional<std::string> notes;
  std::optional<Package> package;
};

// One GET of the self-updater: its time-outs and stall rule, no retries, the body capped.
http::Request get_request(const Settings& s, std::string url, std::uint64_t limit, long timeout_ms,
                          http::Request::Stall stall) {
  http::Request r;
  r.url = std::move(url);
  r.url_form = http::UrlForm::as_given;
  r.user_agent = "VarnokLauncher/" + s.version;
  r.connect_timeout = CONNECT_TIMEOUT;
  r.total_timeout = std::chrono::milliseconds(timeout_ms);  // 0: none, but a stall still fails
  r.stall = stall;
  r.max_redirects = 5;
  r.max_body = limit;
  r.ca_file = s.ca_file;
  return r;
}

// The message of a failed GET of `subject` (e.g. "Güncelleme bilgisi"): subject and `failed`
// lead it, a body over `limit` says so.
Result<void> worded(http::Response& r, const std::string& subject, std::string_view failed,
                    std::uint64_t limit) {
  const std::string what = subject + " " + std::string(failed);
  switch (r.failure) {
    case http::Failure::none:
      return {};
    case http::Failure::status:
      return fail(what + " (HTTP " + std::to_string(r.status) + ")");
    case http::Failure::too_large:
      return fail(subject + " çok büyük (en çok " + size_limit_text(limit) + ")");
    case http::Failure::longer_than_announced:
      return fail(what + ": duyurulan boydan uzun geldi");
    case http::Failure::sink:
      return fail(std::move(*r.error));
    case http::Failure::refused_redirect:
      return fail(what + ": " + http::redirect_refusal_text(r.detail));
    case http::Failure::setup:
      return fail(what + ": http istemcisi açılamadı");
    case http::Failure::bad_url:
    case http::Failure::transport:
      break;
  }
  return fail(what + ": " + r.detail);
}

// The description, read strictly; a newer version than the running one, or none.
Result<std::optional<Offer>> fetch_offer(const Settings& s) {
  http::Engine engine;
  auto answer = engine.perform(
      get_request(s, s.endpoint, s.description_limit, s.description_timeout_ms, DESCRIPTION_STALL));
  if (auto r = worded(answer, "Güncelleme bilgisi", "alınamadı", s.description_limit); !r)
    return std::unexpected(r.error());
  const std::string& body = answer.body;

  // The reader's own text is the message, as with the update manifest.
  auto d = json::from_bytes<Description>(body);
  if (!d) return std::unexpected(d.error());
  const auto offered = semver::parse(d->version);
  if (!offered)
    return fail("Güncelleme bilgisindeki sürüm geçersiz: " + json::quote(lossy_utf8(d->version)));
  const auto running = semver::parse(s.version);
  if (!running) return fail("Bu başlatıcının sürümü geçersiz: " + json::quote(s.version));
  if (semver::compare(*offered, *running) <= 0) return std::optional<Offer>();

  Offer offer{d->version, d->notes, std::nullopt};
  if (auto it = d->platforms.find(s.platform); it != d->platforms.end())
    offer.package = std::move(it->second);
  return std::optional<Offer>(std::move(offer));
}

// The package address; a relative one counts from the description's address. A description
// fetched over https names https packages only, as its redirects may lead to https only.
Result<std::string> package_url(const Settings& s, const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  char* out = nullptr;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, s.endpoint.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK)
    return fail("Güncelleme paketinin adresi geçersiz: " + json::quote(lossy_utf8(url)));
  std::string resolved(out);
  curl_free(out);
  if (http::leaves_https(s.endpoint, resolved))
    return fail("Güncelleme paketinin şifresiz adresi reddedildi: " +
                json::quote(lossy_utf8(resolved)));
  return resolved;
}

// The name of an install's temporary file beside target: "." + name + ".yeni-" + 6 letters or
// digits (mkostemp's).
std::string temp_prefix(const fs::path& target) {
  return "." + target.filename().string() + ".yeni-";
}

bool is_temp_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size()))
    if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z')) return false;
  return true;
}

// Removes the temporaries that installs killed before their rename left beside target (up to
// a whole package each): regular files of this user with the install's own name pattern that
// no running install holds (each holds a lock on its own). Failures are ignored.
void remove_stale_temporaries(const fs::path& target) {
  const std::string prefix = temp_prefix(target);
  DIR* d = ::opendir(target.parent_path().c_str());
  if (!d) return;
  const int dir = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    if (!is_temp_name(e->d_name, prefix)) continue;
    const int fd = ::openat(dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;  // a link, or gone
    struct stat st {
    }, now{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino)
      ::unlinkat(dir, e->d_name, 0);
    ::close(fd);
  }
  ::closedir(d);
}

// A new file beside the executable, removed again unless it was installed; locked while it
// is open, so that another launcher's clean-up leaves it alone.
class TempFile {
 public:
  static Result<TempFile> create_beside(const fs::path& target) {
    const fs::path dir = target.parent_path();
    std::string tmpl = (dir / (temp_prefix(target) + "XXXXXX")).string();
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
      return fail("Başlatıcının klasörüne yazılamıyor (" + path_text(dir) +
                  "): " + sys_message(errno));
    ::flock(fd, LOCK_EX | LOCK_NB);  // a fresh file: nobody else holds it
    return TempFile(fd, tmpl);
  }
  TempFile(TempFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }

  // Executable, on disk, then renamed over target: at every moment target is one whole file.
  Result<void> install_over(const fs::path& target) {
    auto failed = [](int errnum) { return fail("Yeni sürüm kurulamadı: " + sys_message(errnum)); };
    if (::fchmod(fd_, 0755) != 0 || ::fsync(fd_) != 0) return failed(errno);
    // Renamed while still open and locked; its content is on disk already.
    if (::rename(path_.c_str(), target.c_str()) != 0) return failed(errno);
    path_.clear();
    ::close(std::exchange(fd_, -1));
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return {};
  }

 private:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// The executable to replace: its real file (a link to it stays a link).
Result<fs::path> install_target(const fs::path& exe) {
  std::error_code ec;
  fs::path target = fs::canonical(exe, ec);
  if (ec || !fs::is_regular_file(target, ec))
    return fail("Başlatıcının kendi dosyası bulunamadı: " + path_text(exe));
  return target;
}

}  // namespace

Settings default_settings(std::vector<std::string> args) {
  const app::AppConfig config = app::build_app_config();
  Settings s;
  s.endpoint = config.updater_endpoints.front();
  s.public_key = config.updater_public_key;
  s.version = APP_VERSION;
  s.platform = std::string(platform::LAUNCHER_KEY);
  // Read now: once a new version is renamed over it, the link names a deleted file.
  if (auto exe = platform::running_executable()) s.exe = *exe;
  s.args = std::move(args);
  s.restart = platform::exec;
  return s;
}

std::string LauncherUpdate::to_json() const {
  return "{\"version\":" + json::quote(version) +
         ",\"notes\":" + (notes ? json::quote(*notes) : std::string("null")) + "}";
}

Result<std::optional<LauncherUpdate>> check(const Settings& settings) {
  auto offer = fetch_offer(settings);
  if (!offer) return std::unexpected(offer.error());
  // Without a package for this platform there is nothing to offer here.
  if (!*offer || !(*offer)->package) return std::optional<LauncherUpdate>();
  return std::optional<LauncherUpdate>(LauncherUpdate{(*offer)->version, (*offer)->notes});
}

Result<bool> apply(const Settings& settings, const ApplyEvents& events) {
  auto offer = fetch_offer(settings);
  if (!offer) return std::unexpected(offer.error());
  if (!*offer) return false;
  if (!(*offer)->package)
    return fail("Güncelleme bilgisinde " + settings.platform + " için paket yok");
  const Package& package = *(*offer)->package;

  // Everything that can be refused without the package is refused before the download.
  auto key = minisign::PublicKey::from_base64(settings.public_key);
  if (!key) return std::unexpected(key.error());
  auto sig = minisign::Signature::parse(package.signature);
  if (!sig) return std::unexpected(sig.error());
  auto url = package_url(settings, package.url);
  if (!url) return std::unexpected(url.error());
  auto target = install_target(settings.exe);
  if (!target) return std::unexpected(target.error());
  remove_stale_temporaries(*target);
  auto tmp = TempFile::create_beside(*target);
  if (!tmp) return std::unexpected(tmp.error());

  // The body goes through a second descriptor of the temporary file, closed once it is in.
  http::NewFile file;
  file.fd = files::Fd(::fcntl(tmp->fd(), F_DUPFD_CLOEXEC, 0));
  if (!file.fd) return fail("Güncelleme paketi kaydedilemedi: " + sys_message(errno));
  auto request = get_request(settings, *url, settings.package_limit, 0,
                             {sync::STALL_RATE, settings.package_stall_timeout});
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  request.on_head = [&](const http::Head& head) -> Result<void> {
    total = head.length;
    return {};
  };
  request.sink = [&](std::string_view piece) -> Result<void> {
    done += piece.size();
    if (events.progress) events.progress(done, total);
    return {};
  };
  http::Engine engine;
  auto answer = http::download_to(engine, file, std::move(request), nullptr);
  file.fd = files::Fd();
  if (answer.failure == http::Failure::sink && answer.error && answer.error->errnum() != 0)
    return fail("Güncelleme paketi kaydedilemedi: " + sys_message(answer.error->errnum()));
  if (auto r = worded(answer, "Güncelleme paketi", "indirilemedi", settings.package_limit); !r)
    return std::unexpected(r.error());
  if (events.install) events.install();

  if (auto r = minisign::verify_fd(*key, *sig, tmp->fd()); !r) return std::unexpected(r.error());
  if (events.before_install) {
    if (auto r = events.before_install(); !r) return std::unexpected(r.error());
  }
  if (auto r = tmp->install_over(*target); !r) return std::unexpected(r.error());
  if (!settings.restart) return fail("Başlatıcı yeniden başlatılamadı");
  return fail(settings.restart(*target, settings.args));
}

}  // namespace varnok::self_update
