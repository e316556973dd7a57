/*
 * Reads manifest bytes into a Manifest and hands parts of it back out. Each read_json overload
 * pairs the JSON keys of one record with the members they fill, so nested records are described by
 * the overload for their own type. Manifest::parse starts that descent and then accepts a single
 * schema number. On a parsed manifest, cuo_artifact picks the build for PLATFORM, and
 * Shard::to_json writes the shard under the keys its reader uses.
 */
#include "varnok/update/manifest.hpp"

#include "varnok/base/json.hpp"

namespace varnok {

using json::opt;
using json::req;

Result<void> read_json(json::Reader& r, Shard& v) {
  return r.record(
      "Shard", {req("name", v.name), req("host", v.host), req("port", v.port),
                req("client_version", v.client_version), opt("encryption", v.encryption),
                opt("news_url", v.news_url), opt("website", v.website), opt("discord", v.discord),
                opt("link_color", v.link_color)});
}

Result<void> read_json(json::Reader& r, Artifact& v) {
  return r.record("Artifact", {req("url", v.url), req("sha256", v.sha256), req("size", v.size)});
}

Result<void> read_json(json::Reader& r, ClassicUo& v) {
  return r.record("ClassicUo", {req("version", v.version), req("platforms", v.platforms)});
}

Result<void> read_json(json::Reader& r, FileFp& v) {
  return r.record("FileFp", {req("path", v.path), req("size", v.size), req("sha256", v.sha256)});
}

Result<void> read_json(json::Reader& r, Base& v) {
  return r.record("Base", {req("required", v.required), opt("clone_globs", v.clone_globs),
                           opt("fingerprint", v.fingerprint)});
}

Result<void> read_json(json::Reader& r, ChunkRef& v) {
  return r.record("ChunkRef", {req("h", v.h), req("n", v.n), opt("z", v.z)});
}

Result<void> read_json(json::Reader& r, PatchFile& v) {
  return r.record("PatchFile", {req("path", v.path), req("size", v.size), req("sha256", v.sha256),
                                req("chunks", v.chunks)});
}

// The member has a trailing underscore because requires is a C++20 keyword; the JSON key has none.
Result<void> read_json(json::Reader& r, VerdataSet& v) {
  return r.record("VerdataSet", {req("requires", v.requires_), req("patch", v.patch)});
}

Result<void> read_json(json::Reader& r, Manifest& v) {
  return r.record("Manifest",
                  {req("schema", v.schema), req("generated", v.generated),
                   req("channel", v.channel), req("shard", v.shard), req("classicuo", v.classicuo),
                   req("base", v.base), req("patch", v.patch), opt("verdata", v.verdata)});
}

// The schema is compared only after the whole document has been read, so input that fails to parse
// returns the JSON error, not the version message.
Result<Manifest> Manifest::parse(std::string_view bytes) {
  auto m = json::from_bytes<Manifest>(bytes);
  if (!m) return m;
  if (m->schema != SCHEMA)
    return fail("Manifest sürümü " + std::to_string(m->schema) + " destelenmiyor (bu launcher " +
                std::to_string(SCHEMA) + " bekliyor). Launcher'ı güncelleyin.");
  return m;
}

// Returns a copy of the entry, so the result does not depend on the manifest's lifetime.
Result<Artifact> Manifest::cuo_artifact() const {
  auto it = classicuo.platforms.find(std::string(PLATFORM));
  if (it == classicuo.platforms.end())
    return fail("Bu yayında " + std::string(PLATFORM) + " için istemci derlemesi yok");
  return it->second;
}

// Unset optionals are left out, not written as null: with only website set, the object has six
// keys.
nlohmann::json Shard::to_json() const {
  nlohmann::json o = nlohmann::json::object();
  o["name"] = name;
  o["host"] = host;
  o["port"] = port;
  o["client_version"] = client_version;
  o["encryption"] = encryption;
  if (news_url) o["news_url"] = *news_url;
  if (website) o["website"] = *website;
  if (discord) o["discord"] = *discord;
  if (link_color) o["link_color"] = *link_color;
  return o;
}

}  // namespace varnok
