// The path key of this system and the name key of a case- and normalisation-folding file system.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/publisher.hpp"
#include "support/temp_dir.hpp"
#include "varnok/base/platform.hpp"

using namespace varnok;

TEST(NameFold, Table) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"Cliloc.tur", "cliloc.tur", true},
      {"CLILOC.TUR", "cliloc.tur", true},
      {"caf\u00e9.mul", "cafe\u0301.mul", true},  // composed and decomposed é
      {"CAF\u00c9.mul", "cafe\u0301.mul", true},  // É against e + acute
      {"\u011f\u00fc\u015f\u00f6\u00e7", "G\u0306U\u0308S\u0327O\u0308C\u0327", true},  // ğüşöç
      {"\u0130stanbul", "i\u0307stanbul", true},                       // İ is I + dot above
      {"\u0178", "y\u0308", true},                                     // Ÿ
      {"\u0141\u00d8\u00c6\u00de", "\u0142\u00f8\u00e6\u00fe", true},  // ŁØÆÞ
      {"\u017f", "S", true},                                           // long s
      {"\u00b5", "\u03bc", true},                                      // micro sign and mu
      {"\u0131", "I", false},                                          // dotless ı is not I ...
      {"\u0131", "i", false},                                          // ... nor i
      {"\u0130", "i", false},                                          // İ keeps its dot
      {"\u00df", "ss", false},                                         // no full folding
      {"e\u0301", "e", false},
      {"statics0.mul", "statics1.mul", false},
      {"a/b", "ab", false},
      {"\xff\xfe", "\xff\xfe", true},  // not UTF-8: kept as it is
      {"\xc3", "\xc3\xa3", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::folded_name(c.a) == platform::folded_name(c.b), c.same)
        << c.a << " / " << c.b;
  EXPECT_EQ(platform::folded_name("Zz/\u00c7ayKAP.mul"), "zz/c\u0327aykap.mul");
}

// Every code point up to U+017F against Python's unicodedata: NFD, case folding, NFD. The two
// full foldings (ß, ŉ) are left out: this key folds simply.
TEST(NameFold, AgreesWithPythonUpToLatinExtendedA) {
  test::TempDir t;
  test::write_file(t / "fold.py",
                   "import sys, unicodedata as u\n"
                   "for cp in range(1, 0x180):\n"
                   "    if cp in (0xDF, 0x149): continue\n"
                   "    k = u.normalize('NFD', u.normalize('NFD', chr(cp)).casefold())\n"
                   "    sys.stdout.buffer.write(b'%x ' % cp + k.encode() + b'\\0')\n");
  test::run("python3 " + test::shell_quote((t / "fold.py").string()) + " > " +
            test::shell_quote((t / "keys").string()));
  const std::string out = test::read_file(t / "keys");

  int checked = 0;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\0', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    const std::size_t space = line.find(' ');
    const auto cp = static_cast<char32_t>(std::stoul(line.substr(0, space), nullptr, 16));
    std::string utf8;
    if (cp < 0x80) {
      utf8 += static_cast<char>(cp);
    } else {
      utf8 += static_cast<char>(0xC0 | (cp >> 6));
      utf8 += static_cast<char>(0x80 | (cp & 0x3F));
    }
    EXPECT_EQ(platform::folded_name(utf8), line.substr(space + 1))
        << std::hex << "U+" << static_cast<std::uint32_t>(cp);
    ++checked;
  }
  EXPECT_EQ(checked, 0x17F - 2);
}

// Linux compares names byte for byte: the key is the path itself.
TEST(NameFold, PathKeyHereIsThePath) {
  for (const char* p : {"Cliloc.tur", "cliloc.tur", "caf\u00e9.mul", "cafe\u0301.mul", "a/b"})
    EXPECT_EQ(platform::path_key(p), p);
}
