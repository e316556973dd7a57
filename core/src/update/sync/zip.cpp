// Unpacking the client archive (libzip) and clearing an old client layout.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>

#include "varnok/base/files.hpp"
#include "varnok/update/sync.hpp"

namespace varnok::sync {

namespace {

std::string zip_error_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

std::uint32_t le(const unsigned char* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint64_t le64(const unsigned char* p) {
  return le(p, 4) | (static_cast<std::uint64_t>(le(p + 4, 4)) << 32);
}

// Per central-directory entry, whether its stored name holds a NUL byte. libzip replaces such
// bytes with spaces, so the raw names are read here. Empty when the directory cannot be found
// this simply (then no name counts as holding one).
std::vector<bool> names_with_nul(const fs::path& archive, std::uint64_t count) {
  std::ifstream in(archive, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::uint64_t size = static_cast<std::uint64_t>(in.tellg());
  const std::uint64_t tail_len = std::min<std::uint64_t>(size, 65535 + 22 + 20);
  std::vector<unsigned char> tail(tail_len);
  in.seekg(static_cast<std::streamoff>(size - tail_len));
  if (!in.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(tail_len)))
    return {};
  std::optional<std::size_t> eocd;
  for (std::size_t i = tail_len >= 22 ? tail_len - 22 + 1 : 0; i-- > 0;) {
    if (le(&tail[i], 4) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (!eocd) return {};
  std::uint64_t cd_size = le(&tail[*eocd + 12], 4), cd_off = le(&tail[*eocd + 16], 4);
  if ((cd_size == 0xffffffff || cd_off == 0xffffffff || le(&tail[*eocd + 10], 2) == 0xffff) &&
      *eocd >= 20 && le(&tail[*eocd - 20], 4) == 0x07064b50) {
    const std::uint64_t z64 = le64(&tail[*eocd - 20 + 8]);
    std::array<unsigned char, 56> rec{};
    in.seekg(static_cast<std::streamoff>(z64));
    if (!in.read(reinterpret_cast<char*>(rec.data()), rec.size()) ||
        le(rec.data(), 4) != 0x06064b50)
      return {};
    cd_size = le64(&rec[40]);
    cd_off = le64(&rec[48]);
  }
  if (cd_off + cd_size > size || cd_size > (std::uint64_t{1} << 32)) return {};
  std::vector<unsigned char> cd(cd_size);
  in.seekg(static_cast<std::streamoff>(cd_off));
  if (!in.read(reinterpret_cast<char*>(cd.data()), static_cast<std::streamsize>(cd_size)))
    return {};
  std::vector<bool> out;
  for (std::size_t p = 0; p + 46 <= cd.size() && out.size() < count;) {
    if (le(&cd[p], 4) != 0x02014b50) return {};
    const std::size_t name_len = le(&cd[p + 28], 2);
    const std::size_t next = p + 46 + name_len + le(&cd[p + 30], 2) + le(&cd[p + 32], 2);
    if (next > cd.size()) return {};
    out.push_back(std::memchr(&cd[p + 46], 0, name_len) != nullptr);
    p = next;
  }
  if (out.size() != count) return {};
  return out;
}

// The entry name as a relative path that stays below its starting point: no leading '/',
// '.' and empty steps dropped, '..' applied unless it climbs out. None when unsafe.
std::optional<fs::path> enclosed_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || name.starts_with('/')) return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view step = name.substr(start, end - start);
    if (step == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!step.empty() && step != ".") {
      parts.push_back(step);
    }
    start = end + 1;
  }
  fs::path out;
  for (const auto& s : parts) out /= fs::path(std::string(s));
  return out;
}

// The mode the archive records for an entry, when it records one.
std::optional<mode_t> unix_mode(zip_uint8_t opsys, zip_uint32_t attr) {
  if (attr == 0) return std::nullopt;
  if (opsys == ZIP_OPSYS_UNIX) return static_cast<mode_t>(attr >> 16);
  if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS) {
    mode_t mode = (attr & 0x10) != 0 ? 040775 : 0100664;
    if ((attr & 0x01) != 0) mode &= 0555;
    return mode;
  }
  return std::nullopt;
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The entry's content into a file made afresh below dest: an old file of that name (a read-only
// one included) or a link is replaced, never written through.
Result<void> write_entry(zip_file_t* entry, const fs::path& dest, const fs::path& target) {
  if (auto r = files::ensure_dirs_below(dest, target.parent_path()); !r) return r;
  auto made = files::create_fresh(target);
  if (!made) return std::unexpected(std::move(made.error()));
  const int fd = made->get();
  // A file that cannot be written whole is not left half written.
  struct Partial {
    const fs::path& target;
    bool done = false;
    ~Partial() {
      if (!done) ::unlink(target.c_str());
    }
  } partial{target};
  std::vector<char> buf(1 << 16);
  for (;;) {
    const zip_int64_t n = zip_fread(entry, buf.data(), buf.size());
    if (n < 0) return fail(zip_file_strerror(entry));
    if (n == 0) break;
    if (auto r = files::write_all(fd, std::string_view(buf.data(), static_cast<std::size_t>(n)));
        !r)
      return fail(Error(target.string() + ": " + r.error().message(), r.error().errnum()));
  }
  // On the disk before the state records the client as installed.
  if (auto r = files::sync_fd(fd, target); !r) return r;
  if (auto r = made->close(); !r)
    return fail(Error(target.string() + ": " + r.error().message(), r.error().errnum()));
  partial.done = true;
  return {};
}

// Path components, ignoring empty and '.' steps, for comparing and prefix tests.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p) {
    if (!c.empty() && c != ".") out.push_back(c);
  }
  return out;
}

bool starts_with(const std::vector<fs::path>& path, const std::vector<fs::path>& prefix) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

}  // namespace

Result<void> extract_zip(const fs::path& archive, const fs::path& dest) {
  // Opened here so that a missing or unreadable archive reports the system's error, naming it.
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(files::path_error(archive, errno));
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> za(zip_fdopen(fd, 0, &code));
  if (!za) {
    ::close(fd);
    return fail(zip_error_text(code));
  }
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) return fail(zip_strerror(za.get()));
  const std::vector<bool> nul = names_with_nul(archive, static_cast<std::uint64_t>(count));

  std::set<fs::path> dirs;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(za.get(), i, 0));
    if (!entry) return fail(zip_strerror(za.get()));
    const char* raw = zip_get_name(za.get(), i, ZIP_FL_ENC_GUESS);
    if (!raw || (!nul.empty() && nul[i])) continue;
    const std::string_view name = raw;
    const auto rel = enclosed_name(name);
    if (!rel) continue;
    const fs::path target = dest / *rel;

    if (name.ends_with('/') || name.ends_with('\\')) {
      if (auto r = files::ensure_dirs_below(dest, target); !r) return r;
      continue;
    }
    if (auto r = write_entry(entry.get(), dest, target); !r) return r;
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(za.get(), i, 0, &opsys, &attr) == 0) {
      if (auto mode = unix_mode(opsys, attr)) ::chmod(target.c_str(), *mode & 07777);
    }
    dirs.insert(target.parent_path());
  }
  // The new entries of every folder written to.
  for (const auto& d : dirs)
    if (auto r = files::sync_dir(d); !r) return r;
  return {};
}

void clean_legacy_layout(const fs::path& dir, const fs::path& keep) {
  const auto dir_parts = components(dir);
  const auto keep_parts = components(keep);
  if (dir_parts == keep_parts) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path p = it->path();
    if (starts_with(keep_parts, components(p))) continue;  // the kept path or a folder above it
    std::error_code rm;
    if (fs::is_directory(p, rm)) {
      fs::remove_all(p, rm);
    } else {
      fs::remove(p, rm);
    }
  }
}

}  // namespace varnok::sync
