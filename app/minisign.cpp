// minisign signatures on libcrypto.
#include "minisign.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace varnok::minisign {

namespace {

// Both prefixes include the final space; parse() cuts the second one off by its length to get the
// bare comment.
constexpr std::string_view UNTRUSTED = "untrusted comment: ";
constexpr std::string_view TRUSTED = "trusted comment: ";

// The value 0 to 63 of a base64 digit, or -1 for any other character. That includes '=', so
// padding has to be taken off before the digits are read.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The lines of text split at LF, a CR before the LF dropped; a final LF ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    // Without a further LF, nl is npos and substr takes the rest of the text. Empty lines in
    // between are kept: "a\n\nb" gives three lines.
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::unexpected<Error> bad_key(std::string_view why) {
  return fail("Güncelleme anahtarı geçersiz (" + std::string(why) + ")");
}
std::unexpected<Error> bad_signature(std::string_view why) {
  return fail("Güncelleme imzası okunamadı (" + std::string(why) + ")");
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// One Ed25519 signature check.
bool ed25519_ok(const PublicKey& key, const std::uint8_t* sig, std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // A key that libcrypto does not take, or a failed allocation, counts as a signature that does
  // not hold, so the result is true only after a completed check.
  if (!pkey || !ctx) return false;
  // No digest is named because Ed25519 does its own hashing; it also needs the message whole, in
  // the single call below.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64,
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// The checks after the message signature: key id first, then the two signatures.
Result<void> check(const PublicKey& key, const Signature& sig, std::string_view signed_bytes) {
  // signed_bytes is the 64-byte BLAKE2b digest of the package, not the package itself.
  if (!ed25519_ok(key, sig.signature.data(), signed_bytes))
    return fail("Güncelleme paketinin imzası tutmuyor");
  // The global signature covers the 64 signature bytes followed by the trusted comment without its
  // prefix. This ties the comment to this one signature: neither can be exchanged alone.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (!ed25519_ok(key, sig.global_signature.data(), global))
    return fail("Güncelleme imzasının güvenilir yorumu tutmuyor");
  return {};
}

// Run before any hashing, so that a signature by another key gets a message with both ids instead
// of a plain mismatch, and a large file is not read for nothing.
Result<void> same_key(const PublicKey& key, const Signature& sig) {
  if (sig.key_id != key.key_id)
    return fail("Güncelleme imzası başka bir anahtarla atılmış (imzanın anahtarı " +
                key_id_text(sig.key_id) + ", güvenilen " + key_id_text(key.key_id) + ")");
  return {};
}

std::unexpected<Error> read_error(int errnum) {
  return fail("Güncelleme paketi okunamadı: " + sys_message(errnum));
}

// BLAKE2b-512 of the file read from its start.
Result<std::string> blake2b_fd(int fd) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
    return fail("BLAKE2b-512 kullanılamıyor");
  std::vector<char> buf(1 << 20);
  for (off_t off = 0;;) {
    // pread takes its own offset, so the descriptor's position neither matters nor moves. A short
    // read is no problem, as off grows by the bytes really read.
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), off);
    // An interrupted read is repeated at the same offset; nothing has been hashed for it yet.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return read_error(errno);
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    off += n;
  }
  unsigned char md[64];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string blake2b(std::string_view message) {
  unsigned char md[64];
  unsigned int len = 0;
  EVP_Digest(message.data(), message.size(), md, &len, EVP_blake2b512(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  std::size_t end = text.size();
  std::size_t pad = 0;
  while (end > 0 && text[end - 1] == '=' && pad < 2) {
    --end;
    ++pad;
  }
  const std::size_t rem = end % 4;
  // One digit left over carries 6 bits, too few for a byte. Padding may be left out, but if
  // present it must complete a group of four: "QQ" and "QQ==" pass, "QQ=" does not.
  if (rem == 1 || (pad > 0 && (end + pad) % 4 != 0)) return fail("base64 değil");
  std::string out;
  out.reserve(end * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const int v = b64_value(text[i]);
    if (v < 0) return fail("base64 değil");
    // At most 6 bits wait from earlier digits, so 12 are in use after this step; the mask drops
    // older ones that have already been written out.
    acc = ((acc << 6) | static_cast<std::uint32_t>(v)) & 0xffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // The unused bits of the last digit must be zero, so that two different digit strings cannot
  // give the same bytes. "QQ" decodes to "A" with 0000 left; "QR" leaves 0001 and is refused.
  if ((acc & ((1u << bits) - 1)) != 0) return fail("base64 değil");
  return out;
}

std::string key_id_text(const KeyId& id) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // The id is stored with its lowest byte first, so it is written from the end: the bytes 2A 01
  // followed by six zeros become "12A".
  for (std::size_t i = id.size(); i-- > 0;) {
    out.push_back(digits[id[i] >> 4]);
    out.push_back(digits[id[i] & 15]);
  }
  // As in the comment of minisign's key file: no leading zeros.
  const auto first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

Result<PublicKey> PublicKey::from_file_text(std::string_view text) {
  if (!starts_with(text, UNTRUSTED)) return bad_key("ilk satır yorum değil");
  const auto lines = lines_of(text);
  if (lines.size() != 2) return bad_key("iki satır olmalı");
  auto raw = base64_decode(lines[1]);
  // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key, copied from offsets 2 and
  // 10 below.
  if (!raw || raw->size() != 42) return bad_key("anahtar satırı bozuk");
  if (raw->compare(0, 2, "Ed") != 0) return bad_key("Ed25519 anahtarı değil");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

// Takes the whole key file, comment line included, encoded once more as base64. The text must hold
// no line break, since the decoder refuses every character outside the alphabet.
Result<PublicKey> PublicKey::from_base64(std::string_view text) {
  auto file = base64_decode(text);
  if (!file) return bad_key("base64 değil");
  return from_file_text(*file);
}

Result<Signature> Signature::parse(std::string_view text) {
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4) return bad_signature("dört satır olmalı");
  if (!starts_with(lines[0], UNTRUSTED)) return bad_signature("ilk satır yorum değil");
  auto raw = base64_decode(lines[1]);
  // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!raw || raw->size() != 74) return bad_signature("imza satırı bozuk");
  const std::string_view alg(raw->data(), 2);
  // "Ed" signs the message itself and "ED" its BLAKE2b-512 digest. The verify functions compute
  // only the digest, so the first kind is turned away here with a message of its own.
  if (alg == "Ed")
    return fail("Güncelleme imzası eski türde (Ed); yalnızca ön özetli (ED) imza kabul edilir");
  if (alg != "ED") return bad_signature("bilinmeyen imza türü");
  Signature sig;
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  if (!starts_with(lines[2], TRUSTED)) return bad_signature("güvenilir yorum satırı yok");
  sig.trusted_comment = std::string(lines[2].substr(TRUSTED.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return bad_signature("genel imza satırı bozuk");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view message) {
  if (auto r = same_key(key, sig); !r) return r;
  return check(key, sig, blake2b(message));
}

// Like verify(), but hashes the file in pieces instead of holding it in memory. The descriptor
// stays open and remains the caller's; the result speaks for the bytes read during this call.
Result<void> verify_fd(const PublicKey& key, const Signature& sig, int fd) {
  if (auto r = same_key(key, sig); !r) return r;
  auto digest = blake2b_fd(fd);
  if (!digest) return std::unexpected(digest.error());
  return check(key, sig, *digest);
}

}  // namespace varnok::minisign
