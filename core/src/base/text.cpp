/*
 * Checks, repairs, escapes and trims text that may hold arbitrary bytes, and compares or folds
 * ASCII case. The UTF-8 functions share one decoder step, utf8_seq, which measures the sequence at
 * an index; each caller advances by that length and decides for itself what a 0 means: reject,
 * replace or escape. trim_space repairs its input first, so its own loop never meets a 0. No
 * function keeps state between calls, and results are new strings or plain values.
 */
#include "varnok/base/text.hpp"

#include <cstdint>

namespace varnok {

namespace {
// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is ill-formed.
std::size_t utf8_seq(std::string_view s, std::size_t i) {
  // Needs i < s.size(), since the lead byte is read unchecked; the bytes after it are checked
  // against the end.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  unsigned char c = p[i];
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are refused as leads because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // Only the second byte has a narrowed range: after E0 and F0 it shuts out overlong forms,
    // after ED the surrogates, and after F4 values above U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + 1 >= n || p[i + 1] < lo || p[i + 1] > hi) return 0;
  for (std::size_t k = 2; k < len; ++k)
    if (i + k >= n || (p[i + k] & 0xC0) != 0x80) return 0;
  return len;
}
}  // namespace

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = utf8_seq(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = utf8_seq(s, i);
    if (len) {
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    // Replace the maximal ill-formed prefix (the lead byte and any valid continuations).
    out += "\xEF\xBF\xBD";
    unsigned char c = p[i++];
    // Counts the continuation bytes the lead asks for. E2 82 41 wants two, takes 82 and stops at
    // 41, giving one U+FFFD and then "A". E0 80 gives two, as 80 is below the A0 that must follow
    // E0.
    std::size_t want = c >= 0xF0 && c <= 0xF4   ? 3
                       : c >= 0xE0 && c <= 0xEF ? 2
                       : c >= 0xC2 && c <= 0xDF ? 1
                                                : 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    for (std::size_t k = 0; k < want && i < s.size(); ++k) {
      unsigned char d = p[i];
      if (k == 0 ? (d < lo || d > hi) : (d & 0xC0) != 0x80) break;
      ++i;
    }
  }
  return out;
}

std::string escape_controls(std::string_view s, LineBreak line_break) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  auto escaped = [&](const char* prefix, unsigned char c) {
    out += prefix;
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  };
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = utf8_seq(s, i);
    const unsigned char c = p[i];
    if (len == 0) {
      escaped("\\x", c);  // one byte at a time: nothing of the input is lost
      i += 1;
    } else if (len == 1 &&
               (c == 0x7F || (c < 0x20 && (c != '\n' || line_break == LineBreak::escape)))) {
      escaped("\\x", c);
      i += 1;
    } else if (len == 2 && c == 0xC2 && p[i + 1] < 0xA0) {
      escaped("\\u00", p[i + 1]);
      i += 2;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}
}  // namespace

std::string trim_space(std::string_view s) {
  const std::string text = lossy_utf8(s);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // These start values mean that nothing but space has been seen; if that holds to the end, begin
  // < end is false and the result is empty.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = utf8_seq(text, i);
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E3 80 80
    // starts as 3 and becomes 0x3000, the ideographic space.
    char32_t cp = len == 1 ? p[i] : p[i] & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
    if (!is_space(cp)) {
      if (begin == text.size()) begin = i;
      end = i + len;
    }
    i += len;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string();
}

std::string size_limit_text(std::uint64_t bytes) {
  // Only whole multiples are shown in MiB: 2097152 gives "2 MiB", while 1572864 is written out in
  // bytes.
  if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bayt";
}

}  // namespace varnok
