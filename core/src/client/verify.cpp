/*
 * Checks a game folder at two depths. check_uo_dir lists the folder once, without descending, and
 * gathers missing files, warnings and sizes, from which summary builds its Turkish message.
 * base_matches goes further and compares each fingerprint by size and SHA-256, keeping digests in
 * the caller's map so that unchanged files aren't hashed again. Both find names through
 * index_dir's lower-cased keys, so the case used on disk does not matter.
 */
#include "varnok/client/verify.hpp"

#include <sys/stat.h>

#include <charconv>

#include "varnok/base/files.hpp"
#include "varnok/base/platform.hpp"
#include "varnok/base/text.hpp"
#include "varnok/update/chunk.hpp"

namespace varnok::verify {

namespace fs = std::filesystem;

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string UoCheck::summary() const {
  if (ok && warnings.empty()) {
    // to_chars rounds ties to even and, unlike printf, ignores the locale's decimal comma.
    char gib[64];
    auto end = std::to_chars(gib, gib + sizeof gib, static_cast<double>(total_bytes) / 1073741824.0,
                             std::chars_format::fixed, 1)
                   .ptr;
    return "UO kurulumu bulundu \u00B7 " + std::to_string(file_count) + " dosya \u00B7 " +
           std::string(gib, end) + " GB";
  }
  if (ok) return "Klasör kullanılabilir ama dikkat: " + join(warnings, " \u00B7 ");
  // Five or more missing entries read as the wrong kind of installation; one to four are listed by
  // name.
  if (missing.size() > 4)
    return "Bu klasör Ultima Online Classic Client kurulumu değil. Enhanced Client kurmuş "
           "olabilirsiniz — Classic Client gerekiyor.";
  return "Bu klasörde eksik dosyalar var: " + join(missing, ", ");
}

// Holds only regular files directly in dir, so symbolic links and subfolders are left out. A
// folder that can't be opened gives an empty index, and an error while stepping keeps the entries
// read so far.
DirIndex index_dir(const fs::path& dir) {
  DirIndex index;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    auto type = it->symlink_status(e).type();
    if (e || type != fs::file_type::regular) continue;
    std::uint64_t size = it->file_size(e);
    // An unreadable size counts as 0, so check_uo_dir reports a required file as empty rather than
    // absent.
    if (e) size = 0;
    // Of names that differ only in case, the one listed last wins.
    index.insert_or_assign(ascii_lower(path_text(it->path().filename())),
                           IndexEntry{it->path(), size});
  }
  return index;
}

std::optional<fs::path> find_file(const fs::path& dir, std::string_view name) {
  // The index holds bare file names, so a name with a slash could never match.
  if (name.find('/') != std::string_view::npos) return std::nullopt;
  DirIndex index = index_dir(dir);
  auto it = index.find(ascii_lower(name));
  if (it == index.end()) return std::nullopt;
  return it->second.path;
}

UoCheck check_uo_dir(const fs::path& dir, const Base* base) {
  UoCheck check;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    check.missing.push_back("(klasör yok)");
    return check;
  }
  DirIndex index = index_dir(dir);
  check.file_count = index.size();
  for (const auto& [name, entry] : index) check.total_bytes += entry.size;

  auto add_missing = [&](std::string_view name) {
    auto it = index.find(ascii_lower(name));
    if (it == index.end())
      check.missing.emplace_back(name);
    else if (it->second.size == 0)
      check.missing.push_back(std::string(name) + " (boş dosya)");
  };
  // A base with no required list of its own falls back to the defaults, as does a null base.
  if (base && !base->required.empty())
    for (const auto& name : base->required) add_missing(name);
  else
    for (auto name : DEFAULT_REQUIRED) add_missing(name);

  if (!index.contains("artlegacymul.uop") && index.contains("art.mul"))
    check.warnings.push_back(
        "Bu bir UO Mondain's Legacy kurulumu — çalışır, shard içeriği bu tabana göre "
        "tutuluyor. Yine de modern Classic Client önerilir");
  if (index.contains("verdata.mul"))
    check.warnings.push_back(
        "verdata.mul var — bu kurulum başka bir shard tarafından yamalanmış olabilir");
  if (base) {
    for (const auto& fp : base->fingerprint) {
      auto it = index.find(ascii_lower(fp.path));
      // A different size only warns and an absent file is passed over, since ok depends on missing
      // alone.
      if (it != index.end() && it->second.size != fp.size)
        check.warnings.push_back(fp.path + " beklenenden farklı (" +
                                 std::to_string(it->second.size) + " bayt, beklenen " +
                                 std::to_string(fp.size) + ")");
    }
  }
  check.ok = check.missing.empty();
  return check;
}

bool base_matches(const fs::path& dir, const std::vector<FileFp>& fps,
                  std::map<std::string, FpEntry>& cache) {
  // Without this, an empty list would skip the loop and match any folder.
  if (fps.empty()) return false;
  for (const auto& fp : fps) {
    auto found = find_file(dir, fp.path);
    if (!found) return false;
    struct stat st;
    if (::stat(found->c_str(), &st) != 0) return false;
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (size != fp.size) return false;
    const auto mtime_sec = platform::mtime_of(st).tv_sec;
    std::int64_t mtime = mtime_sec < 0 ? 0 : static_cast<std::int64_t>(mtime_sec);
    std::string key = path_text(*found);
    std::string digest;
    auto hit = cache.find(key);
    // A cached digest is reused only while size and mtime, in whole seconds, are unchanged;
    // otherwise the file is hashed and its entry replaced, even when the digest then fails to
    // match.
    if (hit != cache.end() && hit->second.size == size && hit->second.mtime == mtime) {
      digest = hit->second.sha256;
    } else {
      // Streamed: a base file of hundreds of MiB is never held whole in memory.
      auto got = files::sha256_file(*found);
      if (!got) return false;
      digest = std::move(*got);
      cache.insert_or_assign(key, FpEntry{size, mtime, digest});
    }
    if (ascii_lower(digest) != ascii_lower(fp.sha256)) return false;
  }
  return true;
}

}  // namespace varnok::verify
