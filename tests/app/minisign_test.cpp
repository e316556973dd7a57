// minisign signatures made by the real minisign tool, checked by our verifier.
#include "minisign.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"

namespace varnok::minisign {
namespace {

using test::MinisignKey;
using test::TempDir;

// Runs signature texts from the minisign tool through parsing and verification, and compares
// refusals with their exact messages. Each test that needs a key builds its own Signed, which
// holds a temporary directory, two keys and a package. Tampered inputs are made by splitting a
// good signature into its four lines, changing one and joining them again. Those lines are, in
// order, the untrusted comment, the signature, the trusted comment and the global signature. The
// base64 tests need no key, and the decoder they check also unpacks lines for the tampering.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  // Keeps a last line that has no newline, while text ending in a newline gains no empty line:
  // "a\nb" and "a\nb\n" both give two lines.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}
// Ends every line with a newline, the last included, so splitting and joining restores a text
// exactly only if it ended in one.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Member order matters: tmp is declared first because both keys are created inside it, and it is
// therefore destroyed last.
struct Signed {
  TempDir tmp;
  MinisignKey key = MinisignKey::make(tmp / "k");
  MinisignKey other = MinisignKey::make(tmp / "other");
  std::string message;

  Signed() {
    // The product peaks at 199999 * 7919 = 1583792081, which fits a 32-bit int; a count above
    // about 271000 would overflow it.
    for (int i = 0; i < 200000; ++i) message.push_back(static_cast<char>((i * 7919) >> 3));
    test::write_file(tmp / "package", message);
  }
  PublicKey public_key() const {
    auto k = PublicKey::from_base64(key.pub_base64());
    EXPECT_TRUE(k) << k.error().message();
    return *k;
  }
};

// Folds parsing and verifying into one result, so a caller sees a refusal at either stage the same
// way and tells them apart by the message.
Result<void> verify_text(const PublicKey& key, const std::string& sig_text,
                         const std::string& message) {
  auto sig = Signature::parse(sig_text);
  if (!sig) return std::unexpected(sig.error());
  return verify(key, *sig, message);
}

TEST(Minisign, AcceptsAPrehashedSignatureInMemoryAndFromAFile) {
  Signed s;
  auto sig = Signature::parse(s.key.sign(s.tmp / "package"));
  ASSERT_TRUE(sig) << sig.error().message();
  EXPECT_TRUE(verify(s.public_key(), *sig, s.message));
  const int fd = ::open((s.tmp / "package").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The result is kept so that the descriptor is closed before the check reports.
  auto r = verify_fd(s.public_key(), *sig, fd);
  ::close(fd);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
}

TEST(Minisign, AcceptsAnEmptyFileAndATrustedCommentOfItsOwn) {
  Signed s;
  test::write_file(s.tmp / "empty", "");
  // The false argument asks for the prehashed form; the legacy test below passes true.
  const std::string text = s.key.sign(s.tmp / "empty", false, "varnok-launcher 0.3.17");
  auto sig = Signature::parse(text);
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->trusted_comment, "varnok-launcher 0.3.17");
  const int fd = ::open((s.tmp / "empty").c_str(), O_RDONLY);
  EXPECT_TRUE(verify_fd(s.public_key(), *sig, fd));
  ::close(fd);
}

// The algorithm label is outside what the global signature covers: a prehashed signature
// relabelled as legacy would verify the file's 64-byte digest as a file of its own. Only the
// prehashed form is read.
TEST(Minisign, RefusesTheLegacyFormAndAPrehashedSignatureRelabelledAsIt) {
  Signed s;
  auto lines = split_lines(s.key.sign(s.tmp / "package"));
  std::string raw = *base64_decode(lines[1]);
  ASSERT_EQ(raw.substr(0, 2), "ED");
  // Changes only the label, from "ED" to "Ed"; the key id and signature bytes stay as the tool
  // wrote them.
  raw[1] = 'd';
  lines[1] = test::base64(raw);
  const std::string relabelled = join_lines(lines);
  const std::string legacy = s.key.sign(s.tmp / "package", true);
  ASSERT_EQ(base64_decode(split_lines(legacy)[1])->substr(0, 2), "Ed");
  const std::pair<const char*, std::string> cases[] = {{"legacy", legacy},
                                                       {"relabelled", relabelled}};
  // Both texts must fail in parse already, before any key or message is involved.
  for (const auto& [name, text] : cases) {
    auto sig = Signature::parse(text);
    ASSERT_FALSE(sig) << name;
    EXPECT_EQ(sig.error().message(),
              "Güncelleme imzası eski türde (Ed); yalnızca ön özetli (ED) imza kabul edilir")
        << name;
  }
}

TEST(Minisign, RefusesWhatDoesNotVerifyAndSaysWhat) {
  Signed s;
  const std::string good = s.key.sign(s.tmp / "package");
  const std::string by_other = s.other.sign(s.tmp / "package");
  std::string altered = s.message;
  altered[123456] ^= 1;
  auto lines = split_lines(good);
  lines[2] += "x";
  const std::string comment_altered = join_lines(lines);
  lines = split_lines(good);
  auto global = base64_decode(lines[3]);
  (*global)[0] ^= 1;
  lines[3] = test::base64(*global);
  const std::string global_altered = join_lines(lines);

  // The expected message quotes both key ids, so they are read from this run's signature and key.
  const std::string other_id = key_id_text(Signature::parse(by_other)->key_id);
  const std::string our_id = key_id_text(s.public_key().key_id);
  // Each case reaches a different check. A foreign signature is refused by its key id, but once it
  // carries our id it gets past that comparison and fails as an altered package does.
  struct Case {
    const char* name;
    std::string sig;
    std::string message;
    std::string error;
  } cases[] = {
      {"one byte of the package", good, altered, "Güncelleme paketinin imzası tutmuyor"},
      {"another key", by_other, s.message,
       "Güncelleme imzası başka bir anahtarla atılmış (imzanın anahtarı " + other_id +
           ", güvenilen " + our_id + ")"},
      {"another key's signature under our key id", s.key.with_own_key_id(by_other), s.message,
       "Güncelleme paketinin imzası tutmuyor"},
      {"the trusted comment", comment_altered, s.message,
       "Güncelleme imzasının güvenilir yorumu tutmuyor"},
      {"the global signature", global_altered, s.message,
       "Güncelleme imzasının güvenilir yorumu tutmuyor"},
  };
  for (const auto& c : cases) {
    auto r = verify_text(s.public_key(), c.sig, c.message);
    // Must be fatal, since error() may not be called on a result that holds success.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

TEST(Minisign, EveryChangedByteOutsideTheUntrustedCommentIsRefused) {
  Signed s;
  // A short message keeps the sweep cheap, as every byte of the signature file costs two
  // verifications.
  const std::string message = "varnok-launcher 0.3.17";
  test::write_file(s.tmp / "small", message);
  const std::string good = s.key.sign(s.tmp / "small");
  const std::size_t comment_end = good.find('\n');
  const std::size_t prefix = std::string_view("untrusted comment: ").size();
  for (std::size_t i = 0; i < good.size(); ++i) {
    // Two flips reach different errors: 0x01 turns 'B' into 'C', still valid base64, while 0x40
    // turns 'A' into a control byte. The untrusted comment must contain no 'J', because 0x4A ^
    // 0x40 is a newline and would add a line.
    for (char bit : {'\x01', '\x40'}) {
      std::string changed = good;
      changed[i] ^= bit;
      // The untrusted comment's text is not signed; its prefix is required, and everything
      // after it is signed.
      const bool accepted = static_cast<bool>(verify_text(s.public_key(), changed, message));
      EXPECT_EQ(accepted, i >= prefix && i < comment_end) << "byte " << i;
    }
  }
}

TEST(Minisign, Base64RoundTripsAndOddInputNeverCrashes) {
  // The fixed seed makes every run produce the same inputs, so the printed n identifies a failing
  // one. Unsigned arithmetic wraps by definition.
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int n = 0; n < 2000; ++n) {
    std::string bytes(next() % 64, '\0');
    // Takes the top eight bits because the low bits of this generator repeat quickly; the lowest
    // simply alternates.
    for (auto& b : bytes) b = static_cast<char>(next() >> 24);
    auto back = base64_decode(test::base64(bytes));
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, bytes) << n;
    // The same bytes as a key, a signature or base64: refused or read, never a crash.
    (void)PublicKey::from_file_text(bytes);
    (void)PublicKey::from_base64(bytes);
    (void)Signature::parse(bytes);
    (void)base64_decode(bytes);
  }
}

TEST(Minisign, KeyIdReadsAsMinisignPrintsIt) {
  Signed s;
  const std::string first = split_lines(test::read_file(s.key.pub))[0];
  // The tool's own comment line serves as the reference for the id's digits and byte order.
  EXPECT_EQ(first, "untrusted comment: minisign public key " + key_id_text(s.public_key().key_id));
}

TEST(Minisign, RefusesMalformedSignatureFiles) {
  Signed s;
  const auto good = split_lines(s.key.sign(s.tmp / "package"));
  // Copies the good lines on each call, so a case differs from a valid file in one line only.
  auto with = [&](std::size_t i, std::string line) {
    auto l = good;
    l[i] = std::move(line);
    return join_lines(l);
  };
  auto raw = *base64_decode(good[1]);
  std::string unknown = raw;
  unknown[0] = 'X';
  const std::string lead = "Güncelleme imzası okunamadı (";
  // The shortened lines are still well-formed base64 and must be caught by length: dropping four
  // characters loses three bytes, and 80 characters of the global signature decode to 60 bytes
  // instead of 64.
  struct Case {
    std::string text;
    std::string why;
  } cases[] = {
      {"", "dört satır olmalı"},
      {join_lines({good[0], good[1], good[2]}), "dört satır olmalı"},
      {join_lines(good) + "fazla\n", "dört satır olmalı"},
      {with(0, "comment: x"), "ilk satır yorum değil"},
      {with(1, good[1] + "A"), "imza satırı bozuk"},
      {with(1, good[1].substr(4)), "imza satırı bozuk"},
      {with(1, "!!" + good[1].substr(2)), "imza satırı bozuk"},
      {with(1, test::base64(unknown)), "bilinmeyen imza türü"},
      {with(2, "comment: x"), "güvenilir yorum satırı yok"},
      {with(3, good[3].substr(0, 80)), "genel imza satırı bozuk"},
  };
  for (const auto& c : cases) {
    auto r = Signature::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), lead + c.why + ")") << c.text;
  }
  // CR LF line ends and no final newline are read as the tool's own output.
  std::string crlf;
  for (const auto& l : good) crlf += l + "\r\n";
  EXPECT_TRUE(verify_text(s.public_key(), crlf, s.message));
  EXPECT_TRUE(verify_text(s.public_key(), crlf.substr(0, crlf.size() - 2), s.message));
}

TEST(Minisign, ReadsThePublicKeyFileInBase64) {
  Signed s;
  const std::string file = test::read_file(s.key.pub);
  const auto lines = split_lines(file);
  std::string unpadded = s.key.pub_base64();
  while (unpadded.back() == '=') unpadded.pop_back();
  // 152 characters, fewer when the key id begins with zeros (the comment leaves them out).
  EXPECT_GE(s.key.pub_base64().size(), 140u);
  // The upper bound is 39 characters of comment, 16 of key id, 56 of key and two newlines: 113
  // bytes, or 38 groups of four.
  EXPECT_LE(s.key.pub_base64().size(), 152u);
  EXPECT_TRUE(PublicKey::from_base64(unpadded));
  EXPECT_TRUE(PublicKey::from_base64(test::base64(lines[0] + "\n" + lines[1])));

  auto key_raw = *base64_decode(lines[1]);
  // "ED" is the label required of a signature, yet a key carrying it is refused.
  key_raw[1] = 'D';
  const std::string lead = "Güncelleme anahtarı geçersiz (";
  // The input is base64 of the whole key file, with the key line itself base64 inside it. A lone
  // key line is reported as a missing comment, not as a wrong line count, so the comment check has
  // to come first.
  struct Case {
    std::string b64;
    std::string why;
  } cases[] = {
      {lines[1], "ilk satır yorum değil"},  // the key line alone is not the file
      {"", "ilk satır yorum değil"},
      {s.key.pub_base64() + "=", "base64 değil"},
      {test::base64(lines[1] + "\n"), "ilk satır yorum değil"},
      {test::base64(lines[0] + "\n"), "iki satır olmalı"},
      {test::base64(file + "more\n"), "iki satır olmalı"},
      {test::base64("comment\n" + lines[1] + "\n"), "ilk satır yorum değil"},
      {test::base64(lines[0] + "\n" + lines[1].substr(4) + "\n"), "anahtar satırı bozuk"},
      {test::base64(lines[0] + "\n" + test::base64(key_raw) + "\n"), "Ed25519 anahtarı değil"},
  };
  for (const auto& c : cases) {
    auto r = PublicKey::from_base64(c.b64);
    ASSERT_FALSE(r) << c.b64;
    EXPECT_EQ(r.error().message(), lead + c.why + ")") << c.b64;
  }
}

TEST(Minisign, DecodesCanonicalBase64Only) {
  // Padding may be left out, but if present it must be exact. Unused bits must be zero: "Zg" and
  // "Zh" both begin with the byte 'f', but 'h' leaves a stray 1 bit behind.
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zg", "f"},
      {"Zm8=", "fo"},
      {"Zm8", "fo"},
      {"Zm9v", "foo"},
      {"Zh==", nullptr},
      {"Zm9=", nullptr},
      {"Z", nullptr},
      {"Zm9v=", nullptr},
      {"Zg===", nullptr},
      {"Zm 9v", nullptr},
      {"Zm9v\n", nullptr},
      {"Z=g=", nullptr},
      {"-_8=", nullptr},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.in);
    // Tests the pointer, not the text, so the empty input with output "" counts as accepted.
    if (c.out) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.out) << c.in;
    } else {
      EXPECT_FALSE(r) << c.in;
    }
  }
}

}  // namespace
}  // namespace varnok::minisign
