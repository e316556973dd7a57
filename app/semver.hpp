#pragma once
// Semantic versions (major.minor.patch, an optional pre-release after a hyphen, build metadata
// after a plus sign) and their precedence.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::semver {

struct Version {
  // Numbers are kept as their digits (no leading zeros), so that any size compares.
  std::string major, minor, patch;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};

// None when text is not a semantic version. Build metadata is checked, then dropped.
std::optional<Version> parse(std::string_view text);

// Negative, zero or positive as a has lower, equal or higher precedence than b.
int compare(const Version& a, const Version& b);

}  // namespace varnok::semver
