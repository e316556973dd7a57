// The application configuration: the policy, the packed page files against the page folder and
// the access list.
#include "app_config.hpp"

#include <gtest/gtest.h>

#include "support/page_files.hpp"

namespace varnok::app {
namespace {

// Holds what build_app_config() returns against the test support's expected values and against
// tables written out here. The page files are looked up by path and unpacked as the program would
// need them, and a hand-made damaged file shows the refusal. The access list is asked one window,
// origin and operation at a time.
TEST(AppConfig, PolicyCarriesTheHashesOfBothScripts) {
  EXPECT_EQ(page_policy(build_app_config()), test::expected_page_policy());
}

TEST(AppConfig, PackedFilesUnpackToThePageFolder) {
  const auto c = build_app_config();
  const char* names[] = {"index.html",
                         "style.css",
                         "dil.js",
                         "app.js",
                         "logo.svg",
                         "ocak.jpg",
                         "cinzel-600-latin.woff2",
                         "cinzel-600-latin-ext.woff2"};
  // Equal counts, with every listed name found below, keep an extra file from being packed
  // unnoticed; a new page file has to be added to this list.
  ASSERT_EQ(c.files.size(), std::size(names));
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const PageFile* f = find_page_file(c, std::string("/") + name);
    ASSERT_NE(f, nullptr);
    const std::string want = test::expected_page_file(name);
    auto got = unpack(*f);
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(*got, want);
    // The recorded size is that of the unpacked content, not of the packed bytes.
    EXPECT_EQ(f->size, want.size());
  }
  EXPECT_EQ(find_page_file(c, "/cinzel-LICENSE.txt"), nullptr);
  EXPECT_EQ(find_page_file(c, "index.html"), nullptr);  // looked up by absolute path
  EXPECT_EQ(find_page_file(c, "/"), nullptr);
}

TEST(AppConfig, UnpackRefusesDamagedBytes) {
  // Five bytes that are no packed content, under a recorded size of 10: unpack has to return an
  // error, not a short or empty page.
  static const std::uint8_t junk[] = {1, 2, 3, 4, 5};
  PageFile f{"/x", "text/plain", junk, 10};
  EXPECT_FALSE(unpack(f));
}

TEST(AppConfig, AccessListGrantsOnlyWhatThePageNeedsToItsOwnOrigin) {
  const auto c = build_app_config();
  struct Case {
    std::string_view window, origin, op;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "varnok://app", "event.listen", true},
      {"main", "varnok://app", "event.unlisten", true},
      {"main", "varnok://app", "dialog.open", true},
      {"main", "varnok://app", "window.minimize", true},
      {"main", "varnok://app", "window.close", true},
      {"main", "varnok://app", "window.start_dragging", true},
      {"main", "varnok://app", "window.set_size", false},
      {"main", "varnok://app", "window.set_title", false},
      {"main", "varnok://app", "dialog.save", false},
      {"main", "varnok://app", "updater.check", false},
      {"main", "varnok://app", "invoke", false},
      {"main", "http://other.example", "event.listen", false},
      {"main", "varnok://app.evil", "window.close", false},
      {"other", "varnok://app", "window.close", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.window) + " " + std::string(k.origin) + " " + std::string(k.op));
    EXPECT_EQ(operation_allowed(c, k.window, k.origin, k.op), k.allowed);
  }
}

}  // namespace
}  // namespace varnok::app
