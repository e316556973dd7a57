// Rebuilding patch files from the chunks of their old local copy and downloaded chunks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "varnok/base/digest.hpp"
#include "varnok/base/files.hpp"
#include "varnok/base/platform.hpp"
#include "varnok/base/text.hpp"
#include "varnok/update/chunk.hpp"
#include "varnok/update/sync.hpp"

namespace varnok {

namespace {

constexpr std::size_t PIECE = 1 << 20;
constexpr std::uint64_t WRITEBACK_STEP = 32 << 20;

using files::Fd;

// Where each chunk of the new file goes, and which of them are written so far. The placer of
// the local chunks and the downloads mark what they wrote; the hasher walks the file in order
// and hashes each chunk as soon as everything before it is hashed and it is written.
class Assembly {
 public:
  explicit Assembly(std::size_t n) : written_(n, 0) {}

  void mark(std::size_t i) {
    {
      std::lock_guard lock(mutex_);
      written_[i] = 1;
    }
    changed_.notify_all();
  }
  void abort() {
    {
      std::lock_guard lock(mutex_);
      aborted_ = true;
    }
    changed_.notify_all();
  }
  // Waits until chunk i is written; false when the assembly was given up.
  bool wait(std::size_t i) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return aborted_ || written_[i] != 0; });
    return !aborted_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<char> written_;
  bool aborted_ = false;
};

// The way to the disk of the part file's final bytes, started step by step on a thread of its
// own: starting it may wait for the disk, and the hasher that says what is final is the
// rebuild's slowest stage. What is left when it stops is the final flush's.
class Writeback {
 public:
  explicit Writeback(int fd) : fd_(fd) {}

  // Everything before end is final.
  void advance(std::uint64_t end) {
    {
      std::lock_guard lock(mutex_);
      ready_ = end;
    }
    changed_.notify_one();
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_one();
  }
  // The thread's body: until stopped, starts the write-back of each range made final.
  void run() {
    std::uint64_t started = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopped_ || ready_ > started; });
      if (stopped_) return;
      const std::uint64_t end = ready_;
      lock.unlock();
      platform::start_writeback(fd_, started, end - started);
      started = end;
      lock.lock();
    }
  }

 private:
  const int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t ready_ = 0;
  bool stopped_ = false;
};

// Copies len bytes of in at from to out at to, in the kernel where the file systems allow
// (sharing the blocks where they can), else through buf. False when in ends first: another
// program has shortened it since it was indexed.
Result<bool> copy_range(int in, std::uint64_t from, int out, std::uint64_t to, std::uint64_t len,
                        std::string& buf, bool& kernel_copy) {
  while (len > 0 && kernel_copy) {
    auto in_off = static_cast<off_t>(from), out_off = static_cast<off_t>(to);
    const ssize_t n = platform::copy_range(in, &in_off, out, &out_off, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) return false;
      if (!platform::copy_range_unsupported(errno)) return fail(sys_error(errno));
      kernel_copy = false;
      break;
    }
    from += static_cast<std::uint64_t>(n);
    to += static_cast<std::uint64_t>(n);
    len -= static_cast<std::uint64_t>(n);
  }
  while (len > 0) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(len, PIECE));
    if (buf.size() < piece) buf.resize(piece);
    auto got = files::read_at(in, buf.data(), piece, from);
    if (!got) return std::unexpected(std::move(got.error()));
    if (!*got) return false;
    if (auto r = files::pwrite_all(out, std::string_view(buf.data(), piece), to); !r)
      return std::unexpected(std::move(r.error()));
    from += piece;
    to += piece;
    len -= piece;
  }
  return true;
}

// Decodes a chunk body made of zstd frames one after another. Output past `limit` bytes cannot
// be the chunk, so decoding stops there instead of growing without bound.
Result<std::string> decode_chunk(std::string_view body, std::uint64_t limit, std::uint64_t hint) {
  auto opened = [](std::string cause) {
    return fail(Error(std::move(cause)).context("parça açılamadı"));
  };
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> d(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!d) return opened("zstd decoder cannot be created");
  // Zero frames is no zstd data (the zstd tool calls it an unexpected end of file).
  if (body.empty()) return opened("zstd input is empty");
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(hint, chunk::MAX_SIZE)));
  const std::size_t step = ZSTD_DStreamOutSize();
  ZSTD_inBuffer in{body.data(), body.size(), 0};
  std::size_t pending = 0;  // non-zero while a frame is unfinished
  while (in.pos < in.size || pending != 0) {
    const std::size_t old = out.size();
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(step, limit + 1 - old));
    out.resize(old + room);
    ZSTD_outBuffer o{out.data() + old, room, 0};
    pending = ZSTD_decompressStream(d.get(), &o, &in);
    out.resize(old + o.pos);
    if (ZSTD_isError(pending)) return opened(ZSTD_getErrorName(pending));
    if (out.size() > limit)
      return opened("decoded size passes the limit of " + std::to_string(limit) + " bytes");
    // All input read, output not full, frame unfinished: the body was cut inside a frame.
    if (pending != 0 && in.pos == in.size && o.pos < room)
      return opened("zstd input ends inside a frame");
  }
  if (out.capacity() - out.size() > out.size() / 8) out.shrink_to_fit();
  return out;
}

// The chunks of the new file: where each goes, and the missing ones in first-occurrence order,
// each hash once, with every place it goes. A local chunk of another length than the
// manifest's cannot take its place and is dropped from local.
struct Placement {
  std::vector<std::uint64_t> at;  // offsets, and the file's size last
  std::vector<const ChunkRef*> missing;
  std::unordered_map<std::string_view, std::vector<std::size_t>> places;
};

Placement place_chunks(const PatchFile& file, chunk::Index& local) {
  Placement p;
  const std::size_t n = file.chunks.size();
  p.at.assign(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) p.at[i + 1] = p.at[i] + file.chunks[i].n;
  for (std::size_t i = 0; i < n; ++i) {
    const ChunkRef& c = file.chunks[i];
    if (auto it = local.find(c.h); it != local.end()) {
      if (it->second.length == c.n) continue;
      local.erase(it);
    }
    auto& where = p.places[c.h];
    if (where.empty()) p.missing.push_back(&c);
    where.push_back(i);
  }
  return p;
}

// What the stages of one rebuild share: the old copy, the part file, the placement, and the
// assembly that tells the hasher what is written.
struct Rebuild {
  const PatchFile& file;
  const fs::path& part;
  const Fd& old;
  const Fd& out;
  const chunk::Index& local;
  const Placement& p;
  Assembly assembly;
  Writeback writeback;
  std::mutex error_mutex;
  std::optional<Error> place_error, hash_error, take_error;
  digest::Sha256Stream digest;

  Rebuild(const PatchFile& f, const fs::path& part_file, const Fd& old_copy, const Fd& part_fd,
          const chunk::Index& local_index, const Placement& placement)
      : file(f),
        part(part_file),
        old(old_copy),
        out(part_fd),
        local(local_index),
        p(placement),
        assembly(f.chunks.size()),
        writeback(part_fd.get()) {}

  // Local chunks, in runs that are contiguous in both files.
  void place_local() {
    const std::size_t n = file.chunks.size();
    std::string buf;
    bool kernel_copy = true;
    for (std::size_t i = 0; i < n;) {
      auto it = local.find(file.chunks[i].h);
      if (it == local.end()) {
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      std::uint64_t from = it->second.offset, len = it->second.length;
      while (j < n) {
        auto next = local.find(file.chunks[j].h);
        if (next == local.end() || next->second.offset != from + len) break;
        len += next->second.length;
        ++j;
      }
      if (auto r = copy_range(old.get(), from, out.get(), p.at[i], len, buf, kernel_copy);
          !r || !*r) {
        std::lock_guard lock(error_mutex);
        place_error = r ? Error(file.path + " okunurken kısaldı")
                        : Error(part.string() + ": " + r.error().message());
        assembly.abort();
        return;
      }
      for (std::size_t k = i; k < j; ++k) assembly.mark(k);
      i = j;
    }
  }

  // The whole file hashed once, in order, while the rest is still being written.
  void hash_in_order() {
    std::string buf(PIECE, '\0');
    std::uint64_t posted = 0;
    for (std::size_t i = 0; i < file.chunks.size(); ++i) {
      if (!assembly.wait(i)) return;
      for (std::uint64_t off = p.at[i]; off < p.at[i + 1];) {
        const auto len =
            static_cast<std::size_t>(std::min<std::uint64_t>(p.at[i + 1] - off, PIECE));
        auto got = files::read_at(out.get(), buf.data(), len, off);
        if (!got || !*got) {
          std::lock_guard lock(error_mutex);
          hash_error = files::path_error(part, got ? EIO : got.error().errnum());
          assembly.abort();
          return;
        }
        digest.update(std::string_view(buf.data(), len));
        off += len;
        // What is hashed is final: its way to the disk starts now, so the flush before the
        // rename has little left to do.
        if (off - posted >= WRITEBACK_STEP) {
          writeback.advance(off);
          posted = off;
        }
      }
    }
  }

  // The missing chunks from source, each decoded, checked and written to all its places.
  void take_downloads(sync::ChunkSource& source, sync::ByteMeter& meter,
                      const ProgressFn& progress) {
    source.fetch(p.missing, [&](std::size_t k, Result<std::string>& object) {
      const ChunkRef& ref = *p.missing[k];
      auto failed = [&](Error e) {
        if (!take_error) take_error = std::move(e);
        assembly.abort();
      };
      if (!object) return failed(std::move(object.error()));
      const std::uint64_t received = object->size();
      auto bytes = decode_chunk(*object, std::max<std::uint64_t>(ref.n, chunk::MAX_SIZE), ref.n);
      std::string().swap(*object);
      if (!bytes) return failed(std::move(bytes.error()));
      if (auto h = chunk::sha256(*bytes); h != ref.h)
        return failed(Error("parça bozuk indi: " + ref.h + " (gelen " + h + ")"));
      if (!take_error) {
        for (std::size_t i : p.places.at(ref.h)) {
          // A chunk longer or shorter than the manifest says cannot be placed.
          if (bytes->size() != file.chunks[i].n) {
            failed(Error("parça boyu tutmuyor: " + ref.h + " (beklenen " +
                         std::to_string(file.chunks[i].n) + ", gelen " +
                         std::to_string(bytes->size()) + ")"));
            break;
          }
          if (auto r = files::pwrite_all(out.get(), *bytes, p.at[i]); !r) {
            failed(Error(part.string() + ": " + r.error().message()));
            break;
          }
          assembly.mark(i);
        }
      }
      const std::uint64_t now = meter.done.fetch_add(received) + received;
      report(progress, Progress{"patch", file.path, std::min(now, meter.total), meter.total});
    });
  }
};

// The part file checked against the manifest, on disk, and renamed over target.
Result<void> commit(const PatchFile& file, std::string_view got, Fd& out, const fs::path& part,
                    const fs::path& target, bool& keep_part) {
  if (got != file.sha256)
    return fail(file.path + " birleştirmeden sonra hatalı (beklenen " + file.sha256 + ", çıkan " +
                std::string(got) + ")");
  if (auto r = files::sync_fd(out.get(), part); !r) return r;
  if (auto r = out.close(); !r) return fail(part.string() + ": " + r.error().message());
  // rename replaces the old file in one step; deleting it first would leave a moment with no
  // file at all, and no file at all when the rename then fails.
  if (::rename(part.c_str(), target.c_str()) != 0) {
    keep_part = true;
    return fail(files::path_error(target, errno));
  }
  keep_part = true;
  return files::sync_dir(target.parent_path());
}

}  // namespace

namespace sync {

fs::path part_path(const fs::path& target) {
  const std::string name = target.filename().string();
  const auto dot = name.rfind('.');
  std::string part;
  if (dot == std::string::npos || dot == 0)
    part = name + ".tmp.part";
  else if (valid_utf8(std::string_view(name).substr(dot + 1)))
    part = name + ".part";
  else
    part = name.substr(0, dot) + ".tmp.part";
  return target.parent_path() / part;
}

bool verify_file(const PatchFile& file, const fs::path& game_dir) {
  auto got = files::sha256_file(rel_join(game_dir, file.path));
  return got && *got == file.sha256;
}

Result<void> apply_patch(const Manifest& m, const fs::path& game_dir, State& state,
                         ChunkSource& source, IndexCache* cache, const ProgressFn& progress) {
  const Plan p = plan(m, game_dir, state, cache);
  if (p.files.empty()) {
    report(progress, Progress{"patch", "Dosyalar güncel", 1, 1});
    return {};
  }
  ByteMeter meter;
  meter.total = p.bytes == 0 ? 1 : p.bytes;
  for (const auto& path : p.files) {
    auto it = std::find_if(m.patch.begin(), m.patch.end(),
                           [&](const PatchFile& f) { return f.path == path; });
    if (it == m.patch.end()) continue;  // the plan lists only this manifest's paths
    if (auto r = rebuild_file(game_dir, *it, source, cache, meter, progress); !r) return r;
    state.files.insert_or_assign(it->path, it->sha256);
  }
  report(progress, Progress{"patch", std::to_string(p.files.size()) + " dosya güncellendi",
                            meter.total, meter.total});
  return {};
}

Result<void> rebuild_file(const fs::path& game_dir, const PatchFile& file, ChunkSource& source,
                          IndexCache* cache, ByteMeter& meter, const ProgressFn& progress) {
  const fs::path target = rel_join(game_dir, file.path);
  if (target == rel_join(game_dir, ""))
    return fail("Güncelleme bilgisinde geçersiz dosya yolu: \"" + file.path + "\"");

  // The old copy stays open: reused chunks are copied from it. Its index comes from the plan
  // when the plan read this very file, so it is read and hashed once.
  Fd old = files::open_regular(target);
  chunk::Index local;
  if (old) {
    if (auto known = cache ? cache->take(target, old.get()) : std::nullopt)
      local = std::move(*known);
    else if (auto idx = chunk::index_fd(old.get()))
      local = std::move(*idx);
  }
  const Placement placement = place_chunks(file, local);

  // The part file: made afresh, never through a link, with its whole size reserved so that a
  // full disk shows at once. Every chunk is written straight to its place in it.
  const fs::path part = part_path(target);
  if (auto r = files::ensure_dirs_below(game_dir, part.parent_path()); !r) return r;
  auto created = files::create_fresh(part);
  if (!created) return std::unexpected(std::move(created.error()));
  Fd out = std::move(*created);
  bool keep_part = false;  // a part file that failed only at its rename stays
  struct Remover {
    const fs::path& part;
    bool& keep;
    ~Remover() {
      if (!keep) ::unlink(part.c_str());
    }
  } remover{part, keep_part};
  if (int err = platform::reserve(out.get(), placement.at.back()); err != 0)
    return fail(files::path_error(part, err));

  // Local chunks are placed and the file hashed in two threads while the downloads come in.
  Rebuild rb(file, part, old, out, local, placement);
  // A third starts the write-back of what the hasher has passed.
  std::thread placer, hasher, writer;
  struct Joiner {
    Assembly& assembly;
    std::array<std::thread*, 3> threads;  // in the order they end
    bool done = false;
    void join() {
      if (done) return;
      done = true;
      for (std::thread* t : threads)
        if (t->joinable()) t->join();
    }
    ~Joiner() {
      assembly.abort();
      join();
    }
  } joiner{rb.assembly, {&placer, &hasher, &writer}};
  try {
    placer = std::thread([&] { rb.place_local(); });
    hasher = std::thread([&] {
      rb.hash_in_order();
      rb.writeback.stop();
    });
    writer = std::thread([&] { rb.writeback.run(); });
  } catch (const std::system_error& e) {
    return fail(std::string("Dosya birleştirme başlatılamadı: ") + e.what());
  }

  rb.take_downloads(source, meter, progress);
  // The downloads are all written (or given up, the assembly aborted); the hasher finishes.
  joiner.join();
  if (rb.take_error) return fail(std::move(*rb.take_error));
  if (rb.place_error) return fail(std::move(*rb.place_error));
  if (rb.hash_error) return fail(std::move(*rb.hash_error));
  return commit(file, rb.digest.finish(), out, part, target, keep_part);
}

}  // namespace sync

}  // namespace varnok
