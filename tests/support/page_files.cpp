/*
 * Rebuilds the page's scripts and policy header from the source tree, so that a test can compare
 * them with what the program serves. The policy hashes are taken over the final script bytes,
 * after the domain is filled in.
 */
#include "page_files.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "temp_dir.hpp"
#include "varnok/build_config.hpp"

namespace varnok::test {

std::string expected_page_file(const std::string& name) {
  std::string bytes = read_file(std::filesystem::path(VARNOK_SOURCE_DIR) / "ui" / name);
  if (name == "dil.js") {
    const std::string token = "@VARNOK_SITE_DOMAIN@";
    const std::string domain = SITE_DOMAIN;
    // The search resumes behind the inserted domain, so inserted text is never scanned again.
    for (auto at = bytes.find(token); at != std::string::npos;
         at = bytes.find(token, at + domain.size()))
      bytes.replace(at, token.size(), domain);
  }
  return bytes;
}

std::string policy_hash(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  // The 32 digest bytes become 44 characters plus the terminating NUL that the string constructor
  // relies on.
  unsigned char b64[64];
  EVP_EncodeBlock(b64, d, sizeof d);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

std::string expected_page_policy() {
  const auto page =
      nlohmann::json::parse(read_file(std::filesystem::path(VARNOK_SOURCE_DIR) / "app/page.json"));
  return page.at("security_policy").get<std::string>() + "; script-src 'self' " +
         policy_hash(expected_page_file("dil.js")) + " " +
         policy_hash(expected_page_file("app.js"));
}

}  // namespace varnok::test
