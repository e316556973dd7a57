// Control characters made visible for the terminal; printable text, Turkish included, unchanged.
#include "varnok/base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varnok {
namespace {

struct EscapeCase {
  std::string in;
  std::string kept;      // line breaks kept
  std::string one_line;  // line breaks escaped as well
};

TEST(EscapeControls, Table) {
  const EscapeCase cases[] = {
      {"2026-12-31T23:59:00Z", "2026-12-31T23:59:00Z", "2026-12-31T23:59:00Z"},
      {"ğüşıöçİ ĞÜŞIÖÇ · …", "ğüşıöçİ ĞÜŞIÖÇ · …", "ğüşıöçİ ĞÜŞIÖÇ · …"},
      {"\x1b[31m", "\\x1b[31m", "\\x1b[31m"},                        // ESC
      {"a\x07z", "a\\x07z", "a\\x07z"},                              // BEL
      {"x\ry", "x\\x0dy", "x\\x0dy"},                                // CR
      {"x\ty", "x\\x09y", "x\\x09y"},                                // TAB
      {std::string("\0z", 2), "\\x00z", "\\x00z"},                   // NUL
      {"\x7f", "\\x7f", "\\x7f"},                                    // DEL
      {"a\nb", "a\nb", "a\\x0ab"},                                   // line break
      {"\xc2\x9bm", "\\u009bm", "\\u009bm"},                         // C1 CSI
      {"\xc2\x80\xc2\x9f", "\\u0080\\u009f", "\\u0080\\u009f"},      // the ends of C1
      {"\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},  // just past C1: printable
      {"C:\\x1b", "C:\\x1b", "C:\\x1b"},                             // a backslash stays as it is
      {"ev\xff", "ev\\xff", "ev\\xff"},                              // a byte that is never UTF-8
      {"\x9bm", "\\x9bm", "\\x9bm"},                                 // a lone continuation byte
      {"\xc4", "\\xc4", "\\xc4"},                                    // cut short at the end
      {"\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf"},                      // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},        // surrogate
      {"\x1b]0;pwn\x07\x1b[2J\x1b[31m\n\nTamam.\n", "\\x1b]0;pwn\\x07\\x1b[2J\\x1b[31m\n\nTamam.\n",
       "\\x1b]0;pwn\\x07\\x1b[2J\\x1b[31m\\x0a\\x0aTamam.\\x0a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_controls(c.in, LineBreak::keep), c.kept) << c.kept;
    EXPECT_EQ(escape_controls(c.in, LineBreak::escape), c.one_line) << c.one_line;
  }
}

}  // namespace
}  // namespace varnok
