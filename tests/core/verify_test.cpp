/*
 * Builds small folders in a TempDir, runs the verify functions on them and compares the results,
 * down to the exact Turkish texts. One table covers what check_uo_dir reports as missing or as a
 * warning; another feeds hand-made UoCheck values to summary(), so wording and rounding need no
 * real files. An optional Base supplies the required names and the expected sizes. The
 * base_matches test carries one cache from call to call, so its steps depend on their order.
 */
#include "varnok/client/verify.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <clocale>
#include <cstdlib>
#include <functional>

#include "support/fake_uo.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace varnok;
using varnok::test::TempDir;
using varnok::test::write_file;

namespace {

const std::string ML_WARNING =
    "Bu bir UO Mondain's Legacy kurulumu — çalışır, shard içeriği bu tabana göre tutuluyor. "
    "Yine de modern Classic Client önerilir";
const std::string VERDATA_WARNING =
    "verdata.mul var — bu kurulum başka bir shard tarafından yamalanmış olabilir";
const std::string ENHANCED =
    "Bu klasör Ultima Online Classic Client kurulumu değil. Enhanced Client kurmuş olabilirsiniz "
    "— Classic Client gerekiyor.";

struct CheckCase {
  const char* name;
  std::function<void(const fs::path&)> setup;  // builds the folder "uo"
  std::vector<std::string> missing;
  std::vector<std::string> warnings;
  bool with_base = false;
};

// absent.mul is listed although no case creates it, which shows that a fingerprinted file missing
// from the folder gives no size warning. The one-letter digests match no file, yet the expected
// warnings speak of sizes alone.
Base fingerprinted_base() {
  Base b;
  b.fingerprint = {{"Art.mul", 3, "x"}, {"absent.mul", 9, "y"}, {"anim.mul", 1, "z"}};
  return b;
}

}  // namespace

TEST(Verify, CheckTable) {
  std::vector<CheckCase> cases = {
      {"upper-case names", [](auto& d) { test::make_uo_dir(d, true); }, {}, {}},
      {"not there", [](auto&) {}, {"(klasör yok)"}, {}},
      {"a file", [](auto& d) { write_file(d, "x"); }, {"(klasör yok)"}, {}},
      {"only in a sub-folder, only as a link, empty",
       [](auto& d) {
         test::make_uo_dir(d);
         fs::remove(d / "anim.mul");
         write_file(d / "sub" / "anim.mul", "x");
         // The write into sub has to come first, because rename does not create the target folder.
         fs::rename(d / "cliloc.enu", d / "sub" / "cliloc.enu");
         // The link leads to a good file, yet cliloc.enu is still expected as missing: a link does
         // not count as the file.
         fs::create_symlink(d / "sub" / "cliloc.enu", d / "cliloc.enu");
         write_file(d / "light.mul", "");
       },
       {"anim.mul", "cliloc.enu", "light.mul (boş dosya)"},
       {}},
      {"four missing",
       [](auto& d) {
         test::make_uo_dir(d);
         for (auto n : {"anim.idx", "texidx.mul", "light.mul", "unifont.mul"}) fs::remove(d / n);
       },
       {"anim.idx", "texidx.mul", "light.mul", "unifont.mul"},
       {}},
      {"both warnings, any case",
       [](auto& d) {
         test::make_uo_dir(d);
         // art.mul without a UOP beside it brings the Mondain's Legacy warning; the next case adds
         // the UOP and expects none.
         write_file(d / "ART.MUL", "a");
         write_file(d / "VerData.Mul", "v");
       },
       {},
       {ML_WARNING, VERDATA_WARNING}},
      {"art.mul with its UOP",
       [](auto& d) {
         test::make_uo_dir(d);
         write_file(d / "art.mul", "a");
         write_file(d / "artLegacyMUL.uop", "u");
       },
       {},
       {}},
      {"fingerprint sizes",
       [](auto& d) {
         test::make_uo_dir(d);
         // Four bytes against the 3 in the base give the first warning. anim.mul keeps the text
         // from make_uo_dir, "content of " plus its name, so it has 11 + 8 = 19 bytes against 1.
         write_file(d / "art.mul", "abcd");
         write_file(d / "artlegacymul.uop", "u");
       },
       {},
       {"Art.mul beklenenden farklı (4 bayt, beklenen 3)",
        "anim.mul beklenenden farklı (19 bayt, beklenen 1)"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    fs::path dir = t / "uo";
    c.setup(dir);
    Base base = fingerprinted_base();
    // The base goes in only where a case asks for it; its size of 1 for anim.mul would add a
    // warning to other cases that hold a normal anim.mul.
    verify::UoCheck check = verify::check_uo_dir(dir, c.with_base ? &base : nullptr);
    EXPECT_EQ(check.missing, c.missing);
    EXPECT_EQ(check.warnings, c.warnings);
    EXPECT_EQ(check.ok, c.missing.empty());
  }
}

TEST(Verify, FolderTotalsAndSummary) {
  TempDir t;
  test::make_uo_dir(t.path(), true);
  write_file(t / "extra.txt", "12345");
  write_file(t / "sub" / "deep.mul", "not counted");
  verify::UoCheck check = verify::check_uo_dir(t.path(), nullptr);
  ASSERT_TRUE(check.ok);
  EXPECT_EQ(check.file_count, 10u);
  // Starts at the 5 bytes of extra.txt. deep.mul is in neither figure, since sub-folders are not
  // counted: the 10 files are the nine required ones plus extra.txt.
  std::uint64_t total = 5;
  for (auto n : verify::DEFAULT_REQUIRED) total += std::string("content of ").size() + n.size();
  EXPECT_EQ(check.total_bytes, total);
  EXPECT_EQ(check.summary(), "UO kurulumu bulundu · 10 dosya · 0.0 GB");

  verify::UoCheck none = verify::check_uo_dir(t / "nope", nullptr);
  EXPECT_EQ(none.file_count, 0u);
  EXPECT_EQ(none.total_bytes, 0u);
  EXPECT_EQ(none.summary(), "Bu klasörde eksik dosyalar var: (klasör yok)");
}

TEST(Verify, SummaryRules) {
  struct Case {
    // The braces below fill it in the order missing, warnings, file_count, total_bytes, ok.
    verify::UoCheck check;
    std::string summary;
  };
  // A GB is 2^30 bytes here: 1610612736 / 1073741824 = 1.5, and 5000000000 gives 4.66, shown as
  // 4.7. 268435456 is exactly 0.25 and prints as 0.2; 53687090 lies just under 0.05 and prints as
  // 0.0. Up to four missing names are listed, a fifth switches to the Classic Client text, and
  // missing files outrank warnings.
  std::vector<Case> cases = {
      {{{}, {}, 9, 1610612736, true}, "UO kurulumu bulundu · 9 dosya · 1.5 GB"},
      {{{}, {}, 3, 268435456, true}, "UO kurulumu bulundu · 3 dosya · 0.2 GB"},
      {{{}, {}, 3, 53687090, true}, "UO kurulumu bulundu · 3 dosya · 0.0 GB"},
      {{{}, {}, 12345, 5000000000, true}, "UO kurulumu bulundu · 12345 dosya · 4.7 GB"},
      {{{}, {"a", "b"}, 9, 1, true}, "Klasör kullanılabilir ama dikkat: a · b"},
      {{{"a", "b", "c", "d"}, {"w"}, 0, 0, false}, "Bu klasörde eksik dosyalar var: a, b, c, d"},
      {{{"a", "b", "c", "d", "e"}, {}, 0, 0, false}, ENHANCED},
  };
  for (const auto& c : cases) EXPECT_EQ(c.check.summary(), c.summary);
}

// A Turkish desktop session writes numbers with a decimal comma; the summary must not.
TEST(Verify, SummaryIgnoresTheLocale) {
  TempDir t;
  // The slash in the output path makes localedef write the compiled locale into the TempDir, so no
  // installed Turkish locale is needed; LOCPATH then names the folder to search.
  std::string cmd = "localedef -i tr_TR -f UTF-8 " + (t / "tr_TR.UTF-8").string() + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ::setenv("LOCPATH", t.path().c_str(), 1);
  ASSERT_NE(std::setlocale(LC_ALL, "tr_TR.UTF-8"), nullptr);
  // Without a decimal comma in force, the test would prove nothing about summary().
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  verify::UoCheck check{{}, {}, 9, 1610612736, true};
  std::string summary = check.summary();
  // The locale belongs to the whole process, so it goes back to "C" before the comparison and the
  // tests that follow.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(summary, "UO kurulumu bulundu · 9 dosya · 1.5 GB");
}

TEST(Verify, RequiredListFromBase) {
  TempDir t;
  write_file(t / "only.mul", "x");
  Base empty;
  // An empty required list falls back to the nine default names. only.mul is none of them, so nine
  // are missing.
  EXPECT_EQ(verify::check_uo_dir(t.path(), &empty).missing.size(), 9u);
  Base own;
  own.required = {"Only.MUL", "other.mul"};
  verify::UoCheck check = verify::check_uo_dir(t.path(), &own);
  EXPECT_EQ(check.missing, std::vector<std::string>{"other.mul"});
}

TEST(Verify, FindFile) {
  TempDir t;
  write_file(t / "Map0.MUL", "x");
  write_file(t / "sub" / "x.mul", "y");
  fs::create_symlink(t / "Map0.MUL", t / "link.mul");
  // The result carries the name as spelled on disk, not as asked for.
  EXPECT_EQ(verify::find_file(t.path(), "map0.mul"), t / "Map0.MUL");
  EXPECT_EQ(verify::find_file(t.path(), "sub/x.mul"), std::nullopt);
  EXPECT_EQ(verify::find_file(t.path(), "sub"), std::nullopt);
  EXPECT_EQ(verify::find_file(t.path(), "link.mul"), std::nullopt);
  EXPECT_EQ(verify::find_file(t / "nope", "map0.mul"), std::nullopt);
}

namespace {

// Writing a file sets its time to now, so this has to follow write_file. A failing ASSERT ends
// only this helper, not the test that called it.
void set_mtime(const fs::path& p, time_t when) {
  struct utimbuf times {
    when, when
  };
  ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

}  // namespace

TEST(Verify, BaseMatchesAndCache) {
  TempDir t;
  write_file(t / "Art.mul", "art data");
  write_file(t / "map0.mul", "map");
  set_mtime(t / "Art.mul", 1000000);
  std::vector<FileFp> fps = {{"art.mul", 8, test::sha256_hex("art data")},
                             {"MAP0.MUL", 3, test::sha256_hex("map")}};
  std::map<std::string, FpEntry> cache;

  EXPECT_TRUE(verify::base_matches(t.path(), fps, cache));
  std::string key = (t / "Art.mul").string();
  ASSERT_TRUE(cache.contains(key));
  // operator[] adds an entry for an absent key, so contains is asserted first; otherwise the count
  // of 2 below could be reached by the test itself.
  EXPECT_EQ(cache[key], (FpEntry{8, 1000000, test::sha256_hex("art data")}));
  EXPECT_EQ(cache.size(), 2u);

  // Same size and time: the cached digest decides, the file is not read.
  write_file(t / "Art.mul", "ART DATA");
  // Both texts have 8 bytes, so with the old time put back only reading the file could reveal the
  // change.
  set_mtime(t / "Art.mul", 1000000);
  EXPECT_TRUE(verify::base_matches(t.path(), fps, cache));

  // A new modification time makes it hash again.
  set_mtime(t / "Art.mul", 2000000);
  EXPECT_FALSE(verify::base_matches(t.path(), fps, cache));
  // The entry is replaced even though the match failed: it describes the file on disk, not the
  // last success.
  EXPECT_EQ(cache[key], (FpEntry{8, 2000000, test::sha256_hex("ART DATA")}));
  write_file(t / "Art.mul", "art data");
  set_mtime(t / "Art.mul", 3000000);
  EXPECT_TRUE(verify::base_matches(t.path(), fps, cache));
  EXPECT_EQ(cache[key].mtime, 3000000);

  // Upper-case digests in the manifest still match.
  auto upper = fps;
  for (auto& fp : upper)
    for (char& c : fp.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verify::base_matches(t.path(), upper, cache));

  // An empty fingerprint list is no match, rather than one that holds trivially.
  EXPECT_FALSE(verify::base_matches(t.path(), {}, cache));
  std::map<std::string, FpEntry> fresh;
  EXPECT_FALSE(verify::base_matches(t.path(), {{"absent.mul", 1, "00"}}, fresh));
  // A size mismatch is decided before any read; the cache stays as it was.
  EXPECT_FALSE(verify::base_matches(t.path(), {{"map0.mul", 4, test::sha256_hex("map")}}, fresh));
  EXPECT_TRUE(fresh.empty());
}
