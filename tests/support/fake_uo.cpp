/*
 * Writes a small file for each name in verify::DEFAULT_REQUIRED and turns byte strings into
 * SHA-256 hex.
 */
#include "support/fake_uo.hpp"

#include <openssl/evp.h>

#include <cctype>

#include "support/temp_dir.hpp"
#include "varnok/client/verify.hpp"

namespace varnok::test {

void make_uo_dir(const std::filesystem::path& dir, bool upper_case) {
  for (auto name : verify::DEFAULT_REQUIRED) {
    std::string n(name);
    if (upper_case)
      for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The text uses the name as listed, so both spellings of a file hold the same bytes.
    write_file(dir / n, "content of " + std::string(name));
  }
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High half first: byte 0xaf becomes "af".
    out += digits[md[i] >> 4];
    out += digits[md[i] & 15];
  }
  return out;
}

}  // namespace varnok::test
