#pragma once
// Read-only checks of the player's Ultima Online folder.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "varnok/update/manifest.hpp"
#include "varnok/update/state.hpp"

namespace varnok::verify {

// The verdict on one Ultima Online folder.
struct UoCheck {
  std::vector<std::string> missing;
  std::vector<std::string> warnings;
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  bool ok = false;

  // One Turkish sentence for the page and the terminal.
  std::string summary() const;
  bool operator==(const UoCheck&) const = default;
};

// Files every usable client folder holds, when the manifest names none.
inline constexpr std::array<std::string_view, 9> DEFAULT_REQUIRED = {
    "anim.mul",   "anim.idx",  "animdata.mul", "cliloc.enu", "texmaps.mul",
    "texidx.mul", "light.mul", "lightidx.mul", "unifont.mul"};

struct IndexEntry {
  std::filesystem::path path;
  std::uint64_t size = 0;
};
// ASCII-lower-cased file name -> the top-level regular file and its size.
using DirIndex = std::unordered_map<std::string, IndexEntry>;

// The folder's own regular files (no links, no sub-folders); unreadable folder: empty.
DirIndex index_dir(const std::filesystem::path& dir);
// The top-level regular file whose name equals `name` ignoring ASCII case.
std::optional<std::filesystem::path> find_file(const std::filesystem::path& dir,
                                               std::string_view name);
// Required files, warnings and totals; `base` supplies the required list and sizes.
UoCheck check_uo_dir(const std::filesystem::path& dir, const Base* base);
// True when every fingerprinted file has its size and SHA-256; digests of unchanged
// files (same size and modification time) come from the cache.
bool base_matches(const std::filesystem::path& dir, const std::vector<FileFp>& fps,
                  std::map<std::string, FpEntry>& cache);

}  // namespace varnok::verify
