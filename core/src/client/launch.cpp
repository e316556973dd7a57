#include "varnok/client/launch.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "varnok/base/files.hpp"
#include "varnok/base/json_write.hpp"
#include "varnok/base/platform.hpp"
#include "varnok/base/text.hpp"
#include "varnok/update/paths.hpp"
#include "varnok/update/state.hpp"

extern char** environ;

namespace varnok::launch {

namespace fs = std::filesystem;

bool needs_rosetta(const fs::path&) {
  // The x86-64 build runs x86-64 clients natively.
  return false;
}

namespace {

// A bare -0 is the float -0.0 (as other readers take it); the parser here would make it the
// integer 0. Marks every such number outside strings as a float.
std::string mark_negative_zero(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    out += c;
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '-' && (i == 0 || (text[i - 1] != 'e' && text[i - 1] != 'E')) &&
               text.substr(i + 1, 1) == "0" &&
               (i + 2 == text.size() ||
                std::string_view("0123456789.eE").find(text[i + 2]) == std::string_view::npos)) {
      out += "0.0";
      ++i;
    }
  }
  return out;
}

nlohmann::json read_settings(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The parser would skip a byte order mark and stop at a zero byte; JSON has neither.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string::npos)
    return nlohmann::json::object();
  // At most 127 containers open at once; deeper files are unreadable (and would exhaust the
  // stack when copied or written). Discarding the deep part keeps the parse itself shallow.
  bool too_deep = false;
  auto limit = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    bool opens = event == nlohmann::json::parse_event_t::object_start ||
                 event == nlohmann::json::parse_event_t::array_start;
    if (opens && depth >= 127) too_deep = true;
    return !too_deep;
  };
  nlohmann::json value =
      nlohmann::json::parse(mark_negative_zero(text), limit, /*allow_exceptions=*/false);
  if (too_deep || !value.is_object()) return nlohmann::json::object();
  return value;
}

bool write_icon(const fs::path& path) {
  auto out = files::create_fresh(path);
  if (!out) return false;
  const std::string_view bytes(reinterpret_cast<const char*>(SHARD_ICON_PNG.data()),
                               SHARD_ICON_PNG.size());
  return files::write_all(out->get(), bytes) && out->close();
}

}  // namespace

Result<fs::path> write_settings(const fs::path& cuo_dir, const fs::path& game_dir,
                                const Manifest& manifest, const std::optional<std::string>& account,
                                const std::optional<std::string>& shard_host) {
  const fs::path path = cuo_dir / "settings.json";
  nlohmann::json s = read_settings(path);
  const Shard& shard = manifest.shard;

  std::string host = shard_host ? trim_space(*shard_host) : std::string();
  s["ip"] = host.empty() ? shard.host : host;
  s["port"] = shard.port;
  s["ultimaonlinedirectory"] = path_text(game_dir);
  s["clientversion"] = shard.client_version;
  s["encryption"] = shard.encryption;
  s["last_server_name"] = shard.name;
  s["use_verdata"] = false;
  s["lang"] = "tur";
  s["ignore_relay_ip"] = true;
  if (std::string user = account ? trim_space(*account) : std::string(); !user.empty()) {
    s["username"] = user;
    s["saveaccount"] = true;
  }
  s["shard_branding"] = true;
  s["shard_name"] = shard.name;
  s["shard_website"] = shard.website.value_or("");
  s["shard_discord"] = shard.discord.value_or("");
  if (shard.link_color) s["shard_link_color"] = *shard.link_color;

  // A failed icon write costs only the shard_icon key.
  if (write_icon(cuo_dir / "varnok-icon.png")) s["shard_icon"] = "varnok-icon.png";

  if (!s.contains("password")) s["password"] = "";
  if (!s.contains("fps")) s["fps"] = 60;
  if (!s.contains("plugins")) s["plugins"] = nlohmann::json::array();

  if (auto r = files::ensure_dirs_below(cuo_dir.parent_path(), cuo_dir); !r)
    return std::unexpected(r.error());
  const std::string text = json::pretty(s, json::Strings::lossy);
  if (auto r = write_json_file(path, text); !r) return std::unexpected(r.error());
  return path;
}

namespace {

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

// Starts exe with no arguments; returns 0 or the error number.
int spawn(const fs::path& exe, const fs::path& cwd, int out_fd, int err_fd, pid_t& pid) {
  SpawnActions fa;
  if (int rc = posix_spawn_file_actions_adddup2(&fa.actions, out_fd, STDOUT_FILENO)) return rc;
  if (int rc = posix_spawn_file_actions_adddup2(&fa.actions, err_fd, STDERR_FILENO)) return rc;
  if (int rc = posix_spawn_file_actions_addchdir_np(&fa.actions, cwd.c_str())) return rc;
  // The client gets none of the launcher's other files and sockets.
  if (int rc = platform::close_from_on_spawn(&fa.actions, STDERR_FILENO + 1)) return rc;
  std::string prog = exe.native();
  char* argv[] = {prog.data(), nullptr};
  return posix_spawn(&pid, prog.c_str(), &fa.actions, nullptr, argv, environ);
}

std::atomic<bool> reap_clients{false};

}  // namespace

void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the process stays a zombie until the launcher exits.
  }
}

void set_reap_clients(bool on) {
  reap_clients.store(on);
}

Result<Child> launch(const fs::path& exe, const fs::path& cwd, const fs::path& logs) {
  struct stat st;
  if (::stat(exe.c_str(), &st) == 0 && (st.st_mode & 0111) == 0)
    ::chmod(exe.c_str(), (st.st_mode & 07777) | 0755);

  // The log is made afresh in a real folder: a link in its place is replaced, not followed.
  if (auto r = files::ensure_dirs_below(logs.parent_path(), logs); !r)
    return std::unexpected(r.error());
  const fs::path log = logs / "classicuo.log";
  auto made = files::create_fresh(log);
  if (!made) return std::unexpected(std::move(made.error()));
  int out = made->release();
  int err = ::fcntl(out, F_DUPFD_CLOEXEC, 0);
  if (err < 0) {
    int e = errno;
    ::close(out);
    return fail(files::path_error(log, e));
  }
  Child child;
  int rc = spawn(exe, cwd, out, err, child.pid);
  ::close(out);
  ::close(err);
  if (rc != 0)
    return fail("Oyun istemcisi başlatılamadı (" + path_text(exe) + "): " + sys_message(rc));
  if (reap_clients.load()) reap_in_background(child.pid);
  return child;
}

}  // namespace varnok::launch
