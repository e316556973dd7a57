/*
 * Checks where the launcher keeps its data and how it opens and saves it. The Layout tests turn a
 * profile name and the home variables into a root folder, and the RelJoin table keeps relative
 * paths below a base. The LauncherOpen tests then run open and save on a temporary home, where
 * open makes the root, merges the environment into config.json and writes the result back. What a
 * test expects depends on the environment, so each one sets the variables it relies on first.
 */
#include "varnok/update/paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/temp_dir.hpp"
#include "varnok/build_config.hpp"
#include "varnok/client/launcher.hpp"

namespace varnok {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Each test runs in its own process, so changing the environment here is local to it.
void set_env(const char* name, const char* value) {
  // A null value removes the variable and "" sets it to empty; HomeRules needs the two to differ.
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

// ASCII letters, digits, _ and - stay and the rest is dropped: "Test 1/ş_x-2" becomes Test1_x-2,
// and "../up" becomes up, so a name cannot climb out of the folder. When nothing is left, the dash
// goes too.
TEST(Layout, ProfileNameFilter) {
  set_env("HOME", "/home/u");
  const std::pair<const char*, const char*> rows[] = {
      {"", "Varnok"},         {" .,;!", "Varnok"}, {"Test 1/ş_x-2", "Varnok-Test1_x-2"},
      {"../up", "Varnok-up"}, {"--", "Varnok---"},
  };
  for (const auto& [name, folder] : rows) {
    auto l = Layout::root_for(name);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->root, fs::path("/home/u/Library/Application Support") / folder) << name;
  }
}

// A value that is not UTF-8 is ignored as a whole: "ab\xff" gives the plain folder, not Varnok-ab.
TEST(Layout, ProfileFromEnvironment) {
  set_env("HOME", "/h");
  const std::pair<const char*, const char*> rows[] = {
      {nullptr, "/h/Library/Application Support/Varnok"},
      {"", "/h/Library/Application Support/Varnok"},
      {"ab\xff", "/h/Library/Application Support/Varnok"},
      {"Beta", "/h/Library/Application Support/Varnok-Beta"},
  };
  for (const auto& [value, root] : rows) {
    set_env("VARNOK_PROFIL", value);
    auto l = Layout::default_root();
    ASSERT_TRUE(l);
    EXPECT_EQ(l->root, fs::path(root));
  }
}

// USERPROFILE is read only when HOME is unset. An empty HOME counts as set and gives a relative
// root.
TEST(Layout, HomeRules) {
  set_env("HOME", nullptr);
  set_env("USERPROFILE", "C:/Users/u");
  EXPECT_EQ(Layout::root_for("")->root, fs::path("C:/Users/u/Library/Application Support/Varnok"));
  set_env("HOME", "");
  EXPECT_EQ(Layout::root_for("")->root, fs::path("Library/Application Support/Varnok"));
  set_env("HOME", "/h/");
  // Compared as text, because two fs::path values are equal even when one has a doubled slash.
  EXPECT_EQ(Layout::root_for("")->root.string(), "/h/Library/Application Support/Varnok");
  set_env("HOME", nullptr);
  set_env("USERPROFILE", nullptr);
  auto l = Layout::root_for("");
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message(), "Ev klasörü bulunamadı");
}

TEST(Layout, Accessors) {
  Layout l{"/r"};
  EXPECT_EQ(l.client(), fs::path("/r/client"));
  EXPECT_EQ(l.cuo(), fs::path("/r/ClassicUO"));
  EXPECT_EQ(l.cuo(), l.cuo_payload());
  EXPECT_EQ(l.logs(), fs::path("/r/logs"));
  EXPECT_EQ(l.config(), fs::path("/r/config.json"));
}

// A second call succeeds on folders that already exist.
TEST(Layout, EnsureStopsAtFirstFailure) {
  TempDir t;
  Layout l{t / "root"};
  ASSERT_TRUE(l.ensure());
  for (auto d : {"client", "ClassicUO", "cache", "logs"}) EXPECT_TRUE(fs::is_directory(l.root / d));
  EXPECT_TRUE(l.ensure());

  Layout broken{t / "other"};
  // client is made first, so a plain file in its place stops the call before ClassicUO and logs.
  write_file(broken.root / "client", "x");
  auto r = broken.ensure();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            (broken.root / "client").string() + " oluşturulamadı: File exists");
  EXPECT_FALSE(fs::exists(broken.root / "ClassicUO"));
  EXPECT_FALSE(fs::exists(broken.root / "logs"));
}

// Dot parts are dropped, not resolved: in a//b/./c/../d the c stays. A leading slash is dropped as
// well, where a plain path join would let /x/y replace the base.
TEST(RelJoin, Table) {
  const fs::path base = "/base";
  const std::pair<const char*, const char*> rows[] = {
      {"a//b/./c/../d", "/base/a/b/c/d"},
      {"/x/y", "/base/x/y"},
      {"", "/base"},
      {"..", "/base"},
      {"./", "/base"},
      {"a\\b", "/base/a\\b"},
      {"../../etc/passwd", "/base/etc/passwd"},
  };
  for (const auto& [rel, want] : rows) EXPECT_EQ(rel_join(base, rel), fs::path(want)) << rel;
  const fs::path one = rel_join(base, "a\\b");
  // The three parts are the root, base and a\b: a backslash does not separate folders here.
  EXPECT_EQ(std::distance(one.begin(), one.end()), 3);
}

// Gives each test an empty home and unsets the launcher's own variables, so values from the
// surrounding shell cannot leak in.
class LauncherOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    set_env("HOME", home.path().c_str());
    set_env("VARNOK_PROFIL", nullptr);
    set_env("VARNOK_SUNUCU", nullptr);
    set_env("VARNOK_KANAL", nullptr);
  }
  fs::path root() const { return home / "Library/Application Support/Varnok"; }
  TempDir home;
};

TEST_F(LauncherOpen, FreshRootWritesConfigOnly) {
  auto l = Launcher::open();
  ASSERT_TRUE(l) << l.error().message();
  EXPECT_EQ(read_file(root() / "config.json"), Config{}.to_json());
  // Opening saves the config only; state.json first appears with save.
  EXPECT_FALSE(fs::exists(root() / "state.json"));
  EXPECT_FALSE(l->uo_dir());
  EXPECT_EQ(l->channel(), "live");
  EXPECT_EQ(l->base_url(), DEFAULT_BASE_URL);
}

// The environment wins even when it is silent: with VARNOK_KANAL unset, the stored beta is removed
// and the channel falls back to live. The host is taken with its spaces, and an empty stored
// base_url stays empty instead of becoming the default.
TEST_F(LauncherOpen, EnvironmentOverridesReplaceStoredValues) {
  write_file(root() / "config.json",
             R"({"uo_dir":"/uo","channel":"beta","shard_host":"old","base_url":""})");
  set_env("VARNOK_SUNUCU", " host ");
  auto l = Launcher::open();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->config.shard_host, " host ");
  EXPECT_FALSE(l->config.channel);
  EXPECT_EQ(l->channel(), "live");
  EXPECT_EQ(l->base_url(), "");
  EXPECT_EQ(l->uo_dir(), fs::path("/uo"));
  // The merged values are written back, so an override outlives the run that set it.
  EXPECT_EQ(Config::load(root() / "config.json"), l->config);

  set_env("VARNOK_KANAL", "test");
  // Not UTF-8, so treated as unset: the host saved by the first open is removed.
  set_env("VARNOK_SUNUCU", "\xff");
  auto l2 = Launcher::open();
  ASSERT_TRUE(l2);
  EXPECT_EQ(l2->channel(), "test");
  EXPECT_FALSE(l2->config.shard_host);
  EXPECT_EQ(Config::load(root() / "config.json").channel, "test");
}

// A config that does not parse is replaced by the defaults without an error, and state.json is
// read independently of it.
TEST_F(LauncherOpen, DamagedConfigIsReplaced) {
  write_file(root() / "config.json", "{not json");
  write_file(root() / "state.json", R"({"cuo_version":"1.2"})");
  auto l = Launcher::open();
  ASSERT_TRUE(l);
  EXPECT_EQ(read_file(root() / "config.json"), Config{}.to_json());
  EXPECT_EQ(l->state.cuo_version, "1.2");
}

TEST_F(LauncherOpen, FailsWhenRootCannotBeMade) {
  // A plain file where a parent folder belongs, so the root cannot be created.
  write_file(home / "Library", "a file");
  auto l = Launcher::open();
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message(), root().string() + " oluşturulamadı: Not a directory");
}

TEST_F(LauncherOpen, SaveWritesConfigThenState) {
  auto l = Launcher::open();
  ASSERT_TRUE(l);
  l->state.cuo_version = "9";
  l->config.account = "acc";
  ASSERT_TRUE(l->save());
  EXPECT_EQ(State::load(root() / "state.json").cuo_version, "9");
  // config.json replaced by a folder: the save stops there and state.json keeps its content.
  fs::remove(root() / "config.json");
  fs::create_directory(root() / "config.json");
  l->state.cuo_version = "10";
  // The 10 would reach state.json if it were written first, or if the config error did not end the
  // save.
  EXPECT_FALSE(l->save());
  EXPECT_EQ(State::load(root() / "state.json").cuo_version, "9");
}

}  // namespace
}  // namespace varnok
