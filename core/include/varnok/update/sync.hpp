#pragma once
// The update pipeline: the update server's client, the index cache, the plan, the rebuild from
// chunks and the client archive install, and the Syncer that wires them.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "varnok/base/error.hpp"
#include "varnok/base/progress.hpp"
#include "varnok/http/engine.hpp"
#include "varnok/update/chunk.hpp"
#include "varnok/update/manifest.hpp"
#include "varnok/update/paths.hpp"
#include "varnok/update/state.hpp"

namespace varnok::sync {

struct Plan {
  std::vector<std::string> files;  // manifest paths to rebuild, in manifest order
  std::uint64_t chunks = 0;        // distinct chunks to download
  std::uint64_t bytes = 0;         // bytes to download
  std::uint64_t reused = 0;        // bytes taken from the local copies
};

// An attempt that receives less than STALL_RATE bytes a second for this long has failed and
// goes through the retry schedule like any other (connection set-up has its own time-out).
inline constexpr std::chrono::seconds STALL_TIMEOUT{20};
inline constexpr long STALL_RATE = 64;
// The most a body of Client::get may hold; a longer one (or a longer announced length) fails
// the request at once, without further attempts.
inline constexpr std::uint64_t MAX_MANIFEST_BODY = std::uint64_t{256} << 20;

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

// The update server: its base address, the manifest, and the chunk objects and the client
// archive below it, all through one HTTP engine (user agent "VarnokLauncher/<version>").
class Client {
 public:
  // Trailing '/' of base_url are dropped.
  explicit Client(std::string base_url);
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  const std::string& base_url() const { return base_url_; }
  // Tests shorten the stall time-out; production keeps STALL_TIMEOUT.
  void set_stall_timeout(std::chrono::seconds timeout) { stall_timeout_ = timeout; }
  // Tests trust their own certificate authority (this file only); production keeps the
  // system's roots.
  void set_ca_file(std::filesystem::path file) { ca_file_ = std::move(file); }
  std::string url(std::string_view path) const;
  // Whole body of base_url/path, at most MAX_MANIFEST_BODY: three attempts with pauses of 400,
  // 800 and 1600 ms after each failed one, 403 and 429 refused at once.
  Result<std::string> get(std::string_view path);
  Result<Manifest> fetch_manifest(std::string_view channel);

  // A request for url with this server's settings and no cap on its body; with `retry` the
  // schedule of get, without it one attempt.
  http::Request request(std::string url, bool retry) const;
  // The message of a failed request made by request().
  Error error_of(const http::Request& request, http::Response& response) const;
  http::Engine& engine() { return *engine_; }

 private:
  std::string base_url_;
  std::chrono::seconds stall_timeout_ = STALL_TIMEOUT;
  std::filesystem::path ca_file_;
  std::unique_ptr<http::Engine> engine_;
};

// The update server's chunk objects, at most six downloads in flight on the client's engine.
class HttpChunkSource final : public ChunkSource {
 public:
  explicit HttpChunkSource(Client& client) : client_(client) {}
  void fetch(std::span<const ChunkRef* const> wanted,
             const std::function<void(std::size_t, Result<std::string>&)>& got) override;

 private:
  static constexpr std::size_t PARALLEL = 6;
  Client& client_;
};

// The plan's index of a local copy, kept for the rebuild of the same file so that it is read
// and hashed once. Given back only while the file is the one indexed (same device, inode,
// size and modification time).
class IndexCache {
 public:
  void keep(const std::filesystem::path& file, const struct stat& st, chunk::Index index);
  // The kept index when fd is still the file indexed; it is forgotten either way.
  std::optional<chunk::Index> take(const std::filesystem::path& file, int fd);
  // A copy of the kept index while the file is still the one indexed (st: its metadata now).
  std::optional<chunk::Index> peek(const std::filesystem::path& file, const struct stat& st);

 private:
  struct Known;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Known>> known_;
};

// The downloaded bytes of one update against their total, for its progress reports.
struct ByteMeter {
  std::atomic<std::uint64_t> done{0};
  std::uint64_t total = 1;
};

// The files of m below game_dir that are not up to date and the chunks their local copies
// lack. Indexes of local copies are kept in cache (when given) for the rebuild.
Plan plan(const Manifest& m, const std::filesystem::path& game_dir, const State& state,
          IndexCache* cache);
// Rebuilds one patch file into its part file and renames it over the old copy: the old copy's
// chunks are copied, the missing ones taken from source; the download reports go to progress
// with the meter's count.
Result<void> rebuild_file(const std::filesystem::path& game_dir, const PatchFile& file,
                          ChunkSource& source, IndexCache* cache, ByteMeter& meter,
                          const ProgressFn& progress);
// Rebuilds every file of the plan in turn, recording each in state.files.
Result<void> apply_patch(const Manifest& m, const std::filesystem::path& game_dir, State& state,
                         ChunkSource& source, IndexCache* cache, const ProgressFn& progress);
// Installs the client archive when needed; returns the client executable.
Result<std::filesystem::path> ensure_cuo(Client& client, const Manifest& m, const Layout& layout,
                                         State& state, const ProgressFn& progress);

// The update pipeline's wiring: the update server's client, the index cache shared by the plan
// and the rebuild, and the steps on them.
class Syncer {
 public:
  // Trailing '/' of base_url are dropped.
  explicit Syncer(std::string base_url);
  ~Syncer();
  Syncer(Syncer&&) noexcept;
  Syncer& operator=(Syncer&&) noexcept;

  const std::string& base_url() const { return client_.base_url(); }
  void set_stall_timeout(std::chrono::seconds timeout) { client_.set_stall_timeout(timeout); }
  void set_ca_file(std::filesystem::path file) { client_.set_ca_file(std::move(file)); }
  std::string url(std::string_view path) const { return client_.url(path); }
  Result<std::string> get(std::string_view path) { return client_.get(path); }
  Result<Manifest> fetch_manifest(std::string_view channel) {
    return client_.fetch_manifest(channel);
  }

  Plan plan(const Manifest& m, const std::filesystem::path& game_dir, const State& state) const;
  Result<void> apply_patch(const Manifest& m, const std::filesystem::path& game_dir, State& state,
                           const ProgressFn& progress);
  Result<std::filesystem::path> ensure_cuo(const Manifest& m, const Layout& layout, State& state,
                                           const ProgressFn& progress);

  sync::Client& client() { return client_; }
  sync::IndexCache& index_cache() const { return *cache_; }

 private:
  sync::Client client_;
  std::unique_ptr<sync::IndexCache> cache_;
};

// Where a patch file is assembled: map0LegacyMUL.uop -> map0LegacyMUL.uop.part,
// verdata -> verdata.tmp.part (also for an extension that is not UTF-8).
std::filesystem::path part_path(const std::filesystem::path& target);
// Refuses a manifest with a patch path that names no file below the game folder ("", "..",
// "./") or, within one patch list, a second path for a file already listed ("a//b" after "a/b"
// and, where the file system folds them, names that differ in letter case or normalisation):
// the message names the entry; then as check_nesting. Update and repair call it before they
// download or write anything.
Result<void> check_paths(const Manifest& m);
// Refuses a manifest with a path that, within one patch list, is also the folder of another
// listed path ("maps" beside "maps/x.mul", paths compared as check_paths compares them): no
// folder can hold both. The message names both entries.
Result<void> check_nesting(const Manifest& m);
// True when the file below game_dir has the manifest's SHA-256.
bool verify_file(const PatchFile& file, const std::filesystem::path& game_dir);
Result<void> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest);
// Removes every entry of dir that neither is keep nor leads to it; equal paths do nothing.
void clean_legacy_layout(const std::filesystem::path& dir, const std::filesystem::path& keep);

}  // namespace varnok::sync
