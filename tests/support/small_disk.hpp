#pragma once
// A small file system of its own (tmpfs with a size) mounted on a fresh folder, for tests of a
// full disk; unmounted when destroyed. Mounting needs the right to mount: where it is refused,
// mounted() is false and why() says why.
#include <cstdint>
#include <filesystem>
#include <string>

namespace varnok::test {

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& where, std::uint64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return path_; }
  // Bytes that can still be written.
  std::uint64_t free_bytes() const;
  // Writes a filler file so that exactly `left` bytes stay free (0: the disk is full).
  void fill_leaving(std::uint64_t left) const;

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace varnok::test
