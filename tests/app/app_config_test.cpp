// The application configuration: identity, the window record, the policy, the packed page files
// against the page folder, the access list and the window icon.
#include "app_config.hpp"

#include <gtest/gtest.h>

#include "support/page_files.hpp"
#include "varnok/build_config.hpp"

namespace varnok::app {
namespace {

TEST(AppConfig, IdentityAndWindowRecord) {
  const auto c = build_app_config();
  EXPECT_EQ(c.product_name, "Varnok Launcher");
  EXPECT_EQ(c.version, "0.3.16");
  EXPECT_EQ(c.description, "Varnok Shard oyun başlatıcısı");
  EXPECT_EQ(c.authors, "");
  EXPECT_EQ(c.technical_name, "varnok-launcher");
  const auto& w = c.window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Varnok Launcher");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.width, 900);
  EXPECT_EQ(w.height, 600);
  EXPECT_TRUE(w.centred && !w.resizable && !w.decorated && w.shadow && !w.transparent);
  EXPECT_TRUE(w.visible && w.focused && !w.fullscreen && !w.maximised && !w.always_on_top);
  EXPECT_FALSE(w.zoom_keys);
  EXPECT_TRUE(w.first_click_activates_only);
  EXPECT_EQ(w.background.r, 0x0b);
  EXPECT_EQ(w.background.g, 0x0a);
  EXPECT_EQ(w.background.b, 0x08);
  EXPECT_EQ(w.background.a, 0xff);
  EXPECT_EQ(c.updater_endpoints, std::vector<std::string>{std::string("https://") + UPDATE_HOST +
                                                          "/launcher/latest.json"});
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string_view>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png",
                                                           "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(c.window_icon_rgba.size(), 4096u);
}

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
  ASSERT_EQ(c.files.size(), std::size(names));
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const PageFile* f = find_page_file(c, std::string("/") + name);
    ASSERT_NE(f, nullptr);
    const std::string want = test::expected_page_file(name);
    auto got = unpack(*f);
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(*got, want);
    EXPECT_EQ(f->size, want.size());
  }
  EXPECT_EQ(find_page_file(c, "/cinzel-LICENSE.txt"), nullptr);
  EXPECT_EQ(find_page_file(c, "index.html"), nullptr);  // looked up by absolute path
  EXPECT_EQ(find_page_file(c, "/"), nullptr);
}

TEST(AppConfig, UnpackRefusesDamagedBytes) {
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
