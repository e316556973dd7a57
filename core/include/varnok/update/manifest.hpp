#pragma once
// The update manifest (schema 1) and its records.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varnok/base/error.hpp"

namespace varnok {

namespace json {
class Reader;
}

struct Shard {
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::string client_version;
  std::uint8_t encryption = 0;
  std::optional<std::string> news_url;
  std::optional<std::string> website;
  std::optional<std::string> discord;
  std::optional<std::string> link_color;

  // Generic JSON object (keys ascending); absent options are left out.
  nlohmann::json to_json() const;
  bool operator==(const Shard&) const = default;
};

struct Artifact {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  bool operator==(const Artifact&) const = default;
};

struct ClassicUo {
  std::string version;
  std::map<std::string, Artifact> platforms;
  bool operator==(const ClassicUo&) const = default;
};

struct FileFp {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const FileFp&) const = default;
};

struct Base {
  std::vector<std::string> required;
  std::vector<std::string> clone_globs;
  std::vector<FileFp> fingerprint;
  bool operator==(const Base&) const = default;
};

struct ChunkRef {
  std::string h;
  std::uint64_t n = 0;
  std::uint64_t z = 0;
  bool operator==(const ChunkRef&) const = default;
};

struct PatchFile {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  std::vector<ChunkRef> chunks;
  bool operator==(const PatchFile&) const = default;
};

struct VerdataSet {
  std::vector<FileFp> requires_;  // JSON key "requires"
  std::vector<PatchFile> patch;
  bool operator==(const VerdataSet&) const = default;
};

struct Manifest {
  std::uint32_t schema = 0;
  std::string generated;
  std::string channel;
  Shard shard;
  ClassicUo classicuo;
  Base base;
  std::vector<PatchFile> patch;
  std::optional<VerdataSet> verdata;

  static constexpr std::uint32_t SCHEMA = 1;
  // The platform key of this build's client archive.
  static constexpr std::string_view PLATFORM = "osx-x64";

  // Reads the whole document; reader errors come back unchanged, then the schema is checked.
  static Result<Manifest> parse(std::string_view bytes);
  Result<Artifact> cuo_artifact() const;
  bool operator==(const Manifest&) const = default;
};

// Strict readers of the records (object or array form).
Result<void> read_json(json::Reader& r, Shard& v);
Result<void> read_json(json::Reader& r, Artifact& v);
Result<void> read_json(json::Reader& r, ClassicUo& v);
Result<void> read_json(json::Reader& r, FileFp& v);
Result<void> read_json(json::Reader& r, Base& v);
Result<void> read_json(json::Reader& r, ChunkRef& v);
Result<void> read_json(json::Reader& r, PatchFile& v);
Result<void> read_json(json::Reader& r, VerdataSet& v);
Result<void> read_json(json::Reader& r, Manifest& v);

}  // namespace varnok
