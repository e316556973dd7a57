#include "varnok/launch.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "varnok/files.hpp"
#include "varnok/json.hpp"
#include "varnok/paths.hpp"
#include "varnok/platform.hpp"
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

json read_settings(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return json::object();
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The parser would skip a byte order mark and stop at a zero byte; JSON has neither.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string::npos)
    return json::object();
  // At most 127 containers open at once; deeper files are unreadable (and would exhaust the
  // stack when copied or written). Discarding the deep part keeps the parse itself shallow.
  bool too_deep = false;
  auto limit = [&](int depth, json::parse_event_t event, json&) {
    bool opens =
        event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && depth >= 127) too_deep = true;
    return !too_deep;
  };
  json value = json::parse(mark_negative_zero(text), limit, /*allow_exceptions=*/false);
  if (too_deep || !value.is_object()) return json::object();
  return value;
}

// The shortest digits that read back the same, as plain decimals while there are at most
// sixteen integer digits or five leading zeros, else as d.ddde-7 (no "+", no padding).
std::string float_text(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  const int length = static_cast<int>(digits.size());
  const int kk = std::stoi(std::string(sci.substr(e + 1))) + 1;  // 10^(kk-1) <= |v| < 10^kk
  if (kk >= length && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits.front();
    if (length > 1) out += '.' + digits.substr(1);
    out += 'e' + std::to_string(kk - 1);
  }
  return out;
}

// Pretty form with two-space indentation: `"key": value`, `{}` and `[]` when empty.
void write_pretty(std::string& out, const json& v, std::size_t depth) {
  auto indent = [&](std::size_t d) { out.append(2 * d, ' '); };
  switch (v.type()) {
    case json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ",\n";
        first = false;
        indent(depth + 1);
        out += varnok::json::quote(key) + ": ";
        write_pretty(out, item, depth + 1);
      }
      out += '\n';
      indent(depth);
      out += '}';
      return;
    }
    case json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ",\n";
        indent(depth + 1);
        write_pretty(out, v[i], depth + 1);
      }
      out += '\n';
      indent(depth);
      out += ']';
      return;
    }
    case json::value_t::string:
      out += varnok::json::quote(lossy_utf8(v.get_ref<const std::string&>()));
      return;
    case json::value_t::number_float:
      out += float_text(v.get<double>());
      return;
    default:  // null, booleans and integers
      out += v.dump();
      return;
  }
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

  if (auto r = files::ensure_dirs_below(cuo_dir.parent_path(), cuo_dir); !r)
    return std::unexpected(r.error());
  std::string text;
  write_pretty(text, s, 0);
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
    return fail(sys_message(e));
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
