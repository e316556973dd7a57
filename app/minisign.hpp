#pragma once
// Verification of minisign signatures (Ed25519 over the file's BLAKE2b-512, the form that
// `minisign -S` makes) on OpenSSL's libcrypto. The legacy form, signed over the file itself, is
// refused: its algorithm label is not covered by the global signature, so a prehashed
// signature relabelled as legacy verifies the 64-byte digest as if it were the file.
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

// A prehashed ("ED") signature; parse refuses every other algorithm label.
struct Signature {
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};

  // The four lines of a .minisig file; a legacy ("Ed") one is refused with its own message.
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
