// The strict typed JSON reader. Its messages and the positions they name follow one house
// style: a message, then " at line L column C", where C counts the bytes read on that line up
// to where the problem was seen. Values that were only peeked at count as read for syntax
// errors; record errors (missing field, wrong length) are placed after the record's end.
#include "varnok/base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "varnok/base/text.hpp"

namespace varnok::json {

namespace {

bool is_ws(unsigned char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

int hex_val(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The lead byte tells how many bytes follow, each carrying six bits: U+20AC becomes E2 82 AC.
// Surrogates must not come in here; the string parser joins or refuses them first.
void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A string shown inside a message, in the escaped form `"a\"b"`.
std::string debug_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// A float in plain decimal notation with the shortest digits that read back to the same value,
// always with a decimal point: 1.5, 1.0, 100000000000000000000.0, 0.0000001, -0.0.
std::string decimal_text(double v) {
  char buf[64];
  // Without a precision argument, to_chars writes the shortest digits that read back to the same
  // value. At most 17 digits with sign, point and exponent fit the buffer easily.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  std::string out;
  std::size_t pos = 0;
  if (sci[0] == '-') {
    out += '-';
    pos = 1;
  }
  std::size_t e = sci.find('e');
  std::string digits;
  // Collects the bare digits; the decimal point is placed anew below.
  for (std::size_t k = pos; k < e; ++k)
    if (sci[k] != '.') digits += sci[k];
  int exp = std::stoi(sci.substr(e + 1));
  // value = 0.d1d2d3... * 10^(exp+1)
  int point = exp + 1;  // digits before the decimal point
  // Three cases, by where the point falls. 0.001 is "1e-03": point is -2, giving "0.", two zeros
  // and "1". 1500 is "1.5e+03": digits "15", point 4, so two zeros and ".0" follow. 1.5 has point
  // 1, inside the digits.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace

// A number as read: an unsigned or negative integer, or a float.
struct Reader::Number {
  // Tells which of the fields below holds the value. I64 is used only for negative integers; zero
  // and positive ones are U64.
  enum Kind { U64, I64, F64 } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  // Names the number the way type and range messages quote it, such as "integer `300`".
  std::string unexpected() const {
    switch (kind) {
      case U64:
        return "integer `" + std::to_string(u) + "`";
      case I64:
        return "integer `" + std::to_string(i) + "`";
      case F64:
        return "floating point `" + decimal_text(f) + "`";
    }
    return {};
  }
};

Error Reader::error_at(std::string_view message, std::size_t index) const {
  // peek_error passes one past the current position, which at the end of the text would count a
  // byte that does not exist.
  index = std::min(index, s_.size());
  std::size_t line = 1, start = 0;
  for (std::size_t k = 0; k < index; ++k) {
    if (s_[k] == '\n') {
      ++line;
      start = k + 1;
    }
  }
  return Error(std::string(message) + " at line " + std::to_string(line) + " column " +
               std::to_string(index - start));
}

Error Reader::here(std::string_view message) const {
  return error_at(message, i_);
}
// Counts the byte that was looked at but not consumed, so the column includes the offending byte.
Error Reader::peek_error(std::string_view message) const {
  return error_at(message, i_ + 1);
}

int Reader::peek_ws() {
  while (i_ < s_.size() && is_ws(static_cast<unsigned char>(s_[i_]))) ++i_;
  // The byte is left unconsumed. Going through unsigned char keeps 0xFF at 255, apart from the -1
  // that marks the end of the text.
  return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1;
}

Result<void> Reader::enter() {
  // The counter runs down, and each successful enter needs a matching leave(); otherwise values
  // that merely follow one another would use up the nesting allowance.
  if (--depth_ == 0) return fail(peek_error("recursion limit exceeded"));
  return {};
}

// Matches what follows the first letter of null, true or false. A wrong byte is consumed before
// the error, so the column includes it.
Result<void> Reader::ident(std::string_view rest) {
  for (char want : rest) {
    if (i_ >= s_.size()) return fail(here("EOF while parsing a value"));
    char got = s_[i_++];
    if (got != want) return fail(here("expected ident"));
  }
  return {};
}

// The value that comes next does not fit `expected`: "invalid type: " names what it is. A
// scalar is read whole and placed after its last byte; an array or an object ("sequence",
// "map") is placed before its opening bracket.
Error Reader::unexpected(std::string_view expected) {
  int c = peek_ws();
  std::string what;
  auto tail = [&](const std::string& w) {
    return here("invalid type: " + w + ", expected " + std::string(expected));
  };
  switch (c) {
    case -1:
      return peek_error("EOF while parsing a value");
    case 'n': {
      ++i_;
      // A malformed value is reported as its own syntax error, ahead of the type mismatch.
      if (auto r = ident("ull"); !r) return r.error();
      return tail("null");
    }
    case 't': {
      ++i_;
      if (auto r = ident("rue"); !r) return r.error();
      return tail("boolean `true`");
    }
    case 'f': {
      ++i_;
      if (auto r = ident("alse"); !r) return r.error();
      return tail("boolean `false`");
    }
    case '"': {
      ++i_;
      std::string s;
      if (auto r = parse_string_into(s); !r) return r.error();
      return tail("string " + debug_string(s));
    }
    case '[':
      return tail("sequence");
    case '{':
      return tail("map");
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        auto n = parse_number();
        if (!n) return n.error();
        return tail(n->unexpected());
      }
      return peek_error("expected value");
  }
}

// Checks JSON's number grammar by hand and gathers integer digits on the way; only floats are then
// converted from the text. The caller must have skipped whitespace, because the sign or first
// digit is taken from the current position.
Result<Reader::Number> Reader::parse_number() {
  const std::size_t start = i_;
  bool negative = false;
  if (i_ < s_.size() && s_[i_] == '-') {
    negative = true;
    ++i_;
  }
  if (i_ >= s_.size()) return fail(here("EOF while parsing a value"));
  char first = s_[i_++];
  std::uint64_t sig = 0;
  bool overflow = false;
  if (first == '0') {
    // A leading zero must stand alone: 0 and 0.5 are numbers, 01 is not.
    if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') return fail(peek_error("invalid number"));
  } else if (first >= '1' && first <= '9') {
    sig = static_cast<std::uint64_t>(first - '0');
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      auto d = static_cast<std::uint64_t>(s_[i_] - '0');
      // Tests before multiplying, so sig never wraps. With sig 1844674407370955161, a digit 5
      // still fits and gives UINT64_MAX, while 6 is too much. After an overflow the remaining
      // digits are only passed over.
      if (!overflow && sig > (UINT64_MAX - d) / 10) overflow = true;
      if (!overflow) sig = sig * 10 + d;
      ++i_;
    }
  } else {
    return fail(here("invalid number"));
  }
  // An integer above the unsigned 64-bit range is not refused here but read as a float, which the
  // integer readers then reject by type.
  bool is_float = overflow;
  if (i_ < s_.size() && s_[i_] == '.') {
    is_float = true;
    ++i_;
    bool digit = false;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      ++i_;
      digit = true;
    }
    // At least one digit must follow the point; the message depends on whether the text ended
    // there or another byte came.
    if (!digit) {
      if (i_ < s_.size()) return fail(peek_error("invalid number"));
      return fail(peek_error("EOF while parsing a value"));
    }
  }
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    is_float = true;
    ++i_;
    if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (i_ >= s_.size()) return fail(here("EOF while parsing a value"));
    char d = s_[i_++];
    if (d < '0' || d > '9') return fail(here("invalid number"));
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
  }
  Number n{};
  if (!is_float) {
    if (!negative) {
      n.kind = Number::U64;
      n.u = sig;
      return n;
    }
    // -0 and values below the signed range read as floats.
    if (sig != 0 && sig <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      n.kind = Number::I64;
      // 9223372036854775808 does not fit a signed 64-bit integer, so INT64_MIN is given directly
      // instead of by negation.
      n.i = sig == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                             : -static_cast<std::int64_t>(sig);
      return n;
    }
  }
  n.kind = Number::F64;
  double v = 0;
  // Converts exactly the span checked above, minus sign included, and without regard to the
  // locale.
  auto r = std::from_chars(s_.data() + start, s_.data() + i_, v);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is refused.
    std::string_view txt(s_.data() + start, i_ - start);
    auto epos = txt.find_first_of("eE");
    // from_chars reports both directions with the same code and leaves v unset, so the sign of the
    // exponent decides: 1e-400 becomes 0.0, 1e400 is an error.
    bool neg_exp = epos != std::string_view::npos && epos + 1 < txt.size() && txt[epos + 1] == '-';
    if (!neg_exp) return fail(here("number out of range"));
    v = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || std::isinf(v)) {
    return fail(here("number out of range"));
  }
  n.f = v;
  return n;
}

// Reads the rest of a string whose opening quote was consumed.
Result<void> Reader::parse_string_into(std::string& out) {
  out.clear();
  const std::size_t n = s_.size();
  // Marks the start of a run of plain bytes. Runs are appended whole when a quote or an escape
  // ends them, and escapes are decoded one at a time between them.
  std::size_t start = i_;
  for (;;) {
    while (i_ < n) {
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++i_;
    }
    if (i_ >= n) return fail(here("EOF while parsing a string"));
    auto c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      out.append(s_.data() + start, i_ - start);
      ++i_;
      // The scan lets bytes from 0x80 up through unexamined, so the finished string is checked as
      // a whole; such an error is placed after the closing quote.
      if (!valid_utf8(out)) return fail(here("invalid unicode code point"));
      return {};
    }
    if (c < 0x20) {
      ++i_;
      return fail(here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    out.append(s_.data() + start, i_ - start);
    ++i_;
    if (i_ >= n) return fail(here("EOF while parsing a string"));
    char e = s_[i_++];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto hex4 = [&]() -> Result<std::uint32_t> {
          if (i_ + 4 > n) {
            i_ = n;
            return fail(here("EOF while parsing a string"));
          }
          std::uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            int h = hex_val(static_cast<unsigned char>(s_[i_ + k]));
            if (h < 0) {
              i_ += 4;
              return fail(here("invalid escape"));
            }
            v = v * 16 + static_cast<std::uint32_t>(h);
          }
          i_ += 4;
          return v;
        };
        auto first = hex4();
        if (!first) return std::unexpected(first.error());
        std::uint32_t cp = *first;
        // A low surrogate may only come second in a pair.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(here("lone leading surrogate in hex escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i_ >= n) return fail(here("EOF while parsing a string"));
          if (s_[i_] != '\\') {
            ++i_;
            return fail(here("unexpected end of hex escape"));
          }
          ++i_;
          if (i_ >= n) return fail(here("EOF while parsing a string"));
          if (s_[i_] != 'u') {
            ++i_;
            return fail(here("unexpected end of hex escape"));
          }
          ++i_;
          auto second = hex4();
          if (!second) return std::unexpected(second.error());
          if (*second < 0xDC00 || *second > 0xDFFF)
            return fail(here("lone leading surrogate in hex escape"));
          cp = (((cp - 0xD800) << 10) | (*second - 0xDC00)) + 0x10000;
        }
        push_utf8(out, cp);
        break;
      }
      default:
        return fail(here("invalid escape"));
    }
    // The next plain run begins after the escape; without this the escape's own bytes would be
    // copied too.
    start = i_;
  }
}

// Starts after the opening quote, like parse_string_into, but builds nothing. It checks control
// bytes and the form of escapes, not UTF-8 or the pairing of surrogates.
Result<void> Reader::skip_string() {
  const std::size_t n = s_.size();
  for (;;) {
    while (i_ < n) {
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++i_;
    }
    if (i_ >= n) return fail(here("EOF while parsing a string"));
    auto c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      ++i_;
      return {};
    }
    if (c < 0x20) {
      return fail(here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    ++i_;
    if (i_ >= n) return fail(here("EOF while parsing a string"));
    char e = s_[i_++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u':
        // Tested before the digits are looked at, so the loop below cannot read past the end of
        // the text.
        if (i_ + 4 > n) {
          i_ = n;
          return fail(here("EOF while parsing a string"));
        }
        for (int k = 0; k < 4; ++k) {
          if (hex_val(static_cast<unsigned char>(s_[i_ + k])) < 0) {
            i_ += 4;
            return fail(here("invalid escape"));
          }
        }
        i_ += 4;
        break;
      default:
        return fail(here("invalid escape"));
    }
  }
}

// Expects the minus sign to be consumed already. Only the grammar is checked, so 1e999 passes here
// although parse_number refuses it as out of range.
Result<void> Reader::skip_number() {
  auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
  char c = i_ < s_.size() ? s_[i_++] : '\0';
  if (i_ > s_.size()) i_ = s_.size();
  if (c == '0') {
    if (digit()) return fail(peek_error("invalid number"));
  } else if (c >= '1' && c <= '9') {
    while (digit()) ++i_;
  } else {
    return fail(here("invalid number"));
  }
  if (i_ < s_.size() && s_[i_] == '.') {
    ++i_;
    if (!digit()) return fail(peek_error("invalid number"));
    while (digit()) ++i_;
  }
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    ++i_;
    if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (!digit()) {
      // Consumes the offending byte, if there is one, so the column includes it.
      if (i_ < s_.size()) ++i_;
      return fail(here("invalid number"));
    }
    while (digit()) ++i_;
  }
  return {};
}

// Iterative, so deeply nested values that a record does not know cannot exhaust the stack.
Result<void> Reader::skip() {
  // Holds the opening brackets not yet closed. In [1,{"a":2}] it grows to "[{"; after the 2, the
  // inner loop pops both and the whole value is done. Its depth is not counted against the
  // recursion limit.
  std::vector<char> stack;
  for (;;) {
    int c = peek_ws();
    bool opened = false;
    switch (c) {
      case -1:
        return fail(peek_error("EOF while parsing a value"));
      case 'n':
        ++i_;
        if (auto r = ident("ull"); !r) return r;
        break;
      case 't':
        ++i_;
        if (auto r = ident("rue"); !r) return r;
        break;
      case 'f':
        ++i_;
        if (auto r = ident("alse"); !r) return r;
        break;
      case '"':
        ++i_;
        if (auto r = skip_string(); !r) return r;
        break;
      case '[':
      case '{':
        ++i_;
        stack.push_back(static_cast<char>(c));
        opened = true;
        break;
      default:
        if (c == '-') {
          ++i_;
          if (auto r = skip_number(); !r) return r;
        } else if (c >= '0' && c <= '9') {
          if (auto r = skip_number(); !r) return r;
        } else {
          return fail(peek_error("expected value"));
        }
    }
    // After a value (or an opening bracket): close what ends here, then find the next value.
    bool accept_comma = !opened;
    // A comma is accepted only after a complete value, so "[,1]" fails at the comma. Closing a
    // bracket completes a value in turn, which is why several brackets can close in one pass.
    for (;;) {
      // The outermost value is complete. Whatever follows it, even whitespace, is left for the
      // caller.
      if (stack.empty()) return {};
      char frame = stack.back();
      int d = peek_ws();
      if (d == ',' && accept_comma) {
        ++i_;
        // After a comma a value must follow: the outer loop meets the ']' of "[1,]" where it
        // expects a value and reports it.
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++i_;
        stack.pop_back();
        accept_comma = true;
        continue;
      }
      if (d == -1)
        return fail(
            peek_error(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
      if (accept_comma)
        return fail(peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      break;
    }
    // Inside an object the key and its colon are consumed here, so the outer loop always starts at
    // a value.
    if (stack.back() == '{') {
      int k = peek_ws();
      if (k == '"') {
        ++i_;
      } else if (k == -1) {
        return fail(peek_error("EOF while parsing an object"));
      } else {
        return fail(peek_error("key must be a string"));
      }
      if (auto r = skip_string(); !r) return r;
      int colon = peek_ws();
      if (colon == ':') {
        ++i_;
      } else if (colon == -1) {
        return fail(peek_error("EOF while parsing an object"));
      } else {
        return fail(peek_error("expected `:`"));
      }
    }
  }
}

Result<std::string_view> Reader::raw() {
  // Moves past whitespace first, so the returned text begins with the value's first byte.
  peek_ws();
  const std::size_t start = i_;
  if (auto r = skip(); !r) return std::unexpected(r.error());
  // A view into the text being read, not a decoded value: escapes stay as written, and it is
  // usable only while that text exists.
  return s_.substr(start, i_ - start);
}

Result<std::string> Reader::string() {
  int c = peek_ws();
  if (c == -1) return fail(peek_error("EOF while parsing a value"));
  if (c != '"') return fail(unexpected("a string"));
  ++i_;
  std::string s;
  if (auto r = parse_string_into(s); !r) return std::unexpected(r.error());
  return s;
}

Result<bool> Reader::boolean() {
  int c = peek_ws();
  if (c == -1) return fail(peek_error("EOF while parsing a value"));
  if (c == 't') {
    ++i_;
    if (auto r = ident("rue"); !r) return std::unexpected(r.error());
    return true;
  }
  if (c == 'f') {
    ++i_;
    if (auto r = ident("alse"); !r) return std::unexpected(r.error());
    return false;
  }
  return fail(unexpected("a boolean"));
}

Result<bool> Reader::null() {
  // False consumes no part of the value, so the caller can go on to read it with another method.
  // The end of the text also gives false, and that next read reports it. Once an 'n' is seen,
  // anything but null is an error.
  if (peek_ws() != 'n') return false;
  ++i_;
  if (auto r = ident("ull"); !r) return std::unexpected(r.error());
  return true;
}

// The reader behind the unsigned widths: max sets the range and type names it in messages. For u8,
// 300 is an invalid value, and so is -1, while 1.0 is an invalid type although its value is whole.
Result<std::uint64_t> Reader::unsigned_int(std::uint64_t max, const char* type) {
  int c = peek_ws();
  if (c == -1) return fail(peek_error("EOF while parsing a value"));
  if (c != '-' && (c < '0' || c > '9')) return fail(unexpected(type));
  auto n = parse_number();
  if (!n) return std::unexpected(n.error());
  std::string expected = type;
  switch (n->kind) {
    case Number::U64:
      if (n->u > max)
        return fail(here("invalid value: " + n->unexpected() + ", expected " + expected));
      return n->u;
    case Number::I64:
      return fail(here("invalid value: " + n->unexpected() + ", expected " + expected));
    case Number::F64:
      return fail(here("invalid type: " + n->unexpected() + ", expected " + expected));
  }
  return 0;
}

Result<std::uint32_t> Reader::u32() {
  auto v = unsigned_int(UINT32_MAX, "u32");
  if (!v) return std::unexpected(v.error());
  // Loses nothing, as the value was already held to UINT32_MAX.
  return static_cast<std::uint32_t>(*v);
}
Result<std::uint16_t> Reader::u16() {
  auto v = unsigned_int(UINT16_MAX, "u16");
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint16_t>(*v);
}
Result<std::uint8_t> Reader::u8() {
  auto v = unsigned_int(UINT8_MAX, "u8");
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint8_t>(*v);
}

Result<std::int64_t> Reader::i64() {
  int c = peek_ws();
  if (c == -1) return fail(peek_error("EOF while parsing a value"));
  if (c != '-' && (c < '0' || c > '9')) return fail(unexpected("i64"));
  auto n = parse_number();
  if (!n) return std::unexpected(n.error());
  switch (n->kind) {
    // Non-negative numbers arrive as U64, so only the upper bound needs a test here.
    case Number::U64:
      if (n->u > static_cast<std::uint64_t>(INT64_MAX))
        return fail(here("invalid value: " + n->unexpected() + ", expected i64"));
      return static_cast<std::int64_t>(n->u);
    case Number::I64:
      return n->i;
    // Also reached by integers beyond the 64-bit ranges, which parse_number turned into floats.
    case Number::F64:
      return fail(here("invalid type: " + n->unexpected() + ", expected i64"));
  }
  return 0;
}

// True leaves the reader in front of an element, false in front of the closing bracket, which the
// caller must consume. first must be true for the first call; it tells whether a comma is due.
Result<bool> Reader::next_element(bool& first) {
  int d = peek_ws();
  if (d == ']') return false;
  if (d == -1) return fail(peek_error("EOF while parsing a list"));
  if (!first) {
    if (d != ',') return fail(peek_error("expected `,` or `]`"));
    ++i_;
    d = peek_ws();
    // Checked here because the next call would otherwise take the ']' for a proper end.
    if (d == ']') return fail(peek_error("trailing comma"));
    if (d == -1) return fail(peek_error("EOF while parsing a value"));
  }
  first = false;
  return true;
}

// Works like next_element, with no value standing for the closing brace, which stays unconsumed.
// The colon after the key is left for colon().
Result<std::optional<std::string>> Reader::next_key(bool& first) {
  int d = peek_ws();
  if (d == '}') return std::nullopt;
  if (d == -1) return fail(peek_error("EOF while parsing an object"));
  if (!first) {
    if (d != ',') return fail(peek_error("expected `,` or `}`"));
    ++i_;
    d = peek_ws();
    if (d == '}') return fail(peek_error("trailing comma"));
    if (d == -1) return fail(peek_error("EOF while parsing a value"));
  }
  first = false;
  if (d != '"') return fail(peek_error("key must be a string"));
  ++i_;
  std::string key;
  // Keys are decoded before anyone compares them, so a name spelled with escapes matches its plain
  // form.
  if (auto r = parse_string_into(key); !r) return std::unexpected(r.error());
  return key;
}

Result<void> Reader::colon() {
  int c = peek_ws();
  if (c == -1) return fail(peek_error("EOF while parsing an object"));
  if (c != ':') return fail(peek_error("expected `:`"));
  ++i_;
  return {};
}

Result<void> Reader::open(char bracket, std::string_view expected) {
  int c = peek_ws();
  if (c == -1) return fail(peek_error("EOF while parsing a value"));
  if (c != bracket) return fail(unexpected(expected));
  // Counted before the bracket is consumed, so a recursion error is placed at the bracket itself.
  // After a success the caller owes a leave().
  if (auto r = enter(); !r) return r;
  ++i_;
  return {};
}

Result<void> Reader::sequence(const std::function<Result<void>(Reader&)>& element) {
  if (auto r = open('[', "a sequence"); !r) return r;
  // The loop sits in a lambda so that its many early returns all pass through the leave() below.
  // Each call of element must consume exactly one value, or the next comma check fails.
  Result<void> body = [&]() -> Result<void> {
    bool first = true;
    for (;;) {
      auto more = next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      if (auto r = element(*this); !r) return r;
    }
  }();
  leave();
  if (!body) return body;
  // Left standing by next_element when it reported the end.
  ++i_;  // the closing bracket
  return {};
}

// Entries are handed over in document order and repeated keys are not detected, so the callback
// decides what a second one does. It must consume the value that follows the colon.
Result<void> Reader::map(const std::function<Result<void>(Reader&, std::string key)>& entry) {
  if (auto r = open('{', "a map"); !r) return r;
  Result<void> body = [&]() -> Result<void> {
    bool first = true;
    for (;;) {
      auto key = next_key(first);
      if (!key) return std::unexpected(key.error());
      if (!*key) return {};
      if (auto r = colon(); !r) return r;
      if (auto r = entry(*this, std::move(**key)); !r) return r;
    }
  }();
  leave();
  if (!body) return body;
  ++i_;  // the closing brace
  return {};
}

// A record may be written in two ways, as an object with named fields or as an array with the
// values in the order of the list, so reordering the fields changes what the array form means.
Result<void> Reader::record(std::string_view name, std::initializer_list<Field> fields) {
  const std::string expected = "struct " + std::string(name);
  int c = peek_ws();
  if (c == '{') return record_object(fields);
  if (c == '[') return record_array(expected, fields);
  if (c == -1) return fail(peek_error("EOF while parsing a value"));
  return fail(unexpected(expected));
}

Result<void> Reader::record_object(std::initializer_list<Field> fields) {
  // The bracket was already seen by record(), so the empty expectation never reaches a message.
  if (auto r = open('{', ""); !r) return r;
  // One flag per entry of the field list, used both to refuse duplicates and to find missing
  // fields.
  std::vector<bool> seen(fields.size(), false);
  Result<void> body = [&]() -> Result<void> {
    bool first = true;
    for (;;) {
      auto key = next_key(first);
      if (!key) return std::unexpected(key.error());
      if (!*key) return {};
      const Field* field = nullptr;
      std::size_t idx = 0;
      for (const Field& f : fields) {
        if (f.name == **key) {
          field = &f;
          break;
        }
        ++idx;
      }
      // For an unknown key idx equals the list's size, so field must be tested first. A duplicate
      // is refused before its second value is read and cannot overwrite the first.
      if (field && seen[idx]) {
        peek_ws();
        return fail(here("duplicate field `" + **key + "`"));
      }
      if (auto r = colon(); !r) return r;
      if (field) {
        seen[idx] = true;
        // Reads the value straight into whatever the field is bound to; if a later field fails,
        // the earlier ones have already been set.
        if (auto r = field->read(*this); !r) return r;
      } else if (auto r = skip(); !r) {
        return r;
      }
    }
  }();
  leave();
  if (!body) return body;
  ++i_;  // the closing brace
  std::size_t idx = 0;
  for (const Field& f : fields) {
    // Runs after the closing brace and names the first missing field in list order, not document
    // order. An absent optional field is simply not read.
    if (f.required && !seen[idx]) return fail(here("missing field `" + std::string(f.name) + "`"));
    ++idx;
  }
  return {};
}

Result<void> Reader::record_array(const std::string& expected,
                                  std::initializer_list<Field> fields) {
  if (auto r = open('[', ""); !r) return r;
  // Index of the first required field that the array does not hold, if any.
  std::size_t short_at = SIZE_MAX;
  Result<void> body = [&]() -> Result<void> {
    bool first = true, closed = false;
    std::size_t idx = 0;
    for (const Field& f : fields) {
      if (!closed) {
        auto more = next_element(first);
        if (!more) return std::unexpected(more.error());
        // Once the array has ended, no further element is looked for; the remaining fields are
        // only checked for being required. Optional fields at the end may therefore be left out.
        closed = !*more;
        if (!closed) {
          if (auto r = f.read(*this); !r) return r;
        }
      }
      if (closed && f.required) {
        // Noted rather than reported, so that the error can be placed after the closing bracket.
        // With three required fields, [1,2] stops at index 2 and gives "invalid length 2", with 3
        // elements expected.
        short_at = idx;
        return {};
      }
      ++idx;
    }
    return {};
  }();
  leave();
  if (!body) return body;
  if (short_at != SIZE_MAX) {
    peek_ws();
    ++i_;  // the closing bracket, already seen
    return fail(here("invalid length " + std::to_string(short_at) + ", expected " + expected +
                     " with " + std::to_string(fields.size()) + " element" +
                     (fields.size() == 1 ? "" : "s")));
  }
  // Nothing may follow the record's last value.
  int d = peek_ws();
  if (d == ']') {
    ++i_;
    return {};
  }
  // Tells two cases apart. For a record of two fields, [1,2,] is a trailing comma, while [1,2,3]
  // gives "trailing characters" placed at the extra value.
  if (d == ',') {
    ++i_;
    if (peek_ws() == ']') return fail(peek_error("trailing comma"));
  }
  if (d == -1) return fail(peek_error("EOF while parsing a list"));
  return fail(peek_error("trailing characters"));
}

// Meant for after the last value: the readers stop right behind what they read, so without this
// call further text would go unnoticed.
Result<void> Reader::end() {
  if (peek_ws() != -1) return fail(peek_error("trailing characters"));
  return {};
}

Result<void> read_value(Reader& r, std::string& out) {
  auto v = r.string();
  if (!v) return std::unexpected(v.error());
  // The target is set only after a successful read; on an error it keeps its former value.
  out = std::move(*v);
  return {};
}
Result<void> read_value(Reader& r, bool& out) {
  auto v = r.boolean();
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}

namespace {
// The shared body of the integer overloads below. The type of the target picks the overload and
// with it the accepted range: 70000 fits a std::uint32_t field but fails for a std::uint16_t one.
template <class T, class F>
Result<void> assign(T& out, F&& get) {
  auto v = get();
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}
}  // namespace

Result<void> read_value(Reader& r, std::uint8_t& out) {
  return assign(out, [&] { return r.u8(); });
}
Result<void> read_value(Reader& r, std::uint16_t& out) {
  return assign(out, [&] { return r.u16(); });
}
Result<void> read_value(Reader& r, std::uint32_t& out) {
  return assign(out, [&] { return r.u32(); });
}
Result<void> read_value(Reader& r, std::uint64_t& out) {
  return assign(out, [&] { return r.u64(); });
}
Result<void> read_value(Reader& r, std::int64_t& out) {
  return assign(out, [&] { return r.i64(); });
}

std::string without_place(const Error& error) {
  const std::string& m = error.message();
  const std::size_t at = m.rfind(" at line ");
  if (at == std::string::npos) return m;
  // Only the exact suffix that error_at writes is taken off.
  std::string_view rest = std::string_view(m).substr(at + 9);
  // Takes a run of digits off the front of rest and tells whether there was at least one.
  auto digits = [&rest] {
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    rest.remove_prefix(n);
    return n > 0;
  };
  if (!digits() || !rest.starts_with(" column ")) return m;
  rest.remove_prefix(8);
  // Anything left after the column number means that the words belong to the message, which is
  // then returned whole.
  if (!digits() || !rest.empty()) return m;
  return m.substr(0, at);
}

// Writes a JSON string literal, quotes included. Unlike debug_string it uses only JSON's own
// escapes, so its output can be parsed again; bytes from 0x80 up are copied without a check for
// valid UTF-8.
std::string quote(std::string_view s) {
  static const char* hexd = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hexd[c >> 4];
          out += hexd[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace varnok::json
