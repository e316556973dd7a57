#pragma once
// The update-server client: fetch with retries, manifest, plan, rebuild from chunks,
// client archive install.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "varnok/error.hpp"
#include "varnok/manifest.hpp"
#include "varnok/paths.hpp"
#include "varnok/progress.hpp"
#include "varnok/state.hpp"

namespace varnok {

struct Plan {
  std::vector<std::string> files;  // manifest paths to rebuild, in manifest order
  std::uint64_t chunks = 0;        // distinct chunks to download
  std::uint64_t bytes = 0;         // bytes to download
  std::uint64_t reused = 0;        // bytes taken from the local copies
};

namespace sync {
// An attempt that receives less than STALL_RATE bytes a second for this long has failed and
// goes through the retry schedule like any other (connection set-up has its own time-out).
inline constexpr std::chrono::seconds STALL_TIMEOUT{20};
inline constexpr long STALL_RATE = 64;
// The most a body read whole into memory may hold; a longer one (or a longer announced length)
// fails the request at once, without further attempts.
inline constexpr std::uint64_t MAX_MANIFEST_BODY = std::uint64_t{256} << 20;
}  // namespace sync

namespace sync {
// Where a rebuild takes the chunks that the old copy lacks: the update server's chunk objects
// (sync::HttpChunkSource), or whatever a test feeds it.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // Fetches the stored (zstd-compressed) object of every wanted chunk and calls got(i, object)
  // once for wanted[i] as it arrives or fails, in completion order, in the calling thread.
  virtual void fetch(std::span<const ChunkRef* const> wanted,
                     const std::function<void(std::size_t, Result<std::string>&)>& got) = 0;
};
}  // namespace sync

class Syncer {
 public:
  // Builds the HTTP client; trailing '/' of base_url are dropped.
  explicit Syncer(std::string base_url);
  ~Syncer();
  Syncer(Syncer&&) noexcept;
  Syncer& operator=(Syncer&&) noexcept;

  const std::string& base_url() const { return base_url_; }
  // Tests shorten the stall time-out; production keeps sync::STALL_TIMEOUT.
  void set_stall_timeout(std::chrono::seconds timeout);
  // Tests trust their own certificate authority (this file only); production keeps the
  // system's roots.
  void set_ca_file(std::filesystem::path file);
  std::string url(std::string_view path) const;
  // Whole body of base_url/path, three attempts with pauses.
  Result<std::string> get(std::string_view path);
  Result<Manifest> fetch_manifest(std::string_view channel);

  Plan plan(const Manifest& m, const std::filesystem::path& game_dir, const State& state) const;
  Result<void> apply_patch(const Manifest& m, const std::filesystem::path& game_dir, State& state,
                           const ProgressFn& progress);
  // Rebuilds one patch file, the missing chunks from the update server.
  Result<void> rebuild_file(const std::filesystem::path& game_dir, const PatchFile& file,
                            std::atomic<std::uint64_t>& counter, std::uint64_t total,
                            const ProgressFn& progress);
  // The same with the missing chunks from source.
  Result<void> rebuild_file(const std::filesystem::path& game_dir, const PatchFile& file,
                            std::atomic<std::uint64_t>& counter, std::uint64_t total,
                            const ProgressFn& progress, sync::ChunkSource& source);
  // Installs the client archive when needed; returns the client executable.
  Result<std::filesystem::path> ensure_cuo(const Manifest& m, const Layout& layout, State& state,
                                           const ProgressFn& progress);

  struct Http;  // libcurl handles, private to the sync module

 private:
  std::string base_url_;
  std::unique_ptr<Http> http_;
};

namespace sync {
// Where a patch file is assembled: map0LegacyMUL.uop -> map0LegacyMUL.uop.part,
// verdata -> verdata.tmp.part (also for an extension that is not UTF-8).
std::filesystem::path part_path(const std::filesystem::path& target);
// Refuses a manifest with a patch path that names no file below the game folder ("", "..",
// "./") or, within one patch list, a second path for a file already listed ("a//b" after "a/b"
// and, where the file system folds them, names that differ in letter case or normalisation):
// the message names the entry.
Result<void> check_paths(const Manifest& m);
// True when the file below game_dir has the manifest's SHA-256.
bool verify_file(const PatchFile& file, const std::filesystem::path& game_dir);
Result<void> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest);
// Removes every entry of dir that neither is keep nor leads to it; equal paths do nothing.
void clean_legacy_layout(const std::filesystem::path& dir, const std::filesystem::path& keep);
}  // namespace sync

}  // namespace varnok
