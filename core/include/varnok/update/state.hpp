#pragma once
// The two records kept between runs: Config (config.json) and State (state.json).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "varnok/base/error.hpp"

namespace varnok {

namespace json {
class Reader;
}

struct Config {
  std::optional<std::string> uo_dir;
  std::optional<std::string> account;
  std::optional<std::string> base_url;
  std::optional<std::string> channel;
  std::optional<std::string> shard_host;
  std::optional<std::string> dil;

  // Never fails: a missing or damaged file gives the default record.
  static Config load(const std::filesystem::path& path);
  Result<void> save(const std::filesystem::path& path) const;
  // The exact bytes that save writes.
  std::string to_json() const;

  bool operator==(const Config&) const = default;
};

// Fingerprint of one base file: size, modification time (seconds since the epoch), SHA-256.
struct FpEntry {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::string sha256;
  bool operator==(const FpEntry&) const = default;
};

struct State {
  std::string manifest_generated;
  std::string cuo_version;
  std::string cuo_sha;
  std::map<std::string, std::string> files;
  std::string base_from;
  std::string patch_mode;
  std::map<std::string, FpEntry> fp_cache;

  // Never fails: a missing or damaged file gives the empty state (nothing installed).
  static State load(const std::filesystem::path& path);
  // The state a file's bytes hold, or the empty state when they are not one.
  static State from_json(std::string_view bytes);
  Result<void> save(const std::filesystem::path& path) const;
  std::string to_json() const;

  bool operator==(const State&) const = default;
};

Result<void> read_json(json::Reader& r, Config& c);
Result<void> read_json(json::Reader& r, FpEntry& e);
Result<void> read_json(json::Reader& r, State& s);

// Writes bytes to <path with extension json.tmp> and renames it over path,
// creating the parent folder first. Errors carry the system's description only.
Result<void> write_json_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace varnok
