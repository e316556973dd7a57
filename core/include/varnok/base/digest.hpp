#pragma once
// The one digest of the system: SHA-256, written as 64 lowercase hexadecimal characters, for
// chunks, files, archives and base-file fingerprints.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace varnok::digest {

std::string hex(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, 32> sha256_digest(std::span<const std::uint8_t> bytes);
std::string sha256(std::span<const std::uint8_t> bytes);
inline std::string sha256(std::string_view s) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// SHA-256 over data that arrives in pieces (assembled files, downloads).
class Sha256Stream {
 public:
  Sha256Stream();
  void update(std::string_view bytes);
  void update(std::span<const std::uint8_t> bytes);
  // Lowercase hex of the digest; the stream is finished afterwards.
  std::string finish();
  // The digest's bytes; the stream then starts afresh, for the next piece of data.
  std::array<std::uint8_t, 32> take();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* c) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

}  // namespace varnok::digest
