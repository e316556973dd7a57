/*
 * Turns a source folder into a complete release on disk. Files are cut into chunks, each distinct
 * chunk is written raw under its hash, and one zstd run then compresses them all. Only after that
 * are the compressed sizes known, so the manifest is built last, from records the compression step
 * has completed. The finished text is parsed again to fill the returned release.
 */
#include "support/publisher.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_map>

#include "support/temp_dir.hpp"

namespace varnok::test {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

std::string shell_quote(std::string_view s) {
  std::string out = "'";
  // A single quote cannot stand inside single quotes, so it closes the quoting, adds an escaped
  // quote and reopens: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Regular files below dir as '/'-separated relative paths, sorted.
std::vector<std::string> list_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).generic_string());
  }
  // Directory iteration has no fixed order; sorting makes the manifest and the chunk order
  // repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

ordered_json file_fp_json(const FileFp& f) {
  return ordered_json{{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}};
}

ordered_json patch_json(const std::vector<PatchFile>& files) {
  ordered_json out = ordered_json::array();
  for (const auto& f : files) {
    ordered_json chunks = ordered_json::array();
    for (const auto& c : f.chunks) chunks.push_back({{"h", c.h}, {"n", c.n}, {"z", c.z}});
    out.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}, {"chunks", chunks}});
  }
  return out;
}

ordered_json shard_json(const Shard& s) {
  ordered_json out{{"name", s.name},
                   {"host", s.host},
                   {"port", s.port},
                   {"client_version", s.client_version},
                   {"encryption", s.encryption}};
  const std::pair<const char*, const std::optional<std::string>*> opts[] = {
      {"news_url", &s.news_url},
      {"website", &s.website},
      {"discord", &s.discord},
      {"link_color", &s.link_color}};
  // An unset option leaves its key out altogether instead of writing null.
  for (const auto& [key, value] : opts) {
    if (*value) out[key] = **value;
  }
  return out;
}

// Cuts every file below dir, writes the raw bytes of new chunks below out/chunks for the
// compressor, and returns the records.
class ChunkWriter {
 public:
  // The options are kept by reference and must outlive the writer.
  ChunkWriter(const fs::path& out, const PublishOptions& o) : out_(out), o_(o) {}

  std::vector<PatchFile> add_folder(const fs::path& dir) {
    std::vector<PatchFile> files;
    for (const auto& rel : list_files(dir)) {
      const std::string bytes = read_file(dir / rel);
      PatchFile f = patch_file(rel, bytes, o_.min_size, o_.avg_size, o_.max_size);
      // Chunk records hold lengths but no offsets. The pieces lie end to end, so a running sum
      // finds them: lengths 100 and 50 start at 0 and 100.
      std::size_t off = 0;
      for (auto& c : f.chunks) {
        const auto piece = std::string_view(bytes).substr(off, c.n);
        off += c.n;
        // Content seen before, in this file or any earlier one, is not written again. One writer
        // serves both the patch and verdata folders, so they share chunks too.
        if (!raw_paths_.contains(c.h)) {
          const fs::path raw = out_ / chunk::object_path(c.h);
          fs::create_directories(raw.parent_path());
          // The raw bytes go beside the final object, under the bare hash. The map stores the path
          // of the compressed object, which does not exist until compress() has run.
          write_file(raw.parent_path() / c.h, piece);
          raw_paths_[c.h] = raw;
          order_.push_back(c);
        }
      }
      files.push_back(std::move(f));
    }
    return files;
  }

  // Compresses every new chunk in one run of the tool, then fills in z.
  std::vector<ChunkRef> compress(std::vector<PatchFile*> sets) {
    // With nothing to compress, the tool is not started and the chunks folder may not even exist.
    if (order_.empty()) return {};
    const fs::path list = out_ / "chunks" / ".filelist";
    {
      // The inner scope closes the stream, so the whole list is on disk before zstd reads it.
      std::ofstream l(list);
      for (const auto& c : order_) l << (raw_paths_[c.h].parent_path() / c.h).string() << '\n';
    }
    // Writes hash.zst beside each raw file and removes the raw file.
    run("zstd -q -f --rm -" + std::to_string(o_.zstd_level) + " --filelist " +
        shell_quote(list.string()));
    fs::remove(list);
    std::unordered_map<std::string, std::uint64_t> z;
    // Iterating by reference puts z into the returned list as well as into the lookup map.
    for (auto& c : order_) {
      c.z = o_.record_z ? fs::file_size(raw_paths_[c.h]) : 0;
      z[c.h] = c.z;
    }
    for (PatchFile* f : sets) {
      // Every record gets its size, repeated chunks included. at() throws for a chunk that did not
      // pass through this writer's add_folder().
      for (auto& c : f->chunks) c.z = z.at(c.h);
    }
    return order_;
  }

 private:
  fs::path out_;
  const PublishOptions& o_;
  std::unordered_map<std::string, fs::path> raw_paths_;
  std::vector<ChunkRef> order_;
};

}  // namespace

Shard default_shard() {
  Shard s;
  s.name = "Test Shard";
  s.host = "127.0.0.1";
  s.port = 2593;
  s.client_version = "7.0.95.0";
  return s;
}

Base default_base() {
  Base b;
  b.required = {"art.mul"};
  return b;
}

PatchFile patch_file(std::string_view path, std::string_view bytes, std::size_t min_size,
                     std::size_t avg_size, std::size_t max_size) {
  PatchFile f;
  f.path = path;
  f.size = bytes.size();
  f.sha256 = chunk::sha256(bytes);
  // Each hash covers the uncompressed piece, so it does not depend on the compression level.
  for (const auto& s : chunk::cut(as_bytes(bytes), min_size, avg_size, max_size)) {
    f.chunks.push_back({chunk::sha256(bytes.substr(s.offset, s.length)), s.length, 0});
  }
  return f;
}

std::string zstd_compress(std::string_view bytes, int level) {
  TempDir tmp;
  write_file(tmp / "in", bytes);
  run("zstd -q -f -" + std::to_string(level) + " " + shell_quote((tmp / "in").string()) + " -o " +
      shell_quote((tmp / "in.zst").string()));
  return read_file(tmp / "in.zst");
}

// The output folder is not emptied first: publishing into it again overwrites objects of the same
// name and leaves the others there.
Release publish(const fs::path& src, const fs::path& out, const PublishOptions& o) {
  Release r;
  r.dir = out;
  fs::create_directories(out);

  ChunkWriter writer(out, o);
  std::vector<PatchFile> patch = writer.add_folder(src);
  std::vector<PatchFile> verdata;
  if (!o.verdata_dir.empty()) verdata = writer.add_folder(o.verdata_dir);
  std::vector<PatchFile*> all;
  // Pointers are collected once both vectors are complete, because adding elements later could
  // move the records they point to.
  for (auto& f : patch) all.push_back(&f);
  for (auto& f : verdata) all.push_back(&f);
  // This has to come before patch_json(), which copies z into the manifest.
  r.chunks = writer.compress(all);

  ordered_json platforms = ordered_json::object();
  if (!o.client_dir.empty()) {
    const std::string url = "client/ClassicUO-" + o.cuo_version + "-" + o.platform + ".zip";
    r.client_zip = out / url;
    fs::create_directories(r.client_zip.parent_path());
    // zip would add to an existing archive and keep its old entries, so any earlier one is
    // removed. The archive path is made absolute below because the command first changes into
    // client_dir, which keeps entry names relative to it.
    fs::remove(r.client_zip);
    // -y keeps symbolic links as link entries; -X leaves out extra file attributes.
    run("cd " + shell_quote(o.client_dir.string()) + " && zip -q -r -y -X " +
        shell_quote(fs::absolute(r.client_zip).string()) + " .");
    const std::string zip = read_file(r.client_zip);
    platforms[o.platform] = {{"url", url}, {"sha256", chunk::sha256(zip)}, {"size", zip.size()}};
  }

  ordered_json base{{"required", o.base.required}, {"clone_globs", o.base.clone_globs}};
  base["fingerprint"] = ordered_json::array();
  for (const auto& f : o.base.fingerprint) base["fingerprint"].push_back(file_fp_json(f));

  ordered_json doc{{"schema", Manifest::SCHEMA},
                   {"generated", o.generated},
                   {"channel", o.channel},
                   {"shard", shard_json(o.shard)},
                   {"classicuo", {{"version", o.cuo_version}, {"platforms", platforms}}},
                   {"base", base},
                   {"patch", patch_json(patch)}};
  // Without a verdata folder the key is absent and verdata_requires has no effect.
  if (!o.verdata_dir.empty()) {
    ordered_json req = ordered_json::array();
    for (const auto& f : o.verdata_requires) req.push_back(file_fp_json(f));
    doc["verdata"] = {{"requires", req}, {"patch", patch_json(verdata)}};
  }

  r.manifest_text = doc.dump(2);
  r.manifest_path = out / o.channel / "manifest.json";
  fs::create_directories(r.manifest_path.parent_path());
  write_file(r.manifest_path, r.manifest_text);
  // Parsing the written text makes the returned manifest match what a reader of the file gets.
  // When parsing fails, the file is already on disk.
  auto parsed = Manifest::parse(r.manifest_text);
  if (!parsed) throw std::runtime_error("published manifest unreadable: " + parsed.error().full());
  r.manifest = std::move(*parsed);
  return r;
}

}  // namespace varnok::test
