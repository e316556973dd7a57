#pragma once
// Naming the installed game client after the shard, and finding its executable. Part of the
// launch module's surface, but a leaf of its own: the client install of an update uses it
// without depending on the settings file or the start of the client.
#include <filesystem>
#include <optional>
#include <string_view>

namespace varnok::launch {

// Gives the client executable in dir the shard's name (letters, digits, '-' and '_' of name),
// moving "cuo" or "ClassicUO.bin.osx" there; the branded path, or none. Never fails.
std::optional<std::filesystem::path> brand_binary(const std::filesystem::path& dir,
                                                  std::string_view name);

// The client's own executable below dir: the known names first, then each sub-folder.
std::optional<std::filesystem::path> find_executable(const std::filesystem::path& dir);

}  // namespace varnok::launch
