/*
 * Turns JSON values into text, either indented by two spaces per level or on one line. Both pretty
 * overloads start the same recursive template at depth 0, and it appends to a single string.
 * Floats in that form go through float_literal, while the compact form leaves the whole job to the
 * library's dump.
 */
#include "varnok/base/json_write.hpp"

#include <charconv>
#include <cmath>

#include "varnok/base/text.hpp"

namespace varnok::json {

namespace {

// The caller has already indented the line where the value starts, so depth serves only the
// children and the closing bracket.
template <class Json>
void write_pretty(std::string& out, const Json& v, std::size_t depth, Strings strings) {
  auto indent = [&](std::size_t d) { out.append(2 * d, ' '); };
  switch (v.type()) {
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ",\n";
        first = false;
        indent(depth + 1);
        out += quote(key) + ": ";
        write_pretty(out, item, depth + 1, strings);
      }
      out += '\n';
      indent(depth);
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ",\n";
        indent(depth + 1);
        write_pretty(out, v[i], depth + 1, strings);
      }
      out += '\n';
      indent(depth);
      out += ']';
      return;
    }
    case Json::value_t::string: {
      const auto& text = v.template get_ref<const std::string&>();
      out += quote(strings == Strings::lossy ? lossy_utf8(text) : text);
      return;
    }
    case Json::value_t::number_float:
      out += float_literal(v.template get<double>());
      return;
    default:  // null, booleans and integers
      out += v.dump();
      return;
  }
}

}  // namespace

// Takes the shortest digits that read back as the same double and places the point by kk. For
// 1500.0, "1.5e+03" gives digits "15" and kk 4, hence "1500.0". Zero gives "0.0", and NaN and
// infinities become null, as JSON has no form for them.
std::string float_literal(double v) {
  if (!std::isfinite(v)) return "null";
  // The longest shortest-form double takes 24 characters, so to_chars cannot run out of room.
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  const int length = static_cast<int>(digits.size());
  const int kk = std::stoi(std::string(sci.substr(e + 1))) + 1;  // 10^(kk-1) <= |v| < 10^kk
  // The ".0" keeps a whole number recognisable as a float when parsed again.
  if (kk >= length && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits.front();
    if (length > 1) out += '.' + digits.substr(1);
    out += 'e' + std::to_string(kk - 1);
  }
  return out;
}

std::string pretty(const nlohmann::json& v, Strings strings) {
  std::string out;
  write_pretty(out, v, 0, strings);
  return out;
}

// Members come out in insertion order here, whereas nlohmann::json sorts them by key.
std::string pretty(const nlohmann::ordered_json& v, Strings strings) {
  std::string out;
  write_pretty(out, v, 0, strings);
  return out;
}

// The replace handler writes U+FFFD for invalid UTF-8, where dump's default would throw.
std::string compact(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compact(const nlohmann::ordered_json& v) {
  return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace varnok::json
