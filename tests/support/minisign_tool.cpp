/*
 * Runs the external minisign program to make keys and signatures, then works on the text files it
 * leaves on disk. A key pair is made first, since signing and reading the public key both start
 * from its paths. The base64 helpers at the end let a signature be taken apart and rebuilt in
 * memory, without another run of the tool.
 */
#include "support/minisign_tool.hpp"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace varnok::test {

namespace {

// The tool is started through env, which looks it up in PATH, so PATH is the one variable passed
// on. Arguments travel as separate strings and need no shell quoting.
void run_minisign(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"minisign"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::map<std::string, std::string> env;
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  const ChildResult r = run_child("/usr/bin/env", argv, env);
  if (r.status != 0) throw std::runtime_error("minisign failed: " + r.err + r.out);
}

}  // namespace

MinisignKey MinisignKey::make(const std::filesystem::path& stem) {
  MinisignKey k{stem.string() + ".pub", stem.string() + ".key"};
  // -W makes a key without a password, so nothing prompts; -f replaces files left at the same
  // stem.
  run_minisign({"-G", "-W", "-f", "-p", k.pub.string(), "-s", k.sec.string()});
  return k;
}

std::string MinisignKey::pub_base64() const {
  return base64(read_file(pub));
}

std::string MinisignKey::sign(const std::filesystem::path& file, bool legacy,
                              const std::string& trusted_comment) const {
  const std::string out = file.string() + ".minisig";
  std::vector<std::string> args{"-S", "-s", sec.string(), "-m", file.string(), "-x", out};
  if (legacy) args.push_back("-l");
  if (!trusted_comment.empty()) {
    args.push_back("-t");
    args.push_back(trusted_comment);
  }
  run_minisign(args);
  return read_file(out);
}

std::string MinisignKey::with_own_key_id(const std::string& signature) const {
  // The second line of each file: the key line, and the signature line.
  auto second_line = [](const std::string& text) {
    // Without a second newline the length comes out huge, and substr and replace clamp it to the
    // end of the text.
    const std::size_t start = text.find('\n') + 1;
    return std::pair{start, text.find('\n', start) - start};
  };
  const std::string key_file = read_file(pub);
  const auto [ks, kl] = second_line(key_file);
  const std::string key_raw = unbase64(key_file.substr(ks, kl));
  const auto [ss, sl] = second_line(signature);
  std::string sig_raw = unbase64(signature.substr(ss, sl));
  // The id is swapped for one of equal length, so the signature bytes behind it stay those of the
  // original signer.
  sig_raw.replace(2, 8, key_raw.substr(2, 8));  // after the two algorithm bytes
  std::string out = signature;
  out.replace(ss, sl, base64(sig_raw));
  return out;
}

std::string unbase64(std::string_view text) {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    // Padding ends the data. "TWE=" yields 18 bits: the two bytes "Ma", with the 2 spare bits
    // dropped.
    if (c == '=') break;
    acc = (acc << 6) | static_cast<std::uint32_t>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(v >> s) & 63]);
  }
  // One byte left over gives two characters and "==" ("M" is "TQ=="), two give three and "=" ("Ma"
  // is "TWE=").
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace varnok::test
