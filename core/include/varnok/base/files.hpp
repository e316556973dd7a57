#pragma once
// The small set of file helpers that the core shares: a descriptor owner, whole writes and
// reads, creating files and folders without following links, streaming SHA-256 of a file,
// flushing to the disk and the data-folder lock.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "varnok/base/error.hpp"

namespace varnok::files {

namespace fs = std::filesystem;

// Owns one file descriptor; -1 when empty.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now, reporting the error that a delayed write may surface here.
  Result<void> close();

 private:
  int fd_ = -1;
};

// "{path}: {system's description}": file-system errors name the file they concern.
Error path_error(const fs::path& path, int errnum);

Result<void> write_all(int fd, std::string_view data);
Result<void> pwrite_all(int fd, std::string_view data, std::uint64_t offset);
// Whole-length read at offset; false when the file ends before it.
Result<bool> read_at(int fd, char* out, std::size_t len, std::uint64_t offset);

// The whole content of a regular file (links followed).
Result<std::string> read_all(const fs::path& path);

// Opens a regular file for reading (links followed: reading is allowed through them);
// folders, devices and pipes count as unreadable (an empty Fd).
Fd open_regular(const fs::path& path);

// mkdir -p: like the standard recursive creation, an existing folder counts as success and
// anything else in the way is the error of the last mkdir; 0 or that error number.
int make_dirs(const fs::path& dir);
// Creates a folder with all missing parents (mode 0777 less the umask); an existing folder is fine.
Result<void> create_dirs(const fs::path& dir);

// Makes every folder from base down to dir real folders: missing ones are created (0777 less
// the umask), a link in the way is replaced by a folder, never followed. base itself and what
// lies above it are taken as they are. dir must be base or lie below it by name. Errors name
// the folder that could not be made (a file in the way is "{path}: File exists").
Result<void> ensure_dirs_below(const fs::path& base, const fs::path& dir);

// Creates path afresh for writing, never through a link: whatever non-folder stood there (a
// file, a link, a dangling link) is removed first, then the file is made with O_EXCL.
Result<Fd> create_fresh(const fs::path& path, mode_t mode = 0666);
// The same, giving 0 or the error number (for the stored files whose errors carry no name).
int create_fresh(const fs::path& path, mode_t mode, Fd& out);

// Creates path for writing with O_EXCL and holds an advisory lock on it until out is closed,
// for a temporary file with a fixed name that writers outside the data folder's lock share: a
// leftover nobody holds is replaced, one that another writer holds is waited for. 0 or the
// error number (EISDIR for a folder in the way).
int create_exclusive(const fs::path& path, mode_t mode, Fd& out);

// SHA-256 (lowercase hex) of everything from the descriptor's current position, or of a
// regular file, read in pieces; an error when it cannot be read.
Result<std::string> sha256_fd(int fd);
Result<std::string> sha256_file(const fs::path& path);

// Flushes the file's data to the disk.
Result<void> sync_fd(int fd, const fs::path& path);
// Flushes a folder's entries (a rename or creation in it) to the disk.
Result<void> sync_dir(const fs::path& dir);
// Flushes tmp, renames it over target and flushes their folder: after a power loss target is
// either its old or its new content, never empty.
Result<void> commit_rename(int tmp_fd, const fs::path& tmp, const fs::path& target);

// Holds an exclusive advisory lock on a lock file until destroyed.
class FolderLock {
 public:
  FolderLock() = default;
  explicit FolderLock(Fd fd) : fd_(std::move(fd)) {}
  bool held() const { return static_cast<bool>(fd_); }

 private:
  Fd fd_;
};

// Takes the lock on `lock_file` without waiting; false when another process holds it.
Result<std::pair<bool, FolderLock>> try_lock(const fs::path& lock_file);

}  // namespace varnok::files
