/*
 * Hashes bytes with SHA-256 through OpenSSL's EVP interface, in one call or as a stream, and
 * writes digests as lowercase hex. Both ways take the algorithm from sha256_md(), and the text
 * results go through hex(). Finishing a stream also starts it afresh, so one object can hash
 * several messages in turn.
 */
#include "varnok/base/digest.hpp"

#include <openssl/evp.h>

namespace varnok::digest {

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The high four bits come first: 0xaf gives 'a', then 'f'.
    out[2 * i] = DIGITS[bytes[i] >> 4];
    out[2 * i + 1] = DIGITS[bytes[i] & 0x0f];
  }
  return out;
}

namespace {

// Fetched once: an implicit fetch per call costs more than hashing a short text.
const EVP_MD* sha256_md() {
  // C++ initialises a local static once even when several threads arrive together; the fetched
  // object is kept until the process ends.
  static const EVP_MD* const md = [] {
    const EVP_MD* m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return m ? m : EVP_sha256();
  }();
  return md;
}

}  // namespace

std::array<std::uint8_t, 32> sha256_digest(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, sha256_md(), nullptr);
  return out;
}

std::string sha256(std::span<const std::uint8_t> bytes) {
  return hex(sha256_digest(bytes));
}

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(ctx_.get(), sha256_md(), nullptr);
}

void Sha256Stream::update(std::string_view bytes) {
  EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
}

void Sha256Stream::update(std::span<const std::uint8_t> bytes) {
  EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
}

std::string Sha256Stream::finish() {
  return hex(take());
}

std::array<std::uint8_t, 32> Sha256Stream::take() {
  std::array<std::uint8_t, 32> md{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_.get(), md.data(), &len);
  // A finalised context takes no more data, so it is set up again here.
  EVP_DigestInit_ex(ctx_.get(), sha256_md(), nullptr);
  return md;
}

void Sha256Stream::Free::operator()(evp_md_ctx_st* c) const {
  EVP_MD_CTX_free(c);
}

}  // namespace varnok::digest
