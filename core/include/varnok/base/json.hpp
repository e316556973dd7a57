#pragma once
// Strict typed JSON reading: a pull parser over UTF-8 bytes that tracks line and column,
// and record readers. Records are read all or nothing; messages follow one house style,
// e.g. "missing field `patch` at line 1 column 120".
//
//   Result<void> read_json(json::Reader& r, FileFp& v) {
//     return r.record("FileFp", {json::req("path", v.path), json::req("size", v.size),
//                                json::req("sha256", v.sha256)});
//   }
//   auto fp = json::from_bytes<FileFp>(text);
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varnok/base/error.hpp"

namespace varnok::json {

class Reader;

// One field of a record: its key, how to read its value, and whether it may be missing.
struct Field {
  std::string_view name;
  std::function<Result<void>(Reader&)> read;
  bool required = true;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : s_(bytes) {}

  Result<std::string> string();
  Result<bool> boolean();
  Result<std::uint64_t> u64() { return unsigned_int(UINT64_MAX, "u64"); }
  Result<std::uint32_t> u32();
  Result<std::uint16_t> u16();
  Result<std::uint8_t> u8();
  Result<std::int64_t> i64();
  // Consumes a `null` if one comes next; true when it did.
  Result<bool> null();
  // Skips one value of any kind, checking its syntax.
  Result<void> skip();
  // Skips one value as `skip` does and returns its text, to be read later by a reader of its own.
  Result<std::string_view> raw();

  // A JSON array; element is called once per element and must read exactly one value.
  Result<void> sequence(const std::function<Result<void>(Reader&)>& element);
  // A JSON object with string keys; entry reads the value of each key.
  Result<void> map(const std::function<Result<void>(Reader&, std::string key)>& entry);
  // A record in object form (keys in any order, unknown keys skipped, duplicates rejected)
  // or array form (values in field order; missing trailing non-required values keep defaults).
  Result<void> record(std::string_view name, std::initializer_list<Field> fields);

  // Only white space may follow the document.
  Result<void> end();

  // Error with the position of the byte at index (or the current position).
  Error error_at(std::string_view message, std::size_t index) const;

 private:
  Result<std::uint64_t> unsigned_int(std::uint64_t max, const char* type);
  struct Number;
  Result<Number> parse_number();
  Result<void> parse_string_into(std::string& out);
  Result<void> skip_string();
  Result<void> skip_number();
  Result<void> ident(std::string_view rest);
  // Steps of arrays and objects: the next element (false at the end), the next key
  // (none at the end), the colon after a key, and an opening bracket of the expected kind.
  Result<bool> next_element(bool& first);
  Result<std::optional<std::string>> next_key(bool& first);
  Result<void> colon();
  Result<void> open(char bracket, std::string_view expected);
  Result<void> record_object(std::initializer_list<Field> fields);
  Result<void> record_array(const std::string& expected, std::initializer_list<Field> fields);
  Error unexpected(std::string_view expected);
  Error peek_error(std::string_view message) const;
  Error here(std::string_view message) const;
  int peek_ws();  // skips white space; next byte or -1 at the end
  Result<void> enter();
  void leave() { ++depth_; }

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 128;
};

// Reading of value types, by overload; records provide read_json(Reader&, T&).
Result<void> read_value(Reader& r, std::string& out);
Result<void> read_value(Reader& r, bool& out);
Result<void> read_value(Reader& r, std::uint8_t& out);
Result<void> read_value(Reader& r, std::uint16_t& out);
Result<void> read_value(Reader& r, std::uint32_t& out);
Result<void> read_value(Reader& r, std::uint64_t& out);
Result<void> read_value(Reader& r, std::int64_t& out);

template <class T>
Result<void> read_value(Reader& r, T& out) requires requires {
  read_json(r, out);
}
{ return read_json(r, out); }
template <class T>
Result<void> read_value(Reader& r, std::optional<T>& out) {
  auto n = r.null();
  if (!n) return std::unexpected(n.error());
  if (*n) {
    out.reset();
    return {};
  }
  T v{};
  auto res = read_value(r, v);
  if (!res) return res;
  out = std::move(v);
  return {};
}
template <class T>
Result<void> read_value(Reader& r, std::vector<T>& out) {
  out.clear();
  return r.sequence([&out](Reader& rr) -> Result<void> {
    T v{};
    auto res = read_value(rr, v);
    if (!res) return res;
    out.push_back(std::move(v));
    return {};
  });
}
// Later entries win when a key is given twice.
template <class T>
Result<void> read_value(Reader& r, std::map<std::string, T>& out) {
  out.clear();
  return r.map([&out](Reader& rr, std::string key) -> Result<void> {
    T v{};
    auto res = read_value(rr, v);
    if (!res) return res;
    out.insert_or_assign(std::move(key), std::move(v));
    return {};
  });
}

// A field that must be present.
template <class T>
Field req(std::string_view name, T& out) {
  return Field{name, [&out](Reader& r) { return read_value(r, out); }, true};
}
// A field that may be missing (it keeps its current value, the default).
template <class T>
Field opt(std::string_view name, T& out) {
  return Field{name, [&out](Reader& r) { return read_value(r, out); }, false};
}

// Reads a whole document into T; only white space may follow it.
template <class T>
Result<T> from_bytes(std::string_view bytes) {
  Reader r(bytes);
  T v{};
  auto res = read_value(r, v);
  if (!res) return std::unexpected(res.error());
  auto e = r.end();
  if (!e) return std::unexpected(e.error());
  return v;
}

// A reader's message without the place it ends with (" at line L column C"): the text that
// describes a value read on its own rather than a document.
std::string without_place(const Error& error);

// JSON string literal with only `"`, `\` and control characters escaped.
std::string quote(std::string_view s);

}  // namespace varnok::json
