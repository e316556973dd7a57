#pragma once
// The data folder: where it is, what it holds, and joining manifest paths below a folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "varnok/base/error.hpp"

namespace varnok {

namespace fs = std::filesystem;

struct Layout {
  fs::path root;

  // Root for the profile named by VARNOK_PROFIL.
  static Result<Layout> default_root();
  // Root for a profile name: <home>/Library/Application Support/Varnok[-<filtered name>].
  static Result<Layout> root_for(std::string_view profile);

  // Creates root, client, ClassicUO, cache and logs, stopping at the first failure.
  Result<void> ensure() const;

  fs::path client() const { return root / "client"; }
  fs::path cuo() const { return root / "ClassicUO"; }
  // The part of cuo() the client install keeps: all of it, as the client is unpacked straight
  // into cuo(); so the legacy-layout clean-up removes nothing on this layout.
  fs::path cuo_payload() const { return cuo(); }
  fs::path logs() const { return root / "logs"; }
  fs::path config() const { return root / "config.json"; }
};

// Joins a '/'-separated relative path onto base, dropping empty, "." and ".." parts,
// so the result never names anything above base.
fs::path rel_join(const fs::path& base, std::string_view rel);

}  // namespace varnok
