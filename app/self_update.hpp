#pragma once
// The launcher's own update: a signed update description on the update host, minisign
// verification of the package, an atomic install over the running executable and a restart.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "varnok/base/error.hpp"
#include "varnok/update/sync.hpp"

namespace varnok::self_update {

// Everything the updater reads; `default_settings` fills it from the build settings, tests
// build their own (another endpoint, a throwaway key, a stand-in executable).
struct Settings {
  std::string endpoint;           // https://{update host}/launcher/latest.json
  std::string public_key;         // base64 of the whole two-line minisign public-key file
  std::string version;            // the running version, e.g. "0.3.16"
  std::string platform;           // this build's key in the description's "platforms"
  std::filesystem::path exe;      // the executable to replace (the running one by default)
  std::vector<std::string> args;  // the arguments to restart with (after the program name)
  // Replaces the process with the installed executable; does not return when it succeeds.
  std::function<Error(const std::filesystem::path& exe, const std::vector<std::string>& args)>
      restart;
  // Limits: the description's size and the whole time of its request, the package's size.
  std::uint64_t description_limit = std::uint64_t{1} << 20;
  long description_timeout_ms = 30000;
  std::uint64_t package_limit = std::uint64_t{512} << 20;
  // The package download fails once it receives less than sync::STALL_RATE bytes a second for
  // this long, as the update client's requests do. Tests shorten it.
  std::chrono::seconds package_stall_timeout = sync::STALL_TIMEOUT;
  std::filesystem::path ca_file;  // a certificate authority to trust alone; empty: the system's
};

// The application configuration's endpoint and key, this platform, the running executable and
// `args`, and an exec restart.
Settings default_settings(std::vector<std::string> args);

// What `launcher_update_check` answers when a newer version is offered: {"version","notes"}.
struct LauncherUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::string to_json() const;  // compact, keys in this order, notes null when absent
};

// One GET of the description. None when nothing newer is offered, and none too when the
// description has no package for this platform; an error text otherwise.
Result<std::optional<LauncherUpdate>> check(const Settings& settings);

struct ApplyEvents {
  // Once per received piece of the package: bytes so far, announced length if any.
  std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)> progress;
  // Once, when the whole body has arrived, before verification.
  std::function<void()> install;
  // Once, after the verification and right before the install; an error stops the apply
  // there, with nothing installed. Unset: nothing stops it.
  std::function<Result<void>()> before_install = nullptr;
};

// Checks again (a missing platform entry is an error here), downloads, verifies, asks
// `events.before_install`, installs and calls `settings.restart`. Returns false when nothing newer
// is offered; on success the restart does not return (a failing restart is an error).
Result<bool> apply(const Settings& settings, const ApplyEvents& events);

}  // namespace varnok::self_update
