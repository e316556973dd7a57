/*
 * Gives tests a file system that can really run out of space. A refused mount does not throw but
 * leaves its reason in why_, so check mounted() first: without the mount, free_bytes and
 * fill_leaving act on the disk that holds the folder.
 */
#include "support/small_disk.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace varnok::test {

SmallDisk::SmallDisk(const std::filesystem::path& where, std::uint64_t bytes) : path_(where) {
  std::filesystem::create_directories(path_);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
  }
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH takes the mount out of the tree even while files on it are open; the kernel
  // releases it after the last use.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

std::uint64_t SmallDisk::free_bytes() const {
  struct statvfs st {};
  if (::statvfs(path_.c_str(), &st) != 0) throw std::runtime_error("statvfs failed");
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

void SmallDisk::fill_leaving(std::uint64_t left) const {
  const auto filler = path_ / ".filler";
  // O_APPEND lets a second call extend the filler instead of rewriting pages it already holds.
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot make the filler file");
  const std::string block(4096, 'f');
  // Whole pages first, then single bytes: tmpfs counts pages, so what stays free is exact to
  // the page and the last write that fits ends the filling.
  while (free_bytes() > left) {
    // Measured anew for each write. With 12,288 bytes free and left = 4096, over is 8192, then
    // 4096, and two full blocks end the loop.
    const std::uint64_t over = free_bytes() - left;
    const std::size_t n = over >= block.size() ? block.size() : static_cast<std::size_t>(over);
    if (::write(fd, block.data(), n) <= 0) break;
  }
  ::close(fd);
}

}  // namespace varnok::test
