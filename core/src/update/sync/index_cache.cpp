// The chunk indexes of local copies, kept from the plan for the rebuild.
#include <sys/stat.h>

#include "varnok/base/platform.hpp"
#include "varnok/update/sync.hpp"

namespace varnok::sync {

// Holds chunk indexes by path, each tied to the device, inode, size and modification time of the
// file it describes, and gives one out only while all of these match. Planning peeks and keeps;
// the rebuild takes. The map is touched only under the mutex.
struct IndexCache::Known {
  dev_t dev;
  ino_t ino;
  off_t size;
  struct timespec mtime;
  chunk::Index index;
  bool same(const struct stat& st) const {
    const struct timespec now = platform::mtime_of(st);
    return st.st_dev == dev && st.st_ino == ino && st.st_size == size &&
           now.tv_sec == mtime.tv_sec && now.tv_nsec == mtime.tv_nsec;
  }
};

void IndexCache::keep(const fs::path& file, const struct stat& st, chunk::Index index) {
  std::lock_guard lock(mutex_);
  known_.insert_or_assign(file.native(),
                          std::make_shared<Known>(Known{st.st_dev, st.st_ino, st.st_size,
                                                        platform::mtime_of(st), std::move(index)}));
}

// The entry is removed even when the check fails. Checking the open descriptor, not the path, ties
// the index to the very file the caller reads.
std::optional<chunk::Index> IndexCache::take(const fs::path& file, int fd) {
  std::lock_guard lock(mutex_);
  auto it = known_.find(file.native());
  if (it == known_.end()) return std::nullopt;
  std::shared_ptr<Known> known = std::move(it->second);
  known_.erase(it);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !known->same(st)) return std::nullopt;
  return std::move(known->index);
}

// Returns a copy and leaves the entry for a later take.
std::optional<chunk::Index> IndexCache::peek(const fs::path& file, const struct stat& st) {
  std::lock_guard lock(mutex_);
  auto it = known_.find(file.native());
  if (it == known_.end() || !it->second->same(st)) return std::nullopt;
  return it->second->index;
}

}  // namespace varnok::sync
