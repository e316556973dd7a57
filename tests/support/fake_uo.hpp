#pragma once
// A generated Ultima Online Classic Client folder for tests.
#include <filesystem>
#include <string>
#include <string_view>

namespace varnok::test {

// Writes the nine default required files (non-empty, names in the given case) into dir.
void make_uo_dir(const std::filesystem::path& dir, bool upper_case = false);

// The SHA-256 of bytes as lowercase hex.
std::string sha256_hex(std::string_view bytes);

}  // namespace varnok::test
