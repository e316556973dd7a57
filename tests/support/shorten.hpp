#pragma once
// Shortens a file from inside the chunk index's reads, as another program would while the
// launcher reads it: once, right after the first read that `when` picks.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>

#include "varnok/update/chunk.hpp"

namespace varnok::test {

class ShortenWhileRead {
 public:
  // when(offset, bytes read): true for the read after which the file is cut to `to` bytes.
  using When = std::function<bool(std::uint64_t offset, std::size_t got)>;

  ShortenWhileRead(std::filesystem::path path, std::uint64_t to, When when)
      : path_(std::move(path)), to_(to), when_(std::move(when)) {
    chunk::set_read_hook([this](int, std::uint64_t offset, std::size_t got) {
      std::lock_guard lock(mutex_);
      if (done_ || !when_(offset, got)) return;
      done_ = true;
      got_ = got;
      ok_ = ::truncate(path_.c_str(), static_cast<off_t>(to_)) == 0;
    });
  }
  ~ShortenWhileRead() { chunk::set_read_hook({}); }
  ShortenWhileRead(const ShortenWhileRead&) = delete;
  ShortenWhileRead& operator=(const ShortenWhileRead&) = delete;

  // Whether the file was cut (and cut without error).
  bool done() {
    std::lock_guard lock(mutex_);
    return done_ && ok_;
  }
  // The bytes of the read after which it was cut.
  std::size_t got() {
    std::lock_guard lock(mutex_);
    return got_;
  }

 private:
  std::filesystem::path path_;
  std::uint64_t to_;
  When when_;
  std::mutex mutex_;
  bool done_ = false, ok_ = false;
  std::size_t got_ = 0;
};

}  // namespace varnok::test
