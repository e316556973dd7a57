#include "phone/internal.hpp"

#include <cstdint>

namespace varnok::phone {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::size_t space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto is = [&](std::string_view seq) { return s.starts_with(seq) ? seq.size() : 0; };
  // U+0085, U+00A0
  if (std::size_t k = is("\xC2\x85") + is("\xC2\xA0")) return k;
  // U+1680
  if (std::size_t k = is("\xE1\x9A\x80")) return k;
  // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
  if (s.size() >= 3 && c == 0xE2) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    const auto b2 = static_cast<unsigned char>(s[2]);
    if (b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) && b2 >= 0x80)
      return 3;
    if (b1 == 0x81 && b2 == 0x9F) return 3;
  }
  // U+3000
  return is("\xE3\x80\x80");
}

std::string_view trim(std::string_view s) {
  while (std::size_t k = space_at(s)) s.remove_prefix(k);
  // Trailing white space: find the last character start and test it.
  for (;;) {
    std::size_t i = s.size();
    if (i == 0) break;
    std::size_t start = i - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && i - start < 4)
      --start;
    const std::size_t k = space_at(s.substr(start));
    if (k == 0 || start + k != i) break;
    s.remove_suffix(k);
  }
  return s;
}

}  // namespace varnok::phone
