#pragma once
// The real `minisign` tool with throwaway key pairs, for signature tests.
//
//   MinisignKey key = MinisignKey::make(tmp / "k");   // k.pub, k.key (no password)
//   std::string sig = key.sign(tmp / "package");      // the .minisig file's text
#include <filesystem>
#include <string>

namespace varnok::test {

struct MinisignKey {
  std::filesystem::path pub;  // the two-line public-key file
  std::filesystem::path sec;

  // Makes a new key pair at stem.pub and stem.key; throws when minisign fails.
  static MinisignKey make(const std::filesystem::path& stem);
  // The public-key file as `base64 -w0` prints it.
  std::string pub_base64() const;
  // Signs file (pre-hashed, or the legacy form over the whole file) and returns the text of
  // the signature file; the trusted comment is minisign's default when empty.
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted_comment = {}) const;
  // A signature file's text with this key's id written over the id in its signature line.
  std::string with_own_key_id(const std::string& signature) const;
};

// Standard base64 with padding, and back (test input only: no checks).
std::string base64(std::string_view bytes);
std::string unbase64(std::string_view text);

}  // namespace varnok::test
