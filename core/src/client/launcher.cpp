#include "varnok/client/launcher.hpp"

#include <cstdlib>

#include "varnok/base/text.hpp"
#include "varnok/build_config.hpp"

namespace varnok {

namespace {

namespace fs = std::filesystem;

// The stored files are written only when their bytes change: a start on a full disk still
// opens, an update that changes nothing pays no flush, and a hand-edited file is replaced.
Result<void> save_changed(std::string_view bytes, const fs::path& path) {
  if (auto now = files::read_all(path); now && *now == bytes) return {};
  return write_json_file(path, bytes);
}

constexpr const char* LOCK_FILE = "launcher.lock";
constexpr const char* LOCK_BUSY = "Başka bir başlatıcı şu anda güncelliyor";

// Set, valid UTF-8 and non-empty gives the value unchanged; anything else clears the entry.
std::optional<std::string> env_override(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || !valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

Result<Launcher> Launcher::open() {
  auto layout = Layout::default_root();
  if (!layout) return std::unexpected(layout.error());
  if (auto r = layout->ensure(); !r) return std::unexpected(r.error());
  Config config = Config::load(layout->root / "config.json");
  config.shard_host = env_override("VARNOK_SUNUCU");
  config.channel = env_override("VARNOK_KANAL");
  if (auto r = save_changed(config.to_json(), layout->root / "config.json"); !r)
    return std::unexpected(r.error());
  Launcher l{std::move(*layout), State{}, std::move(config)};
  l.refresh_state();
  return l;
}

Result<void> Launcher::save() {
  if (auto r = save_changed(config.to_json(), layout.root / "config.json"); !r) return r;
  // Made once: compared with the file, written when it differs, and kept as what was seen.
  std::string bytes = state.to_json();
  if (auto r = save_changed(bytes, layout.root / "state.json"); !r) return r;
  state_seen = std::move(bytes);
  return {};
}

void Launcher::refresh_state() {
  auto now = files::read_all(layout.root / "state.json");
  std::optional<std::string> bytes;
  if (now) bytes = std::move(*now);
  if (bytes == state_seen) return;
  state = bytes ? State::from_json(*bytes) : State{};
  state_seen = std::move(bytes);
}

Result<files::FolderLock> Launcher::lock_data() {
  auto taken = files::try_lock(layout.root / LOCK_FILE);
  if (!taken) return std::unexpected(std::move(taken.error()));
  if (!taken->first) return fail(LOCK_BUSY);
  // Whoever held the lock before may have saved: plan from what the folder holds now.
  refresh_state();
  return std::move(taken->second);
}

std::string Launcher::channel() const {
  return config.channel.value_or("live");
}

std::string Launcher::base_url() const {
  return config.base_url.value_or(DEFAULT_BASE_URL);
}

std::optional<std::filesystem::path> Launcher::uo_dir() const {
  if (!config.uo_dir) return std::nullopt;
  return std::filesystem::path(*config.uo_dir);
}

}  // namespace varnok
