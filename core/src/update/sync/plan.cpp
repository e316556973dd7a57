// What an update must rebuild and download: the patch files that are not up to date, and the
// chunks that their local copies lack.
#include <sys/stat.h>

#include <unordered_set>

#include "varnok/base/files.hpp"
#include "varnok/base/platform.hpp"
#include "varnok/update/chunk.hpp"
#include "varnok/update/sync.hpp"

namespace varnok {

namespace {

// Up to date: readable metadata (links followed), the manifest's size, and a state record
// under exactly the manifest path with exactly the manifest's hash.
bool up_to_date(const PatchFile& file, const fs::path& local, const State& state) {
  struct stat st {};
  if (::stat(local.c_str(), &st) != 0) return false;
  if (static_cast<std::uint64_t>(st.st_size) != file.size) return false;
  const auto it = state.files.find(file.path);
  return it != state.files.end() && it->second == file.sha256;
}

}  // namespace

namespace sync {

Result<void> check_paths(const Manifest& m) {
  auto check = [](const std::vector<PatchFile>& list) -> Result<void> {
    // Keys of the files as they are placed: the joined parts, as this system compares names.
    std::unordered_set<std::string> placed;
    for (const PatchFile& f : list) {
      const fs::path joined = rel_join(fs::path("/"), f.path);
      if (joined == fs::path("/"))
        return fail("Güncelleme bilgisinde geçersiz dosya yolu: \"" + f.path + "\"");
      if (!placed.insert(platform::path_key(joined.relative_path().native())).second)
        return fail("duplicate path `" + f.path + "`");
    }
    return {};
  };
  if (auto r = check(m.patch); !r) return r;
  if (m.verdata)
    if (auto r = check(m.verdata->patch); !r) return r;
  return check_nesting(m);
}

Plan plan(const Manifest& m, const fs::path& game_dir, const State& state, IndexCache* cache) {
  Plan plan;
  std::unordered_set<std::string> seen;  // missing hashes, shared by all files of the plan
  for (const PatchFile& file : m.patch) {
    const fs::path local = rel_join(game_dir, file.path);
    if (up_to_date(file, local, state)) continue;
    plan.files.push_back(file.path);
    // Read in blocks, one file at a time; a file that cannot be read, or is no regular file (a
    // FIFO, a device), has nothing to offer. What is indexed is the file opened here, and the
    // cache keeps its own metadata. The rebuild gets the index, so the file is not read again.
    const files::Fd f = files::open_regular(local);
    struct stat st {};
    const bool known = f && ::fstat(f.get(), &st) == 0;
    std::optional<chunk::Index> kept = known && cache ? cache->peek(local, st) : std::nullopt;
    chunk::Index index = kept    ? std::move(*kept)
                         : known ? chunk::index_fd(f.get()).value_or(chunk::Index{})
                                 : chunk::Index{};
    for (const ChunkRef& c : file.chunks) {
      if (index.contains(c.h)) {
        plan.reused += c.n;
      } else if (seen.insert(c.h).second) {
        plan.chunks += 1;
        plan.bytes += c.z != 0 ? c.z : c.n;
      }
    }
    if (cache && known && !index.empty()) cache->keep(local, st, std::move(index));
  }
  return plan;
}

}  // namespace sync

}  // namespace varnok
