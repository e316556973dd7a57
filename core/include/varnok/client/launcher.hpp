#pragma once
// The long-lived facade over the data folder, the player's settings and the install state.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "varnok/base/error.hpp"
#include "varnok/base/files.hpp"
#include "varnok/base/progress.hpp"
#include "varnok/client/verify.hpp"
#include "varnok/update/manifest.hpp"
#include "varnok/update/paths.hpp"
#include "varnok/update/state.hpp"
#include "varnok/update/sync.hpp"

namespace varnok {

// The manifest with `patch` holding the chosen set ("verdata" exactly, else full) and no
// verdata set left.
Manifest effective(Manifest manifest, std::string_view mode);

// What an update applied: the effective manifest and the client executable.
struct UpdateResult {
  Manifest manifest;
  std::filesystem::path exe;
};

// What an update would do now: the effective manifest and the plan of the game folder.
struct UpdatePreview {
  Manifest manifest;
  sync::Plan plan;
};

struct Launcher {
  Layout layout;
  State state;
  Config config;
  // state.json as this launcher last read or wrote it; none when there was no readable file.
  // Tells another launcher's saves apart from this one's own.
  std::optional<std::string> state_seen{};

  // Resolves the data root, creates its folders, loads config.json, applies the
  // VARNOK_SUNUCU / VARNOK_KANAL overrides, saves config.json and loads state.json.
  static Result<Launcher> open();
  // config.json first, then state.json; stops at the first error.
  Result<void> save();
  // Reads state.json again when it no longer holds what this launcher last read or wrote
  // (another launcher saved since): the file wins, and a file that cannot be read or parsed
  // is the empty state. Otherwise the state in memory stays, with what a failed operation
  // left unsaved.
  void refresh_state();

  std::string channel() const;
  std::string base_url() const;
  std::optional<std::filesystem::path> uo_dir() const;

  // Checks the folder (against the manifest's Base when given) and, when it passes,
  // stores it as uo_dir and saves config.json.
  Result<verify::UoCheck> set_uo_dir(std::filesystem::path dir, const Manifest* manifest = nullptr);
  // Decides full or verdata for the folder; on a change of mode clears both sets from the
  // game folder and forgets files, base_from and the old mode (in memory).
  Manifest choose_patch(Manifest manifest, const std::filesystem::path& uo_dir);
  // What the next update will choose; changes nothing but the fingerprint cache.
  Manifest effective_manifest(Manifest manifest);

  // The data folder's lock, taken without waiting by every operation that changes the
  // installation (update, repair, play): one launcher at a time writes into the folder.
  // Held until the returned value is dropped; "Başka bir başlatıcı şu anda güncelliyor" when
  // another launcher holds it. Once taken, the state is refreshed from state.json.
  Result<files::FolderLock> lock_data();

  // A new update-server client for base_url().
  sync::Syncer syncer() const;
  // Fetches the channel's manifest, reduces it to the effective one and plans the game
  // folder from the state as state.json holds it now; downloads nothing and takes no lock.
  // The command-line status and the window's preflight both show it.
  Result<UpdatePreview> preview();
  // Manifest, folder check, patch-set choice, client, base clone, map1 removal, patch
  // rebuild, save, "Hazır".
  Result<UpdateResult> update(const ProgressFn& progress);
  // Verifies every patch file, forgets the damaged ones and the base clone, saves, then
  // updates; returns the number of damaged files.
  Result<std::uint64_t> repair(const ProgressFn& progress);
  // Update, then settings.json and the client start.
  Result<void> play(const ProgressFn& progress);
};

}  // namespace varnok
