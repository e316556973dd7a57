// Semantic version parsing and precedence.
#include "semver.hpp"

namespace varnok::semver {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// True for an empty string as well, so callers rule that out themselves.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// An identifier of letters, digits and hyphens.
bool valid_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c) && !(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z') && c != '-')
      return false;
  return true;
}

// "0" and "10" pass; "" and "01" do not.
bool numeric(std::string_view s) {
  return !s.empty() && all_digits(s) && (s == "0" || s[0] != '0');
}

// The dot-separated identifiers of s; none when one of them is empty or malformed.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool pre_release) {
  std::vector<std::string> out;
  for (;;) {
    const auto dot = s.find('.');
    const std::string_view id = s.substr(0, dot);
    if (!valid_identifier(id)) return std::nullopt;
    // Numeric pre-release identifiers may not have leading zeros; build metadata may.
    if (pre_release && all_digits(id) && !numeric(id)) return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    // Drops the identifier and its dot. After "a." an empty rest is left, which the next round
    // refuses, as it does the gap in "a..b".
    s.remove_prefix(dot + 1);
  }
}

// Needs digits without leading zeros: then the longer number is the larger, and equal lengths
// compare as text. "10" against "9" is decided by 2 digits against 1, where plain text order would
// put "10" first.
int compare_numbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

int compare_identifiers(std::string_view a, std::string_view b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) return compare_numbers(a, b);
  if (an != bn) return an ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

}  // namespace

std::optional<Version> parse(std::string_view text) {
  // Build metadata is cut off before the hyphen is looked for, because it may contain hyphens
  // itself: "1.0.0+a-b" is a release, not a pre-release "b".
  const auto plus = text.find('+');
  if (plus != std::string_view::npos && !identifiers(text.substr(plus + 1), false))
    return std::nullopt;
  std::string_view core = text.substr(0, plus);
  Version v;
  const auto hyphen = core.find('-');
  if (hyphen != std::string_view::npos) {
    auto pre = identifiers(core.substr(hyphen + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    core = core.substr(0, hyphen);
  }
  std::string* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view number = core.substr(0, dot);
    if (!numeric(number)) return std::nullopt;
    *parts[i] = std::string(number);
    if (i < 2) core.remove_prefix(dot + 1);
  }
  return v;
}

int compare(const Version& a, const Version& b) {
  if (int c = compare_numbers(a.major, b.major)) return c;
  if (int c = compare_numbers(a.minor, b.minor)) return c;
  if (int c = compare_numbers(a.patch, b.patch)) return c;
  // A release ranks above any of its pre-releases.
  if (a.pre.empty() || b.pre.empty())
    return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
  // The first differing identifier decides. If the shorter list runs out first, it ranks lower:
  // alpha comes before alpha.1.
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
    if (int c = compare_identifiers(a.pre[i], b.pre[i])) return c;
  return a.pre.size() == b.pre.size() ? 0 : a.pre.size() < b.pre.size() ? -1 : 1;
}

}  // namespace varnok::semver
