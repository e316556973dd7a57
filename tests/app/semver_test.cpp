// Semantic versions: what counts as one, and their precedence.
#include "semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnok::semver {
namespace {

TEST(Semver, ParsesSemanticVersionsOnly) {
  // The last entry has a major number above the largest 64-bit value, so a parser that converts
  // the parts to machine integers would fail here. `1.0.0+001` passes because leading zeros are
  // barred only in numeric parts and pre-release identifiers, not in build metadata.
  for (const char* good :
       {"0.3.16", "0.3.17", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
        "1.0.0-x-y-z.--", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
        "1.0.0+21AF26D3----117B344092BD", "1.0.0+001", "99999999999999999999999.0.0"})
    EXPECT_TRUE(parse(good).has_value()) << good;
  // Each entry breaks one rule, among them a leading zero (`0.03.1`, `1.0.0-01`), an empty
  // identifier (`1.0.0-a..b`), a second plus sign, surrounding blanks and characters outside ASCII
  // letters, digits and hyphen.
  for (const char* bad : {"", "0.3", "0.3.16.1", "v0.3.17", "0.03.1", "01.0.0", "1.0.0-",
                          "1.0.0-01", "1.0.0-a..b", "1.0.0+", "1.0.0+a..b", "1.0.0-ä", " 1.0.0",
                          "1.0.0 ", "1..0", "1.0.x", "-1.0.0", "1.0.0-rc.1+b+c", "1.0.0-a_b"})
    EXPECT_FALSE(parse(bad).has_value()) << bad;
}

TEST(Semver, ParsesTheParts) {
  auto v = parse("10.20.30-rc.1+build.7");
  ASSERT_TRUE(v);
  // The numbers are compared as text: the parts keep their digits as strings, which is what lets
  // them be of any length.
  EXPECT_EQ(v->major, "10");
  EXPECT_EQ(v->minor, "20");
  EXPECT_EQ(v->patch, "30");
  // The pre-release part is split at its dots, and nothing of `+build.7` ends up in it.
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
}

// Callers may rely only on the sign of the result, or on zero for equal precedence.
int cmp(const char* a, const char* b) {
  auto va = parse(a), vb = parse(b);
  EXPECT_TRUE(va && vb) << a << " " << b;
  return compare(*va, *vb);
}

TEST(Semver, OrdersAsSemanticVersioningDoes) {
  // Each one is lower than the next.
  const std::vector<const char*> chain = {"0.2.99",
                                          "0.3.15",
                                          "0.3.16-rc.1",
                                          "0.3.16",
                                          "0.3.17-alpha",
                                          "0.3.17",
                                          "0.9.0",
                                          "0.10.0",
                                          "1.0.0-alpha",
                                          "1.0.0-alpha.1",
                                          "1.0.0-alpha.beta",
                                          "1.0.0-beta",
                                          "1.0.0-beta.2",
                                          "1.0.0-beta.11",
                                          "1.0.0-rc.1",
                                          "1.0.0",
                                          "2.0.0",
                                          "10.0.0",
                                          "99999999999999999999.0.0"};
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    EXPECT_LT(cmp(chain[i], chain[i + 1]), 0) << chain[i] << " < " << chain[i + 1];
    // The reverse order is checked too, so a compare that answers "lower" for every pair cannot
    // pass.
    EXPECT_GT(cmp(chain[i + 1], chain[i]), 0) << chain[i + 1] << " > " << chain[i];
  }
}

TEST(Semver, IgnoresBuildMetadata) {
  EXPECT_EQ(cmp("0.3.16+build.5", "0.3.16"), 0);
  EXPECT_EQ(cmp("1.0.0-rc.1+a", "1.0.0-rc.1+b"), 0);
  EXPECT_EQ(cmp("0.3.16", "0.3.16"), 0);
}

}  // namespace
}  // namespace varnok::semver
