#pragma once
// Writing JSON: the pretty form of the stored config.json and state.json and of the client's
// settings.json, and the compact form of the page's answers and progress events.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "varnok/base/json.hpp"  // json::quote, shared with the reader's messages

namespace varnok::json {

// The shortest digits that read back the same, as plain decimals while there are at most
// sixteen integer digits or five leading zeros, else as d.ddde-7 (no "+", no padding);
// null for infinities and NaN.
std::string float_literal(double v);

// How pretty() writes strings: as they are, or with bytes that are not UTF-8 made U+FFFD.
enum class Strings { as_is, lossy };

// Two-space indentation, `"key": value`, `{}` and `[]` when empty, no final line break; keys
// in the value's own order; floats as float_literal.
std::string pretty(const nlohmann::json& v, Strings strings = Strings::as_is);
std::string pretty(const nlohmann::ordered_json& v, Strings strings = Strings::as_is);

// One line without blanks; bytes that are not UTF-8 (file names from the player's folder)
// become U+FFFD.
std::string compact(const nlohmann::json& v);
std::string compact(const nlohmann::ordered_json& v);

// The value, or null when there is none.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace varnok::json
