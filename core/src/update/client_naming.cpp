// Naming the installed game client after the shard, and finding its executable.
#include "varnok/update/client_naming.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <system_error>

namespace varnok::launch {

namespace fs = std::filesystem;

namespace {

// Unicode letters and numbers (the Alphabetic property, or a Number category), '-' and '_'.
bool keeps(UChar32 c) {
  return c == '-' || c == '_' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

// The shard name with every other character dropped; bytes that are not UTF-8 are dropped too.
std::string clean_name(std::string_view name) {
  std::string out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto len = static_cast<std::int32_t>(name.size());
  std::int32_t i = 0;
  while (i < len) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, len, c);
    if (c >= 0 && keeps(c)) out.append(name.substr(start, i - start));
  }
  return out;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // links followed
}

bool rename_ok(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return !ec;
}

constexpr std::array<std::string_view, 4> CANDIDATES = {"cuo", "ClassicUO", "ClassicUO.bin.osx",
                                                        "ClassicUO.app/Contents/MacOS/ClassicUO"};

}  // namespace

std::optional<fs::path> brand_binary(const fs::path& dir, std::string_view name) {
  const std::string clean = clean_name(name);
  if (clean.empty()) return std::nullopt;
  const fs::path target = dir / clean;

  if (is_file(dir / "cuo") && rename_ok(dir / "cuo", target)) return target;

  if (is_file(dir / "ClassicUO.bin.osx")) {
    // copy_file refuses to copy a file onto itself, so a shard named ClassicUO keeps its exe.
    std::error_code ec;
    const fs::path copy = dir / (clean + ".exe");
    // The copy replaces a link of that name instead of writing through it.
    if (fs::is_symlink(fs::symlink_status(copy, ec))) fs::remove(copy, ec);
    fs::copy_file(dir / "ClassicUO.exe", copy, fs::copy_options::overwrite_existing, ec);
    if (rename_ok(dir / "ClassicUO.bin.osx", target)) return target;
  }

  if (is_file(target)) return target;  // branded by an earlier run
  return std::nullopt;
}

std::optional<fs::path> find_executable(const fs::path& dir) {
  for (const auto c : CANDIDATES) {
    if (is_file(dir / c)) return dir / c;
  }
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::file_status st = it->symlink_status(ec);
    if (ec) return std::nullopt;
    if (fs::is_directory(st)) {
      if (auto found = find_executable(it->path())) return found;
    }
  }
  return std::nullopt;
}

}  // namespace varnok::launch
