// Rebuilding patch files from the chunks of their old local copy and downloaded chunks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "sync/digest.hpp"
#include "sync/http.hpp"
#include "varnok/chunk.hpp"
#include "varnok/files.hpp"
#include "varnok/text.hpp"

namespace varnok {

namespace {

constexpr std::size_t PARALLEL = 6;
constexpr std::size_t WRITE_BUFFER = 8192;
constexpr std::size_t READ_PIECE = 1 << 20;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now, reporting the error a delayed write may surface here.
  Result<void> close() {
    int f = fd;
    fd = -1;
    if (::close(f) != 0 && errno != EINTR) return fail(sys_error(errno));
    return {};
  }
};

// Opens a regular file for reading; folders, devices and pipes count as unreadable.
Fd open_regular(const fs::path& path) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (f.fd >= 0 && (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(f.fd);
    f.fd = -1;
  }
  return f;
}

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Whole-length read at offset; false at an early end of file.
Result<bool> read_at(int fd, char* out, std::size_t len, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < len) {
    ssize_t n = ::pread(fd, out + got, len - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error(errno));
    }
    if (n == 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes through an 8192-byte buffer and hashes everything written.
class HashingWriter {
 public:
  explicit HashingWriter(int fd) : fd_(fd) { buf_.reserve(WRITE_BUFFER); }

  Result<void> write(std::string_view data) {
    digest_.update(data);
    if (buf_.size() + data.size() > WRITE_BUFFER) {
      if (auto r = flush(); !r) return r;
    }
    if (data.size() >= WRITE_BUFFER) return write_all(fd_, data);
    buf_.append(data);
    return {};
  }
  Result<void> flush() {
    auto r = write_all(fd_, buf_);
    buf_.clear();
    return r;
  }
  std::string hex() { return digest_.finish(); }

 private:
  int fd_;
  std::string buf_;
  sync::Sha256Stream digest_;
};

// Copies span of the file to w by pieces through buf; false when the file ends before it.
Result<bool> copy_slice(int fd, chunk::Span span, HashingWriter& w, std::string& buf) {
  for (std::uint64_t done = 0; done < span.length;) {
    const auto len =
        static_cast<std::size_t>(std::min<std::uint64_t>(span.length - done, READ_PIECE));
    if (buf.size() < len) buf.resize(len);
    auto got = read_at(fd, buf.data(), len, span.offset + done);
    if (!got || !*got) return got;
    if (auto r = w.write(std::string_view(buf.data(), len)); !r) return std::unexpected(r.error());
    done += len;
  }
  return true;
}

// A file without a name in dir, gone when closed; -1 when the system cannot make one there.
int open_unnamed_temp(const fs::path& dir) {
#ifdef O_TMPFILE
  return ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
  std::string name = (dir / ".varnok-chunks-XXXXXX").string();
  int fd = ::mkstemp(name.data());
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
#endif
}

// The verified chunks of one file until it is assembled. They are parked in an unnamed
// temporary file in the game folder, so memory holds only the downloads in flight; where no
// such file can be made or written they stay in memory.
class FetchedChunks {
 public:
  explicit FetchedChunks(fs::path dir) : dir_(std::move(dir)) {}

  void put(std::string_view hash, std::string bytes) {
    if (!tried_) {
      tried_ = true;
      spill_.fd = open_unnamed_temp(dir_);
    }
    if (spill_.fd >= 0 && write_all(spill_.fd, bytes)) {
      on_disk_.emplace(hash, chunk::Span{end_, bytes.size()});
      end_ += bytes.size();
      return;
    }
    // A failed write may have left part of the bytes; they are never read, later chunks
    // start after them.
    if (spill_.fd >= 0) end_ = static_cast<std::uint64_t>(::lseek(spill_.fd, 0, SEEK_END));
    in_memory_.emplace(hash, std::move(bytes));
  }

  // Writes the chunk to w; false when it was not fetched.
  Result<bool> write_to(std::string_view hash, HashingWriter& w, std::string& buf) {
    if (auto it = on_disk_.find(hash); it != on_disk_.end())
      return copy_slice(spill_.fd, it->second, w, buf);
    if (auto it = in_memory_.find(hash); it != in_memory_.end()) {
      if (auto r = w.write(it->second); !r) return std::unexpected(r.error());
      return true;
    }
    return false;
  }

 private:
  fs::path dir_;
  bool tried_ = false;
  Fd spill_{-1};
  std::uint64_t end_ = 0;
  std::unordered_map<std::string_view, chunk::Span> on_disk_;
  std::unordered_map<std::string_view, std::string> in_memory_;
};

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
  Fd f = open_regular(rel_join(game_dir, file.path));
  if (f.fd < 0) return false;
  Sha256Stream digest;
  std::string buf(READ_PIECE, '\0');
  for (;;) {
    ssize_t n = ::read(f.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    digest.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  return digest.finish() == file.sha256;
}

}  // namespace sync

Result<void> Syncer::apply_patch(const Manifest& m, const fs::path& game_dir, State& state,
                                 const ProgressFn& progress) {
  const Plan p = plan(m, game_dir, state);
  if (p.files.empty()) {
    report(progress, Progress{"patch", "Dosyalar güncel", 1, 1});
    return {};
  }
  const std::uint64_t total = p.bytes == 0 ? 1 : p.bytes;
  std::atomic<std::uint64_t> counter{0};
  for (const auto& path : p.files) {
    auto it = std::find_if(m.patch.begin(), m.patch.end(),
                           [&](const PatchFile& f) { return f.path == path; });
    if (it == m.patch.end()) continue;  // the plan lists only this manifest's paths
    if (auto r = rebuild_file(game_dir, *it, counter, total, progress); !r) return r;
    state.files.insert_or_assign(it->path, it->sha256);
  }
  report(progress,
         Progress{"patch", std::to_string(p.files.size()) + " dosya güncellendi", total, total});
  return {};
}

Result<void> Syncer::rebuild_file(const fs::path& game_dir, const PatchFile& file,
                                  std::atomic<std::uint64_t>& counter, std::uint64_t total,
                                  const ProgressFn& progress) {
  const fs::path target = rel_join(game_dir, file.path);
  if (target == rel_join(game_dir, ""))
    return fail("Güncelleme bilgisinde geçersiz dosya yolu: \"" + file.path + "\"");

  // The old copy stays open: reused chunks are read back from it by slices at assembly.
  Fd old = open_regular(target);
  chunk::Index local;
  if (old.fd >= 0) {
    if (auto idx = chunk::index_file(target)) local = std::move(*idx);
  }

  // Missing list: first occurrence order, each hash once.
  std::vector<const ChunkRef*> missing;
  {
    std::unordered_set<std::string_view> kept;
    for (const auto& c : file.chunks)
      if (!local.contains(c.h) && kept.insert(c.h).second) missing.push_back(&c);
  }

  std::vector<sync::Transfer> transfers(missing.size());
  std::vector<sync::Transfer*> order;
  order.reserve(missing.size());
  for (std::size_t i = 0; i < missing.size(); ++i) {
    transfers[i].url = url(chunk::object_path(missing[i]->h));
    // No honest object of a chunk is much longer than the chunk's largest compressed form.
    transfers[i].max_body =
        ZSTD_compressBound(std::max<std::uint64_t>(missing[i]->n, chunk::MAX_SIZE)) + (1 << 20);
    order.push_back(&transfers[i]);
  }

  FetchedChunks fetched(game_dir);
  std::optional<Error> first_error;
  http_->run(order, PARALLEL, [&](sync::Transfer& t) {
    const ChunkRef& ref = *missing[static_cast<std::size_t>(&t - transfers.data())];
    auto failed = [&](Error e) {
      if (!first_error) first_error = std::move(e);
    };
    if (!t.outcome) return failed(std::move(t.outcome.error()));
    const std::uint64_t received = t.body.size();
    auto bytes = decode_chunk(t.body, std::max<std::uint64_t>(ref.n, chunk::MAX_SIZE), ref.n);
    std::string().swap(t.body);
    if (!bytes) return failed(std::move(bytes.error()));
    if (auto h = chunk::sha256(*bytes); h != ref.h)
      return failed(Error("parça bozuk indi: " + ref.h + " (gelen " + h + ")"));
    // After a failure nothing is assembled; the decoded bytes are not kept.
    if (!first_error) fetched.put(ref.h, std::move(*bytes));
    const std::uint64_t now = counter.fetch_add(received) + received;
    report(progress, Progress{"patch", file.path, std::min(now, total), total});
  });
  if (first_error) return fail(std::move(*first_error));

  const fs::path part = sync::part_path(target);
  // Folders and the part file are made afresh, never through a link.
  if (auto r = files::ensure_dirs_below(game_dir, part.parent_path()); !r) return r;
  auto created = files::create_fresh(part);
  if (!created) return std::unexpected(std::move(created.error()));
  Fd out(created->release());
  HashingWriter w(out.fd);
  std::string buf;
  for (const auto& c : file.chunks) {
    Result<bool> wrote = false;
    if (auto it = local.find(c.h); it != local.end())
      wrote = copy_slice(old.fd, it->second, w, buf);  // false: the old copy shrank meanwhile
    else
      wrote = fetched.write_to(c.h, w, buf);
    if (!wrote) return std::unexpected(std::move(wrote.error()));
    if (!*wrote) return fail("parça eksik kaldı: " + c.h);
  }
  if (auto r = w.flush(); !r) return r;
  if (auto r = files::sync_fd(out.fd, part); !r) return r;
  if (auto r = out.close(); !r) return r;
  const std::string got = w.hex();
  if (got != file.sha256) {
    ::unlink(part.c_str());
    return fail(file.path + " birleştirmeden sonra hatalı (beklenen " + file.sha256 + ", çıkan " +
                got + ")");
  }
  // rename replaces the old file in one step; deleting it first would leave a moment with no
  // file at all, and no file at all when the rename then fails.
  if (::rename(part.c_str(), target.c_str()) != 0) return fail(sys_error(errno));
  return files::sync_dir(target.parent_path());
}

}  // namespace varnok
