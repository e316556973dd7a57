// File helpers shared by the core: descriptors, whole writes, no-follow creation, digests,
// flushing and the folder lock.
#include "varnok/base/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "varnok/base/digest.hpp"
#include "varnok/base/platform.hpp"

namespace varnok::files {

namespace {

constexpr std::size_t READ_PIECE = 1 << 20;

}  // namespace

// Closes the descriptor held so far. Without the self check, a self-move would close the
// descriptor and then keep its stale number.
Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> Fd::close() {
  // Ownership ends before the call, so the destructor cannot close the number again, even after an
  // error. EINTR is not retried: the number may already belong to another file.
  const int f = std::exchange(fd_, -1);
  if (f >= 0 && ::close(f) != 0 && errno != EINTR) return fail(sys_error(errno));
  return {};
}

Error path_error(const fs::path& path, int errnum) {
  return Error(path.string() + ": " + sys_message(errnum), errnum);
}

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error(errno));
    }
    // write(2) may take fewer bytes than offered, so the loop goes on with the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Leaves the descriptor's own file position alone; the offset moves on by what each call took.
Result<void> pwrite_all(int fd, std::string_view data, std::uint64_t offset) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<bool> read_at(int fd, char* out, std::size_t len, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = ::pread(fd, out + got, len - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error(errno));
    }
    // The file ended before len bytes: false, not an error, with out filled only in part.
    if (n == 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

Fd open_regular(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting for a FIFO's writer. The type is then checked on the
  // open descriptor, so a change of the path in between cannot matter.
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (f && (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode))) return Fd();
  return f;
}

Result<std::string> read_all(const fs::path& path) {
  Fd f = open_regular(path);
  if (!f) return fail(path_error(path, errno ? errno : EINVAL));
  std::string out;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(f.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(path_error(path, errno));
    if (n == 0) return out;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
}

// Returns 0 or an errno value. Parents are made only after ENOENT: for a/b/c with only a present,
// the first mkdir fails, the recursive call makes a/b, and the second mkdir makes c.
int make_dirs(const fs::path& dir) {
  if (dir.empty()) return 0;
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  int err = errno;
  if (err == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
    if (int perr = make_dirs(dir.parent_path()); perr != 0) return perr;
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    err = errno;
  }
  struct stat st;
  // A folder that was there before, or that another process made meanwhile, counts as success.
  // stat follows links, so a link to a folder passes too.
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return err;
}

Result<void> create_dirs(const fs::path& dir) {
  if (int err = make_dirs(dir); err != 0) return fail(sys_error(err));
  return {};
}

// base itself may be reached through links, but each folder below it is opened relative to its
// parent's descriptor, so no link below base is followed.
Result<void> ensure_dirs_below(const fs::path& base, const fs::path& dir) {
  if (int err = make_dirs(base); err != 0) return fail(path_error(base, err));
  const fs::path rel = dir.lexically_relative(base);
  if (rel.empty() || rel == ".") return {};
  Fd at(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at) return fail(path_error(base, errno));
  fs::path here = base;
  for (const fs::path& part : rel) {
    if (part.empty() || part == ".") continue;
    here /= part;
    // A ".." part would lead out of base.
    if (part == "..") return fail(path_error(here, EINVAL));
    const char* name = part.c_str();
    struct stat st {};
    if (::fstatat(at.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) {
        // A link where a folder belongs is replaced, never followed.
        if (::unlinkat(at.get(), name, 0) != 0) return fail(path_error(here, errno));
        if (::mkdirat(at.get(), name, 0777) != 0) return fail(path_error(here, errno));
      } else if (!S_ISDIR(st.st_mode)) {
        return fail(path_error(here, EEXIST));
      }
    } else if (errno != ENOENT) {
      return fail(path_error(here, errno));
    } else if (::mkdirat(at.get(), name, 0777) != 0 && errno != EEXIST) {
      return fail(path_error(here, errno));
    }
    // O_NOFOLLOW makes this fail if a link took the folder's place after the check.
    Fd next(::openat(at.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return fail(path_error(here, errno));
    at = std::move(next);
  }
  return {};
}

int create_fresh(const fs::path& path, mode_t mode, Fd& out) {
  struct stat st {};
  // lstat sees a link itself, so the unlink below removes the link and leaves its target
  // untouched.
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
  }
  // O_EXCL refuses a name that reappeared after the unlink, so the file handed out is new and
  // empty.
  out = Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  return out ? 0 : errno;
}

// On success the file is open and locked. A second caller for the same path waits for that lock
// and then starts over, because the path may by then name nothing or another file.
int create_exclusive(const fs::path& path, mode_t mode, Fd& out) {
  for (;;) {
    Fd f(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (f) {
      // Nobody else can have it yet: it was made just now.
      ::flock(f.get(), LOCK_EX);
      out = std::move(f);
      return 0;
    }
    if (errno != EEXIST) return errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;  // gone meanwhile: try again
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (S_ISREG(st.st_mode)) {
      Fd other(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (other && ::flock(other.get(), LOCK_EX | LOCK_NB) != 0) {
        // Another writer is at it; it renames the file away when done.
        ::flock(other.get(), LOCK_EX);
        continue;
      }
    }
    // A leftover of a writer that stopped, or a link: removed, never followed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
  }
}

Result<Fd> create_fresh(const fs::path& path, mode_t mode) {
  Fd f;
  if (int err = create_fresh(path, mode, f); err != 0) return fail(path_error(path, err));
  return f;
}

// Hashes from the descriptor's current position and leaves it at the end of the file.
Result<std::string> sha256_fd(int fd) {
  digest::Sha256Stream digest;
  std::vector<char> buf(READ_PIECE);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(sys_error(errno));
    if (n == 0) break;
    digest.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  return digest.finish();
}

Result<std::string> sha256_file(const fs::path& path) {
  Fd f = open_regular(path);
  if (!f) return fail(path_error(path, errno ? errno : EINVAL));
  auto got = sha256_fd(f.get());
  // sha256_fd knows no path, so its error is rebuilt here from the errno value to name the file.
  if (!got) return fail(path_error(path, got.error().errnum()));
  return got;
}

Result<void> sync_fd(int fd, const fs::path& path) {
  if (int err = platform::flush_data(fd); err != 0) return fail(path_error(path, err));
  return {};
}

Result<void> sync_dir(const fs::path& dir) {
  // The parent path of a bare file name is empty and stands for the current folder.
  const fs::path d = dir.empty() ? fs::path(".") : dir;
  Fd f(::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!f) return fail(path_error(d, errno));
  // Some file systems cannot flush a folder; its entries are then as safe as they get.
  if (::fsync(f.get()) != 0 && errno != EINVAL && errno != EROFS) return fail(path_error(d, errno));
  return {};
}

// The order matters: the data is flushed before the rename, so that after a crash target does not
// name unwritten contents, and the folder is flushed last so that the rename itself lasts. Both
// paths must be on one file system, or rename fails.
Result<void> commit_rename(int tmp_fd, const fs::path& tmp, const fs::path& target) {
  if (auto r = sync_fd(tmp_fd, tmp); !r) return r;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(path_error(target, errno));
  return sync_dir(target.parent_path());
}

Result<std::pair<bool, FolderLock>> try_lock(const fs::path& lock_file) {
  Fd f(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!f) return fail(path_error(lock_file, errno));
  for (;;) {
    if (::flock(f.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    // Another holder is not an error: the result is false with an empty lock.
    if (errno == EWOULDBLOCK) return std::pair{false, FolderLock()};
    return fail(path_error(lock_file, errno));
  }
  // flock belongs to the open file, so the lock lasts while the descriptor moved in here stays
  // open. The lock file itself is not removed.
  return std::pair{true, FolderLock(std::move(f))};
}

}  // namespace varnok::files
