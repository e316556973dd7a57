/*
 * Fills a folder with the files of a base folder, sharing their data where the file system allows
 * it, and clears out files that a patch set replaces. clone_base collects the candidates with
 * walk, filters them by the manifest and the name rules, and hands each one to link_file, which
 * tries a clone, then a hard link, then a plain copy. Files already present in the right size are
 * skipped, so a run can be repeated. reset_patch_set and drop_map1 work the other way and delete
 * from a folder. The name rules compare in lower case.
 */
#include "varnok/profile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>
#include <tuple>
#include <unordered_set>

#include "varnok/paths.hpp"
#include "varnok/text.hpp"
#include "varnok/verify.hpp"

namespace varnok::profile {

namespace fs = std::filesystem;

namespace {

// One file to place: rel is its path below the base with '/' between the parts, src is where it
// really is. size dates from the walk and decides later whether the target is already there.
struct Work {
  std::string rel;
  fs::path src;
  std::uint64_t size;
};

// Regular files below dir, any depth, links neither taken nor followed.
void walk(const fs::path& dir, const std::string& prefix, std::vector<Work>& out,
          const std::function<bool(const std::string&)>& keep) {
  // ec belongs to the iteration and ends this folder; e below belongs to one entry, so an entry
  // that cannot be examined is passed over and the rest still comes.
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    auto type = it->symlink_status(e).type();
    if (e) continue;
    std::string rel = prefix + path_text(it->path().filename());
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (type == fs::file_type::directory) {
      walk(it->path(), rel + "/", out, keep);
    } else if (type == fs::file_type::regular) {
      if (!keep(rel)) continue;
      // On an error file_size gives the largest possible number, so 0 is stored in its place.
      std::uint64_t size = it->file_size(e);
      out.push_back(Work{std::move(rel), it->path(), e ? 0 : size});
    }
  }
}

// Compares the size, not the contents, and follows links. A missing file counts as different.
bool same_size(const fs::path& p, std::uint64_t size) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size;
}

// Not copyable, since two owners would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Contents and permission bits of src into dst (created or truncated).
Result<void> copy_contents(const fs::path& src, const fs::path& dst) {
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return fail(sys_message(errno));
  struct stat st;
  if (::fstat(in.fd, &st) != 0) return fail(sys_message(errno));
  Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.fd < 0) return fail(sys_message(errno));
  // The mode given to open is narrowed by the umask, so the source's bits are set explicitly.
  if (::fchmod(out.fd, st.st_mode & 07777) != 0) return fail(sys_message(errno));
  bool plain = false;
  while (!plain) {
    // Null offsets make the call use and advance both file positions. If it gives up midway, the
    // read loop below carries on from there instead of starting over.
    ssize_t n = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, 1 << 30, 0);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      // These codes mean that the kernel or the file system cannot copy this way; others are real
      // failures, such as a full disk.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
        return fail(sys_message(errno));
      plain = true;
    }
  }
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_message(errno));
    }
    // write may take less than it was given: of 1000 bytes, 600 may go first and the other 400 in
    // the next round.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out.fd, buf.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(sys_message(errno));
      }
      off += w;
    }
  }
}

// c_str() ends at the first NUL for a system call, which would then act on a shorter path.
bool has_nul(const fs::path& p) {
  return p.native().find('\0') != std::string::npos;
}

}  // namespace

#ifdef __linux__
// Linux: the reflink ioctl onto a freshly created file (macOS would call clonefile).
Result<void> clone_file(const fs::path& src, const fs::path& dst) {
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return fail(sys_message(errno));
  struct stat st;
  if (::fstat(in.fd, &st) != 0) return fail(sys_message(errno));
  // O_EXCL refuses an existing dst, so the unlink below can only hit a file created here.
  Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.fd < 0) return fail(sys_message(errno));
  if (::ioctl(out.fd, FICLONE, in.fd) != 0 || ::fchmod(out.fd, st.st_mode & 07777) != 0) {
    // Saved before unlink, which may overwrite it.
    int err = errno;
    ::unlink(dst.c_str());
    return fail(sys_message(err));
  }
  return {};
}
#else
// Fails without touching anything, which sends link_file on to the hard link.
Result<void> clone_file(const fs::path&, const fs::path&) {
  return fail(sys_message(ENOTSUP));
}
#endif

Result<LinkMethod> link_file(const fs::path& src, const fs::path& dst) {
  if (dst.has_parent_path()) {
    if (auto r = create_dirs(dst.parent_path()); !r) return std::unexpected(r.error());
  }
  struct stat st;
  // An old dst has to go first: clone_file and link both refuse an existing name, and if it were a
  // hard link, truncating it for a copy would empty the other file too.
  if (::stat(dst.c_str(), &st) == 0 && ::unlink(dst.c_str()) != 0) return fail(sys_message(errno));
  if (has_nul(src) || has_nul(dst)) return fail("file name contained an unexpected NUL byte");
  if (clone_file(src, dst)) return LinkMethod::Clone;
  // Both names now share one file, so a later write in place through one shows up in the other.
  // Errors of the clone and the link are not reported; just the copy's is.
  if (::link(src.c_str(), dst.c_str()) == 0) return LinkMethod::HardLink;
  if (auto r = copy_contents(src, dst); !r) return std::unexpected(r.error());
  return LinkMethod::Copy;
}

Result<CloneReport> clone_base(const fs::path& src, const fs::path& dst, const Manifest& manifest,
                               const ProgressFn& progress) {
  std::unordered_set<std::string> present, superseded;
  // A patch file already in dst is not overwritten from the base. One with a uop counterpart keeps
  // that out as well: "art.mul" in the patch leaves out "artlegacymul.uop".
  for (const auto& pf : manifest.patch) {
    if (same_size(rel_join(dst, pf.path), pf.size)) present.insert(ascii_lower(pf.path));
    if (auto uop = uop_for(pf.path)) superseded.insert(*uop);
  }
  auto keep = [&](const std::string& rel) {
    if (is_noise(rel) || is_map1(rel)) return false;
    std::string key = ascii_lower(rel);
    return !present.contains(key) && !superseded.contains(key);
  };
  std::vector<Work> work;
  walk(src, "", work, keep);
  // Directory order varies; sorting gives the same sequence of work and progress on each run.
  std::sort(work.begin(), work.end(), [](const Work& a, const Work& b) {
    return std::tie(a.rel, a.src, a.size) < std::tie(b.rel, b.src, b.size);
  });

  CloneReport rep;
  const std::uint64_t n = work.size();
  for (std::uint64_t i = 0; i < n; ++i) {
    const Work& w = work[i];
    report(progress, Progress{"base", w.rel, i, n});
    fs::path target = rel_join(dst, w.rel);
    if (same_size(target, w.size)) {
      ++rep.skipped;
      continue;
    }
    auto method = link_file(w.src, target);
    // Ends the run but leaves the files placed so far, which the size test skips next time.
    if (!method) return std::unexpected(method.error());
    if (*method == LinkMethod::Copy)
      ++rep.copied;
    else
      ++rep.linked;
    rep.linked_bytes += w.size;
    // Skipped files do not count: this tells how the first file actually placed got there.
    if (!rep.first_method) rep.first_method = *method;
  }
  report(progress, Progress{"base", "", n, n});
  return rep;
}

// The set merges duplicates, so a file is removed and counted once. "art.mul" and "artidx.mul"
// give four targets: both names, their shared "artlegacymul.uop" and "verdata.mul". Files that are
// missing or cannot be deleted are not counted.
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

// Looks at the top level only, as is_map1 does, and leaves links and folders alone.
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
  // Cuts off ".mul" and appends the new ending: "map0.mul" becomes "map0legacymul.uop".
  if (n.size() >= 7 && n.starts_with("map")) return n.substr(0, n.size() - 4) + "legacymul.uop";
  return std::nullopt;
}

// True for a top-level name made of a listed prefix, a 1 and then no further digit: "map1.mul"
// matches, "map10.mul" does not. "mapdif1.mul" fails under "map", where a 'd' follows, but matches
// under "mapdif".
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

// File names and endings count at any depth, the logs folder only at the top: "logs/a.mul" is
// noise, "data/logs/a.mul" is not.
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
