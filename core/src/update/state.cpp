#include "varnok/update/state.hpp"

#include <errno.h>
#include <unistd.h>

#include <cstdio>

#include "varnok/base/files.hpp"
#include "varnok/base/json.hpp"
#include "varnok/base/json_write.hpp"
#include "varnok/base/platform.hpp"

namespace varnok {

namespace {

// A map of texts as a JSON object in the map's order. The map's keys are unique already, so
// each entry is appended in one pass, without the object's search for an equal key (which
// would make 5,000 files cost 12.5 million comparisons).
template <class Map, class Fn>
nlohmann::ordered_json object_of(const Map& m, Fn&& value) {
  auto out = nlohmann::ordered_json::object();
  using Entries = nlohmann::ordered_json::object_t::Container;
  auto& entries = static_cast<Entries&>(out.get_ref<nlohmann::ordered_json::object_t&>());
  entries.reserve(m.size());
  for (const auto& [k, v] : m) entries.emplace_back(k, value(v));
  return out;
}

}  // namespace

Result<void> read_json(json::Reader& r, Config& c) {
  return r.record("Config", {json::opt("uo_dir", c.uo_dir), json::opt("account", c.account),
                             json::opt("base_url", c.base_url), json::opt("channel", c.channel),
                             json::opt("shard_host", c.shard_host), json::opt("dil", c.dil)});
}

// [size, mtime, sha256], exactly three values.
Result<void> read_json(json::Reader& r, FpEntry& e) {
  int n = 0;
  auto res = r.sequence([&](json::Reader& rr) -> Result<void> {
    switch (n++) {
      case 0:
        return json::read_value(rr, e.size);
      case 1:
        return json::read_value(rr, e.mtime);
      case 2:
        return json::read_value(rr, e.sha256);
      default:
        return fail("trailing characters");
    }
  });
  if (!res) return res;
  if (n != 3) return fail("invalid length " + std::to_string(n) + ", expected a tuple of size 3");
  return {};
}

Result<void> read_json(json::Reader& r, State& s) {
  return r.record("State",
                  {json::opt("manifest_generated", s.manifest_generated),
                   json::opt("cuo_version", s.cuo_version), json::opt("cuo_sha", s.cuo_sha),
                   json::opt("files", s.files), json::opt("base_from", s.base_from),
                   json::opt("patch_mode", s.patch_mode), json::opt("fp_cache", s.fp_cache)});
}

Config Config::load(const std::filesystem::path& path) {
  auto bytes = files::read_all(path);
  if (!bytes) return {};
  auto c = json::from_bytes<Config>(*bytes);
  return c ? std::move(*c) : Config{};
}

State State::load(const std::filesystem::path& path) {
  auto bytes = files::read_all(path);
  return bytes ? from_json(*bytes) : State{};
}

State State::from_json(std::string_view bytes) {
  auto s = json::from_bytes<State>(bytes);
  return s ? std::move(*s) : State{};
}

std::string Config::to_json() const {
  nlohmann::ordered_json j;
  j["uo_dir"] = json::or_null(uo_dir);
  j["account"] = json::or_null(account);
  j["base_url"] = json::or_null(base_url);
  j["channel"] = json::or_null(channel);
  j["shard_host"] = json::or_null(shard_host);
  j["dil"] = json::or_null(dil);
  return json::pretty(j);
}

std::string State::to_json() const {
  nlohmann::ordered_json j;
  j["manifest_generated"] = manifest_generated;
  j["cuo_version"] = cuo_version;
  j["cuo_sha"] = cuo_sha;
  j["files"] = object_of(files, [](const std::string& v) { return nlohmann::ordered_json(v); });
  j["base_from"] = base_from;
  j["patch_mode"] = patch_mode;
  j["fp_cache"] = object_of(fp_cache, [](const FpEntry& e) {
    return nlohmann::ordered_json::array({e.size, e.mtime, e.sha256});
  });
  return json::pretty(j);
}

Result<void> Config::save(const std::filesystem::path& path) const {
  return write_json_file(path, to_json());
}
Result<void> State::save(const std::filesystem::path& path) const {
  return write_json_file(path, to_json());
}

Result<void> write_json_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    if (auto r = files::create_dirs(path.parent_path()); !r) return r;
  }
  std::filesystem::path tmp = path;
  tmp.replace_extension("json.tmp");
  // Made exclusively and held until renamed: never written through a link, never over what
  // another writer (another launcher starting) is writing.
  files::Fd fd;
  if (int err = files::create_exclusive(tmp, 0666, fd); err != 0) return fail(sys_error(err));
  // Flushed before the rename and the folder after it: after a power loss the file holds
  // either its old or its new bytes, never nothing. What a failed write made is removed.
  auto written = files::write_all(fd.get(), bytes);
  if (written) {
    if (int err = platform::flush_data(fd.get()); err != 0) written = fail(sys_error(err));
  }
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return fail(sys_error(errno));
  if (auto r = fd.close(); !r) return r;
  return files::sync_dir(path.parent_path());
}

}  // namespace varnok
