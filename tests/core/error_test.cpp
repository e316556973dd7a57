/*
 * Checks how an Error gathers context: context() returns a new error around the old one and leaves
 * that one unchanged, while the system error number stays readable from the outside.
 */
#include "varnok/base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "varnok/base/files.hpp"

namespace varnok {

TEST(Error, ContextWrapsAndOutermostIsShown) {
  Error inner("HTTP 500");
  Error outer = inner.context("indirilemedi: https://x.example/a");
  EXPECT_EQ(outer.message(), "indirilemedi: https://x.example/a");
  EXPECT_EQ(outer.full(), "indirilemedi: https://x.example/a: HTTP 500");
  EXPECT_EQ(inner.message(), "HTTP 500");
  // fail() must carry both links into the Result: the added context and "HTTP 500".
  Result<int> r = fail(std::move(outer));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().size(), 2u);
}

TEST(Error, SystemMessage) {
  EXPECT_EQ(sys_message(2), "No such file or directory");
}

// Code acts on the system error number, never on its text: it survives the outer messages.
TEST(Error, SystemErrorsKeepTheirNumberThroughContext) {
  const struct {
    Error e;
    int want;
  } cases[] = {
      {sys_error(ENOSPC), ENOSPC},
      {files::path_error("/x/y", EDQUOT), EDQUOT},
      {sys_error(EIO).context("dosya yazılamadı"), EIO},
      {Error("no system call"), 0},
  };
  // errnum() is 0 when no system call stood behind the error.
  for (const auto& c : cases) EXPECT_EQ(c.e.errnum(), c.want) << c.e.full();
}

}  // namespace varnok
