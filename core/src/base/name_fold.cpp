// The name key of a file system that ignores letter case and Unicode normalisation, as APFS and
// HFS+ do when macOS formats them with their defaults. Not used on Linux, whose file systems
// compare names byte for byte; a macOS build's path_key returns it.
//
// What it covers, for UTF-8 text:
// - canonical decomposition (NFD) of the precomposed letters of the Latin-1 Supplement and
//   Latin Extended-A blocks (U+00C0-U+017F) into an ASCII letter and one combining mark,
//   so that "é" U+00E9 and "e" U+0301 give one key;
// - simple Unicode case folding of ASCII, Latin-1 Supplement and Latin Extended-A letters and
//   of the micro sign (U+00B5 to U+03BC). "I" folds to "i" and "İ" to "i" U+0307; the dotless
//   "ı" U+0131 stays itself (no Turkic folding). Full foldings ("ß" to "ss", "ŉ") are not done.
// Everything else, invalid UTF-8 included, is copied unchanged, and combining marks keep their
// written order (no canonical reordering).
#include <cstdint>
#include <iterator>
#include <string_view>

#include "varnok/base/platform.hpp"

namespace varnok::platform {

namespace {

// The decompositions of U+00C0-U+017F, two characters per code point: the ASCII base letter
// and a mark letter (see mark_of), or two spaces when the code point does not decompose.
constexpr char kDecomposed[] =
    "A`A'A^A~A:Ao  C,E`E'E^E:I`I'I^I:"     // U+00C0
    "  N~O`O'O^O~O:    U`U'U^U:Y'    "     // U+00D0
    "a`a'a^a~a:ao  c,e`e'e^e:i`i'i^i:"     // U+00E0
    "  n~o`o'o^o~o:    u`u'u^u:y'  y:"     // U+00F0
    "A-a-AuauA;a;C'c'C^c^C.c.CvcvDvdv"     // U+0100
    "    E-e-EueuE.e.E;e;EvevG^g^Gugu"     // U+0110
    "G.g.G,g,H^h^    I~i~I-i-IuiuI;i;"     // U+0120
    "I.      J^j^K,k,  L'l'L,l,Lvlv  "     // U+0130
    "      N'n'N,n,Nvnv      O-o-Ouou"     // U+0140
    "O\"o\"    R'r'R,r,RvrvS's'S^s^S,s,"   // U+0150
    "SvsvT,t,Tvtv    U~u~U-u-UuuuUouo"     // U+0160
    "U\"u\"U;u;W^w^Y^y^Y:Z'z'Z.z.Zvzv  ";  // U+0170
constexpr char32_t kFirstDecomposed = 0xC0;
static_assert(sizeof kDecomposed - 1 == 2 * (0x180 - kFirstDecomposed));

// The combining marks of the table, by their letter: grave, acute, circumflex, tilde, macron,
// breve, dot above, diaeresis, ring above, double acute, caron, cedilla, ogonek.
constexpr std::string_view kMarkLetters = "`'^~-u.:o\"v,;";
constexpr char32_t kMarks[] = {0x300, 0x301, 0x302, 0x303, 0x304, 0x306, 0x307,
                               0x308, 0x30A, 0x30B, 0x30C, 0x327, 0x328};
static_assert(std::size(kMarks) == kMarkLetters.size());

char32_t mark_of(char m) {
  return kMarks[kMarkLetters.find(m)];
}

// Simple case folding of the covered letters.
char32_t fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c == 0xB5) return 0x3BC;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c < 0x100 || c > 0x17F) return c;
  if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149) return c;  // no simple folding
  if (c == 0x178) return 0xFF;
  if (c == 0x17F) return 's';
  // Pairs of capital and small letter; the capital is odd in these two runs, even elsewhere.
  const bool odd_capitals = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  return (c % 2 == 1) == odd_capitals ? c + 1 : c;
}

void put(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {  // everything this file makes is below U+0800
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string folded_name(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 2);
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    char32_t c = b;
    // Every covered code point above ASCII is a two-byte sequence led by 0xC2-0xC5.
    if (b >= 0xC2 && b <= 0xC5 && i + 1 < utf8.size() &&
        (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
      c = ((b & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
      ++i;
    } else if (b >= 0x80) {
      out += utf8[i];  // outside the covered range or not UTF-8: unchanged
      continue;
    }
    if (c >= kFirstDecomposed) {
      const char* d = kDecomposed + 2 * (c - kFirstDecomposed);
      if (d[0] != ' ') {
        put(out, fold(static_cast<unsigned char>(d[0])));
        put(out, mark_of(d[1]));
        continue;
      }
    }
    put(out, fold(c));
  }
  return out;
}

}  // namespace varnok::platform
