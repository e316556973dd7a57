#include "varnok/client/profile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "varnok/base/files.hpp"
#include "varnok/base/platform.hpp"
#include "varnok/base/text.hpp"
#include "varnok/client/verify.hpp"
#include "varnok/update/paths.hpp"

namespace varnok::profile {

namespace fs = std::filesystem;

namespace {

struct Work {
  std::string rel;
  std::string src;
  std::uint64_t size;
  dev_t dev;
};

// Regular files below dir, any depth, links neither taken nor followed. One fstatat per
// file, relative to its folder, gives its type (when the listing lacks it), size and device.
// With `defer`, sub-folders are listed there (folder, prefix) instead of being entered.
void walk(const std::string& dir, const std::string& prefix, std::vector<Work>& out,
          const std::function<bool(const std::string&)>& keep,
          std::vector<std::pair<std::string, std::string>>* defer = nullptr) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const int fd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type != DT_DIR && type != DT_REG && type != DT_UNKNOWN) continue;
    std::string rel = prefix + lossy_utf8(name);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    struct stat st;
    bool known = false;
    if (type == DT_UNKNOWN || (type == DT_REG && keep(rel))) {
      known = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (type == DT_UNKNOWN) {
        if (!known) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        if (type == DT_REG && !keep(rel)) continue;
      }
    } else if (type == DT_REG) {
      continue;  // left out by the filters
    }
    std::string path = dir;
    if (!path.ends_with('/')) path += '/';
    path += name;
    if (type == DT_DIR && defer) {
      defer->emplace_back(std::move(path), rel + "/");
    } else if (type == DT_DIR) {
      walk(path, rel + "/", out, keep);
    } else if (type == DT_REG) {
      out.push_back(Work{std::move(rel), std::move(path),
                         known ? static_cast<std::uint64_t>(st.st_size) : 0,
                         known ? st.st_dev : 0});
    }
  }
  ::closedir(d);
}

// rel_join's result as text, by plain concatenation when rel has no part to drop.
std::string target_of(const fs::path& dst, const std::string& rel) {
  bool clean = !rel.empty() && rel.front() != '/' && rel.back() != '/';
  for (std::size_t i = 0; clean && i < rel.size();) {
    std::size_t j = rel.find('/', i);
    if (j == std::string::npos) j = rel.size();
    std::string_view part(rel.data() + i, j - i);
    clean = !part.empty() && part != "." && part != "..";
    i = j + 1;
  }
  if (!clean) return rel_join(dst, rel).native();
  std::string out = dst.native();
  if (!out.ends_with('/')) out += '/';
  return out + rel;
}

// Looks targets up relative to their folder, kept open while the sorted work list stays in it.
class TargetDir {
 public:
  ~TargetDir() { close(); }
  // fstatat (with flags) of target, whose folder part ends at `slash`.
  bool stat(const std::string& target, std::size_t slash, struct stat& st, int flags) {
    std::string_view parent(target.data(), slash);
    if (!open_ || parent != parent_) {
      close();
      parent_ = parent;
      fd_ = platform::open_for_lookups(parent_.c_str());
      open_ = true;
    }
    return fd_ >= 0 && ::fstatat(fd_, target.c_str() + slash + 1, &st, flags) == 0;
  }
  // The folder may have been made since it was opened.
  void forget_missing() {
    if (fd_ < 0) open_ = false;
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    open_ = false;
  }
  std::string parent_;
  int fd_ = -1;
  bool open_ = false;
};

// Metadata look-ups of thousands of files mostly wait in the kernel, so a few threads share
// them. Runs fn on up to `threads` threads, this one included (fewer when none can be made).
void on_threads(std::size_t threads, const std::function<void()>& fn) {
  std::vector<std::thread> pool;
  try {
    while (pool.size() + 1 < threads) pool.emplace_back(fn);
  } catch (const std::system_error&) {
    // The threads made so far and this one do the work.
  }
  fn();
  for (auto& t : pool) t.join();
}

std::size_t threads_for(std::size_t items) {
  if (items < 512) return 1;
  return std::clamp<std::size_t>(platform::usable_cpus(), 1, 8);
}

// fn(begin, end) over [0, n) in slices taken in turn by the threads.
void parallel_slices(std::size_t n, const std::function<void(std::size_t, std::size_t)>& fn) {
  constexpr std::size_t SLICE = 256;
  std::atomic<std::size_t> next{0};
  on_threads(threads_for(n), [&] {
    for (std::size_t b; (b = next.fetch_add(SLICE)) < n;) fn(b, std::min(n, b + SLICE));
  });
}

// The base folder's files: the top level here, the sub-folder trees shared by the threads.
std::vector<Work> walk_base(const std::string& src,
                            const std::function<bool(const std::string&)>& keep) {
  std::vector<Work> work;
  std::vector<std::pair<std::string, std::string>> subdirs;
  walk(src, "", work, keep, &subdirs);
  std::vector<std::vector<Work>> found(subdirs.size());
  std::atomic<std::size_t> next{0};
  on_threads(subdirs.size() > 1 ? threads_for(512) : 1, [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < subdirs.size();)
      walk(subdirs[i].first, subdirs[i].second, found[i], keep);
  });
  for (auto& f : found) std::move(f.begin(), f.end(), std::back_inserter(work));
  return work;
}

constexpr std::int64_t AHEAD_UNKNOWN = -2;
constexpr std::int64_t DANGLING = -3;  // a link that leads nowhere stands there

// The target's size following links; DANGLING for a link to nothing (which is replaced, never
// written through); -1 when nothing stands there.
std::int64_t target_size(const std::string& target, TargetDir& dir) {
  struct stat st;
  std::size_t slash = target.rfind('/');
  const bool top = slash == std::string::npos || slash == 0;
  if (top ? ::stat(target.c_str(), &st) == 0 : dir.stat(target, slash, st, 0))
    return static_cast<std::int64_t>(st.st_size);
  if (top ? ::lstat(target.c_str(), &st) == 0 : dir.stat(target, slash, st, AT_SYMLINK_NOFOLLOW))
    return DANGLING;
  return -1;
}

bool same_size(const fs::path& p, std::uint64_t size) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size;
}

using files::Fd;

// Contents and permission bits of src into dst (made afresh, never through a link).
Result<void> copy_contents(const fs::path& src, const fs::path& dst) {
  using files::path_error;
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(path_error(src, errno));
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return fail(path_error(src, errno));
  Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return fail(path_error(dst, errno));
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return fail(path_error(dst, errno));
  bool plain = false;
  while (!plain) {
    ssize_t n = platform::copy_range(in.get(), nullptr, out.get(), nullptr, std::uint64_t{1} << 30);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      // Most often the target's error (a full disk).
      if (!platform::copy_range_unsupported(errno)) return fail(path_error(dst, errno));
      plain = true;
    }
  }
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(path_error(src, errno));
    }
    if (auto r =
            files::write_all(out.get(), std::string_view(buf.data(), static_cast<std::size_t>(n)));
        !r)
      return fail(path_error(dst, r.error().errnum()));
  }
}

bool has_nul(const fs::path& p) {
  return p.native().find('\0') != std::string::npos;
}

}  // namespace

namespace {

// A copy-on-write clone onto a freshly created file (platform::clone_whole: the reflink ioctl
// here, clonefile on macOS). Returns 0 or the error number; a failed clone leaves no target.
int clone_errno(const fs::path& src, const fs::path& dst) {
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return errno;
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return errno;
  Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return errno;
  int err = platform::clone_whole(in.get(), out.get());
  if (err == 0 && ::fchmod(out.get(), st.st_mode & 07777) != 0) err = errno;
  if (err != 0) ::unlink(dst.c_str());
  return err;
}

// Errors that say the file systems cannot do it at all, rather than this one file.
bool unsupported(int err) {
  return err == EOPNOTSUPP || err == ENOTSUP || err == EXDEV || err == EINVAL || err == ENOTTY ||
         err == ENOSYS;
}

// What one clone_base run learnt, so that 5,000 files do not repeat failing calls.
struct LinkHints {
  std::unordered_set<dev_t> no_clone, no_link;  // by source device
  std::unordered_set<std::string> dirs;         // parent folders already made
};

// Makes dst from src. The folders from base down to dst's are made real folders (a link in
// the way is replaced); whatever stands at dst, a link included, is removed, never followed.
Result<LinkMethod> link_with(const fs::path& src, const fs::path& base, const fs::path& dst,
                             dev_t dev, bool may_exist, LinkHints& hints) {
  if (dst.has_parent_path()) {
    fs::path parent = dst.parent_path();
    if (!hints.dirs.contains(parent.native())) {
      if (auto r = files::ensure_dirs_below(base, parent); !r) return std::unexpected(r.error());
      hints.dirs.insert(parent.native());
    }
  }
  struct stat st;
  if (may_exist && ::lstat(dst.c_str(), &st) == 0 && ::unlink(dst.c_str()) != 0)
    return fail(files::path_error(dst, errno));
  if (has_nul(src) || has_nul(dst)) return fail("file name contained an unexpected NUL byte");
  if (!hints.no_clone.contains(dev)) {
    int err = clone_errno(src, dst);
    if (err == 0) return LinkMethod::Clone;
    if (unsupported(err)) hints.no_clone.insert(dev);
  }
  if (!hints.no_link.contains(dev)) {
    if (::link(src.c_str(), dst.c_str()) == 0) return LinkMethod::HardLink;
    // EPERM is left out: protected hard links refuse single files, not the file system.
    if (errno == EXDEV || errno == EOPNOTSUPP) hints.no_link.insert(dev);
  }
  if (auto r = copy_contents(src, dst); !r) return std::unexpected(r.error());
  return LinkMethod::Copy;
}

}  // namespace

Result<void> clone_file(const fs::path& src, const fs::path& dst) {
  if (int err = clone_errno(src, dst)) return fail(files::path_error(dst, err));
  return {};
}

Result<LinkMethod> link_file(const fs::path& src, const fs::path& dst) {
  LinkHints hints;
  return link_with(src, dst.parent_path(), dst, 0, true, hints);
}

Result<CloneReport> clone_base(const fs::path& src, const fs::path& dst, const Manifest& manifest,
                               const ProgressFn& progress) {
  std::unordered_set<std::string> present, superseded;
  for (const auto& pf : manifest.patch) {
    if (same_size(rel_join(dst, pf.path), pf.size)) present.insert(ascii_lower(pf.path));
    if (auto uop = uop_for(pf.path)) superseded.insert(*uop);
  }
  auto keep = [&](const std::string& rel) {
    if (is_noise(rel) || is_map1(rel)) return false;
    std::string key = ascii_lower(rel);
    return !present.contains(key) && !superseded.contains(key);
  };
  std::vector<Work> work = walk_base(src.native(), keep);
  std::sort(work.begin(), work.end(), [](const Work& a, const Work& b) {
    if (a.rel != b.rel) return a.rel < b.rel;
    if (a.src != b.src) return fs::path(a.src) < fs::path(b.src);
    return a.size < b.size;
  });

  // Targets and their sizes, looked up ahead in parallel. A target named by two entries is
  // looked up only when its turn comes, since the first may change it.
  const std::uint64_t n = work.size();
  std::vector<std::string> targets(n);
  std::vector<std::int64_t> ahead(n, AHEAD_UNKNOWN);
  parallel_slices(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) targets[i] = target_of(dst, work[i].rel);
  });
  std::unordered_map<std::string_view, int> uses;
  for (const auto& t : targets) ++uses[t];
  parallel_slices(n, [&](std::size_t begin, std::size_t end) {
    TargetDir dir;
    for (std::size_t i = begin; i < end; ++i)
      if (uses.find(targets[i])->second == 1) ahead[i] = target_size(targets[i], dir);
  });

  CloneReport rep;
  LinkHints hints;
  TargetDir dir;
  for (std::uint64_t i = 0; i < n; ++i) {
    const Work& w = work[i];
    report(progress, Progress{"base", w.rel, i, n});
    const std::string& target = targets[i];
    std::int64_t size = ahead[i] != AHEAD_UNKNOWN ? ahead[i] : target_size(target, dir);
    bool exists = size != -1;
    if (exists && static_cast<std::uint64_t>(size) == w.size) {
      ++rep.skipped;
      continue;
    }
    auto method = link_with(w.src, dst, target, w.dev, exists, hints);
    dir.forget_missing();
    if (!method) return std::unexpected(method.error());
    if (*method == LinkMethod::Copy)
      ++rep.copied;
    else
      ++rep.linked;
    rep.linked_bytes += w.size;
    if (!rep.first_method) rep.first_method = *method;
  }
  report(progress, Progress{"base", "", n, n});
  return rep;
}

std::uint64_t reset_patch_set(const fs::path& dir, const std::vector<std::string>& names) {
  std::set<std::string> targets(names.begin(), names.end());
  for (const auto& name : names)
    if (auto uop = uop_for(name)) targets.insert(*uop);
  targets.insert("verdata.mul");
  std::uint64_t removed = 0;
  for (const auto& name : targets)
    if (auto p = verify::find_file(dir, name); p && ::unlink(p->c_str()) == 0) ++removed;
  return removed;
}

std::uint64_t drop_map1(const fs::path& dir) {
  std::uint64_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (it->symlink_status(e).type() != fs::file_type::regular || e) continue;
    if (is_map1(path_text(it->path().filename())) && ::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

std::optional<std::string> uop_for(std::string_view name) {
  std::string n = ascii_lower(name);
  if (n.size() < 4 || !n.ends_with(".mul")) return std::nullopt;
  if (n == "art.mul" || n == "artidx.mul") return "artlegacymul.uop";
  if (n == "multi.mul") return "multicollection.uop";
  if (n == "gumpart.mul" || n == "gumpidx.mul") return "gumpartlegacymul.uop";
  if (n.size() >= 7 && n.starts_with("map")) return n.substr(0, n.size() - 4) + "legacymul.uop";
  return std::nullopt;
}

bool is_map1(std::string_view rel) {
  std::string t = ascii_lower(rel);
  if (t.find('/') != std::string::npos) return false;
  static constexpr std::string_view prefixes[] = {"map",     "mapdif", "mapdifl", "staidx",
                                                  "statics", "stadif", "stadifi", "stadifl"};
  for (auto p : prefixes) {
    if (t.size() <= p.size() || !t.starts_with(p) || t[p.size()] != '1') continue;
    if (t.size() == p.size() + 1) return true;
    char next = t[p.size() + 1];
    if (next < '0' || next > '9') return true;
  }
  return false;
}

bool is_noise(std::string_view rel) {
  std::string t = ascii_lower(rel);
  auto slash = t.rfind('/');
  std::string_view name =
      slash == std::string::npos ? std::string_view(t) : std::string_view(t).substr(slash + 1);
  if (name == "desktop.ini" || name == ".ds_store" || name == "thumbs.db") return true;
  if (t.starts_with("logs/")) return true;
  return name.ends_with(".php") || name.ends_with(".html") || name.ends_with(".htm");
}

}  // namespace varnok::profile
