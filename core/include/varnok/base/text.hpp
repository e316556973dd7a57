#pragma once
// Small text helpers shared by several modules.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace varnok {

// True when s is well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view s);
// s with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);
// Lower-cases ASCII letters only; other bytes are kept.
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
// A path's bytes as lossy UTF-8 text.
inline std::string path_text(const std::filesystem::path& p) {
  return lossy_utf8(p.native());
}
// Whether a line break stays as it is (a message of several lines) or is escaped too (a field
// that must stay on one line).
enum class LineBreak { keep, escape };
// s made safe for a terminal: C0 controls (the line break aside, when kept) and DEL as
// "\x1b", C1 controls (U+0080-U+009F) as "\u009b", every byte of an ill-formed sequence as
// "\xff"; all other text, backslashes included, unchanged.
std::string escape_controls(std::string_view s, LineBreak line_break);
// A size limit as the player reads it: "256 MiB", or "100000 bayt" when not whole MiB.
std::string size_limit_text(std::uint64_t bytes);
// Strips Unicode white space from both ends (ill-formed input is made lossy first).
std::string trim_space(std::string_view s);

}  // namespace varnok
