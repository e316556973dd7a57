#pragma once
// The long-lived facade over the data folder, the player's settings and the install state.
#include <filesystem>
#include <optional>
#include <string>

#include "varnok/error.hpp"
#include "varnok/paths.hpp"
#include "varnok/state.hpp"

namespace varnok {

struct Launcher {
  Layout layout;
  State state;
  Config config;

  // Resolves the data root, creates its folders, loads config.json, applies the
  // VARNOK_SUNUCU / VARNOK_KANAL overrides, saves config.json and loads state.json.
  static Result<Launcher> open();
  // config.json first, then state.json; stops at the first error.
  Result<void> save() const;

  std::string channel() const;
  std::string base_url() const;
  std::optional<std::filesystem::path> uo_dir() const;
};

}  // namespace varnok
