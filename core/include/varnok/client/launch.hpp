#pragma once
// The game client: its settings file, and starting it.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "varnok/base/error.hpp"
#include "varnok/update/client_naming.hpp"
#include "varnok/update/manifest.hpp"

namespace varnok::launch {

// The shard's emblem, 1024 x 1024 RGBA PNG, written beside the client as varnok-icon.png.
extern const std::span<const std::uint8_t> SHARD_ICON_PNG;

// Whether the executable needs Apple's Rosetta here: always false on this x86-64 build, so
// play does not ask; an arm64 build would.
bool needs_rosetta(const std::filesystem::path& exe);

// Edits cuo_dir/settings.json in place (connection, game folder, branding), writes
// varnok-icon.png beside it; returns the settings path.
Result<std::filesystem::path> write_settings(const std::filesystem::path& cuo_dir,
                                             const std::filesystem::path& game_dir,
                                             const Manifest& manifest,
                                             const std::optional<std::string>& account,
                                             const std::optional<std::string>& shard_host);

// A started client. Dropping it neither stops nor waits for the process.
struct Child {
  pid_t pid = -1;
};

// Waits for pid on a thread of its own, so that the process leaves no zombie when it exits.
void reap_in_background(pid_t pid);

// Whether `launch` hands each started client to reap_in_background. The window turns it on (it
// keeps running after a start); off by default, so the command line and tests can wait for the
// client themselves.
void set_reap_clients(bool on);

// Starts exe in cwd with its output in logs/classicuo.log (emptied first).
Result<Child> launch(const std::filesystem::path& exe, const std::filesystem::path& cwd,
                     const std::filesystem::path& logs);

}  // namespace varnok::launch
