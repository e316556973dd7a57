#include "varnok/launcher.hpp"

#include <cstdlib>

#include "varnok/build_config.hpp"
#include "varnok/text.hpp"

namespace varnok {

namespace {

namespace fs = std::filesystem;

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
  // Written only when its bytes change: a start on a full disk still opens, and a file
  // already in the writer's layout is left alone.
  const fs::path config_path = layout->root / "config.json";
  if (auto now = files::read_all(config_path); !now || *now != config.to_json()) {
    if (auto r = config.save(config_path); !r) return std::unexpected(r.error());
  }
  State state = State::load(layout->root / "state.json");
  return Launcher{std::move(*layout), std::move(state), std::move(config)};
}

Result<void> Launcher::save() const {
  if (auto r = config.save(layout.root / "config.json"); !r) return r;
  return state.save(layout.root / "state.json");
}

Result<files::FolderLock> Launcher::lock_data() const {
  auto taken = files::try_lock(layout.root / LOCK_FILE);
  if (!taken) return std::unexpected(std::move(taken.error()));
  if (!taken->first) return fail(LOCK_BUSY);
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
