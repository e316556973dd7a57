// Linux versions of the calls in platform.hpp.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/sockios.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "varnok/base/platform.hpp"

namespace varnok::platform {

// Copies at most 1 GiB (1 << 30) a call, so a len of 3 GiB takes at least three. The kernel may
// copy less still, so a caller loops until 0, the end of the input.
ssize_t copy_range(int in, off_t* in_off, int out, off_t* out_off, std::uint64_t len) {
  const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(len, 1 << 30));
  return ::copy_file_range(in, in_off, out, out_off, piece, 0);
}

bool copy_range_unsupported(int err) {
  return err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP || err == EBADF;
}

// The ioctl goes to the target and takes the source as its argument. The error number is the
// return value here, while copy_range leaves it in errno.
int clone_whole(int in, int out) {
  return ::ioctl(out, FICLONE, in) == 0 ? 0 : errno;
}

// An O_PATH descriptor cannot read or list the folder; it only anchors relative look-ups such as
// the fstatat calls of TargetDir.
int open_for_lookups(const char* dir) {
  return ::open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int close_from_on_spawn(void* spawn_file_actions, int from) {
  return ::posix_spawn_file_actions_addclosefrom_np(
      static_cast<posix_spawn_file_actions_t*>(spawn_file_actions), from);
}

int reserve(int fd, std::uint64_t size) {
  if (size == 0) return 0;
  const int err = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  if (err == 0) return 0;
  // posix_fallocate returns its error instead of setting errno. Where the file system cannot
  // preallocate, ftruncate sets only the length, so later writes can still run out of space; a
  // full disk (ENOSPC) goes straight to the caller.
  if (err != EOPNOTSUPP && err != EINVAL) return err;
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

void start_writeback(int fd, std::uint64_t offset, std::uint64_t len) {
  ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(len), SYNC_FILE_RANGE_WRITE);
}

void advise_sequential(int fd) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

int flush_data(int fd) {
  return ::fdatasync(fd) == 0 ? 0 : errno;
}

std::string error_text(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* s = strerror_r(errnum, buf, sizeof buf);
  return s;
}

std::string path_key(std::string_view rel) {
  return std::string(rel);
}

struct timespec mtime_of(const struct stat& st) {
  return st.st_mtim;
}

int open_socket(int domain, int type) {
  return ::socket(domain, type | SOCK_CLOEXEC, 0);
}

int accept_connection(int listener, sockaddr_storage& peer) {
  socklen_t len = sizeof peer;
  return ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
}

ssize_t send_some(int fd, const char* data, std::size_t len) {
  return ::send(fd, data, len, MSG_NOSIGNAL);
}

ssize_t send_file(int sock, int file, std::uint64_t& offset, std::size_t len) {
  // With an offset of its own, sendfile leaves the file's read position alone. On failure `offset`
  // is unchanged, so the caller can retry from the same place.
  off_t at = static_cast<off_t>(offset);
  const ssize_t n = ::sendfile(sock, file, &at, len);
  if (n >= 0) offset = static_cast<std::uint64_t>(at);
  return n;
}

bool send_file_unsupported(int err) {
  // A file system that cannot splice its files.
  return err == EINVAL || err == ENOSYS;
}

unsigned usable_cpus() {
  // The set grows until it holds every processor number the kernel knows of.
  for (int n = 1024; n <= (1 << 16); n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(n);
    const int got = ::sched_getaffinity(0, size, set) == 0 ? CPU_COUNT_S(size, set) : -1;
    // Saved before CPU_FREE, which could change errno. EINVAL means the set was too small, so 1024
    // is followed by 2048, up to 65536.
    const int err = errno;
    CPU_FREE(set);
    if (got > 0) return static_cast<unsigned>(got);
    if (got < 0 && err == EINVAL) continue;
    break;
  }
  // hardware_concurrency may return 0 when the number is unknown; callers get at least 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

long unsent_bytes(int sock) {
  int n = 0;
  if (::ioctl(sock, SIOCOUTQ, &n) != 0) return -1;
  return n;
}

std::uint64_t open_file_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<std::uint64_t>(lim.rlim_cur);
}

}  // namespace varnok::platform
