#pragma once
// Verification of minisign signatures (Ed25519; the file pre-hashed with BLAKE2b-512, or the
// legacy form over the whole file) on OpenSSL's libcrypto.
//
//   auto key = minisign::PublicKey::from_base64(settings.public_key);
//   auto sig = minisign::Signature::parse(minisig_text);
//   auto ok = minisign::verify_file(*key, *sig, fd);
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "varnok/base/error.hpp"

namespace varnok::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};

  // The two-line public-key file (untrusted comment, then the key line).
  static Result<PublicKey> from_file_text(std::string_view text);
  // That file as one base64 text (`base64 -w0 key.pub`).
  static Result<PublicKey> from_base64(std::string_view text);
};

struct Signature {
  bool prehashed = true;  // "ED": over BLAKE2b-512 of the file; "Ed": over the file itself
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};

  // The four lines of a .minisig file.
  static Result<Signature> parse(std::string_view text);
};

// The key id as minisign's key file names it: upper-case hexadecimal, no leading zeros.
std::string key_id_text(const KeyId& id);

// Checks the key id, the signature of the message and the global signature over the
// signature and the trusted comment; the error says which of them failed.
Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view message);
// The same for the whole contents of an open file (read from its start).
Result<void> verify_fd(const PublicKey& key, const Signature& sig, int fd);

// Standard base64 with optional padding; none when text is not canonical base64.
Result<std::string> base64_decode(std::string_view text);

}  // namespace varnok::minisign
