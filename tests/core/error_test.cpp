#include "varnok/error.hpp"

#include <gtest/gtest.h>

namespace varnok {

TEST(Error, ContextWrapsAndOutermostIsShown) {
  Error inner("HTTP 500");
  Error outer = inner.context("indirilemedi: https://x.example/a");
  EXPECT_EQ(outer.message(), "indirilemedi: https://x.example/a");
  EXPECT_EQ(outer.full(), "indirilemedi: https://x.example/a: HTTP 500");
  EXPECT_EQ(inner.message(), "HTTP 500");
  Result<int> r = fail(std::move(outer));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().size(), 2u);
}

TEST(Error, SystemMessage) {
  EXPECT_EQ(sys_message(2), "No such file or directory");
}

}  // namespace varnok
