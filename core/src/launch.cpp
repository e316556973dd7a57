#include "varnok/launch.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "varnok/paths.hpp"
#include "varnok/state.hpp"
#include "varnok/text.hpp"

extern char** environ;

namespace varnok::launch {

namespace fs = std::filesystem;
using nlohmann::json;

bool needs_rosetta(const fs::path&) {
  // The x86-64 build runs x86-64 clients natively.
  return false;
}

namespace {

json read_settings(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return json::object();
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  return value.is_object() ? value : json::object();
}

bool write_icon(const fs::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(SHARD_ICON_PNG.data()),
            static_cast<std::streamsize>(SHARD_ICON_PNG.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

Result<fs::path> write_settings(const fs::path& cuo_dir, const fs::path& game_dir,
                                const Manifest& manifest, const std::optional<std::string>& account,
                                const std::optional<std::string>& shard_host) {
  const fs::path path = cuo_dir / "settings.json";
  json s = read_settings(path);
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
  if (!s.contains("plugins")) s["plugins"] = json::array();

  if (auto r = create_dirs(cuo_dir); !r) return std::unexpected(r.error());
  std::string text = s.dump(2, ' ', false, json::error_handler_t::replace);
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
  std::string prog = exe.native();
  char* argv[] = {prog.data(), nullptr};
  return posix_spawn(&pid, prog.c_str(), &fa.actions, nullptr, argv, environ);
}

}  // namespace

Result<Child> launch(const fs::path& exe, const fs::path& cwd, const fs::path& logs) {
  struct stat st;
  if (::stat(exe.c_str(), &st) == 0 && (st.st_mode & 0111) == 0)
    ::chmod(exe.c_str(), (st.st_mode & 07777) | 0755);

  if (auto r = create_dirs(logs); !r) return std::unexpected(r.error());
  const fs::path log = logs / "classicuo.log";
  int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return fail(sys_message(errno));
  int err = ::fcntl(out, F_DUPFD_CLOEXEC, 0);
  if (err < 0) {
    int e = errno;
    ::close(out);
    return fail(sys_message(e));
  }
  Child child;
  int rc = spawn(exe, cwd, out, err, child.pid);
  ::close(out);
  ::close(err);
  if (rc != 0)
    return fail("Oyun istemcisi başlatılamadı (" + path_text(exe) + "): " + sys_message(rc));
  return child;
}

}  // namespace varnok::launch
