#pragma once
// The game folder: base files cloned in from the player's folder, patch-set clean-up.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varnok/base/error.hpp"
#include "varnok/base/progress.hpp"
#include "varnok/update/manifest.hpp"

namespace varnok::profile {

// How link_file made a file, in order of preference.
enum class LinkMethod { Clone, HardLink, Copy };

struct CloneReport {
  std::uint64_t linked = 0;  // copy-on-write clones and hard links
  std::uint64_t copied = 0;
  std::uint64_t skipped = 0;  // target already there with the same size
  std::uint64_t linked_bytes = 0;
  std::optional<LinkMethod> first_method;
};

// Fills dst with the base files of src, leaving out noise, map1 files, patch files
// already present at their manifest size and the UOP files the patch set supersedes.
Result<CloneReport> clone_base(const std::filesystem::path& src, const std::filesystem::path& dst,
                               const Manifest& manifest, const ProgressFn& progress);
// Makes dst share src's data: copy-on-write clone, else hard link, else a copy.
Result<LinkMethod> link_file(const std::filesystem::path& src, const std::filesystem::path& dst);
// Removes the named top-level files, their UOP counterparts and verdata.mul.
std::uint64_t reset_patch_set(const std::filesystem::path& dir,
                              const std::vector<std::string>& names);
// Removes the top-level map1 facet files.
std::uint64_t drop_map1(const std::filesystem::path& dir);

// The UOP file that a MUL file corresponds to, lower case.
std::optional<std::string> uop_for(std::string_view name);
bool is_map1(std::string_view rel);
bool is_noise(std::string_view rel);

// The platform's copy-on-write clone of src as a new file dst (fails when dst exists).
Result<void> clone_file(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace varnok::profile
