/*
 * Lays out small folder trees in temporary directories and checks how brand_binary renames a
 * client program after the shard and how find_executable picks one. Both tables run alike: make()
 * writes the files, the function under test runs, and its answer is compared with a path below the
 * same directory. Each row gets its own TempDir, so no row sees files left by another.
 */
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "varnok/client/launch.hpp"

namespace varnok::launch {
namespace {

namespace fs = std::filesystem;

// Creates each file with its own name as content.
void make(const fs::path& dir, const std::vector<std::string>& files) {
  // The content marks the origin: if "Varnok" holds "cuo" afterwards, it was made from cuo and not
  // from ClassicUO.bin.osx.
  for (const auto& f : files) {
    fs::create_directories((dir / f).parent_path());
    test::write_file(dir / f, f);
  }
}

struct BrandCase {
  const char* what;
  std::vector<std::string> files;
  std::string name;
  std::string result;                                    // "" for none
  std::vector<std::pair<std::string, std::string>> has;  // file -> content afterwards
  // Paths that must not exist afterwards: sources that were renamed away, or copies that must not
  // be made, such as "Varnok.exe" when cuo was taken.
  std::vector<std::string> gone;
};

TEST(BrandBinary, Table) {
  // The hyphen survives the filtering while spaces and brackets go, so "Test Shard-1 (EU)" gives
  // "TestShard-1EU". In the failing-rename row, "Varnok/x" makes Varnok a folder that no file can
  // replace.
  const BrandCase cases[] = {
      {"punctuation and spaces dropped",
       {"cuo"},
       "Test Shard-1 (EU)",
       "TestShard-1EU",
       {{"TestShard-1EU", "cuo"}},
       {"cuo"}},
      {"nothing left of the name", {"cuo"}, " .(/)! ", "", {{"cuo", "cuo"}}, {}},
      {"letters outside ASCII kept",
       {"cuo"},
       "Çağ Şehri_2²",
       "ÇağŞehri_2²",
       {{"ÇağŞehri_2²", "cuo"}},
       {"cuo"}},
      {"cuo wins over ClassicUO.bin.osx",
       {"cuo", "ClassicUO.bin.osx", "ClassicUO.exe"},
       "Varnok",
       "Varnok",
       {{"Varnok", "cuo"}, {"ClassicUO.bin.osx", "ClassicUO.bin.osx"}},
       {"Varnok.exe"}},
      {"ClassicUO.bin.osx with its exe copied",
       {"ClassicUO.bin.osx", "ClassicUO.exe"},
       "Varnok",
       "Varnok",
       {{"Varnok", "ClassicUO.bin.osx"},
        {"Varnok.exe", "ClassicUO.exe"},
        {"ClassicUO.exe", "ClassicUO.exe"}},
       {"ClassicUO.bin.osx"}},
      {"missing ClassicUO.exe is no failure",
       {"ClassicUO.bin.osx"},
       "Varnok",
       "Varnok",
       {{"Varnok", "ClassicUO.bin.osx"}},
       {"Varnok.exe"}},
      {"a shard named ClassicUO keeps ClassicUO.exe",
       {"ClassicUO.bin.osx", "ClassicUO.exe"},
       "ClassicUO",
       "ClassicUO",
       {{"ClassicUO", "ClassicUO.bin.osx"}, {"ClassicUO.exe", "ClassicUO.exe"}},
       {}},
      {"existing target replaced",
       {"cuo", "Varnok"},
       "Varnok",
       "Varnok",
       {{"Varnok", "cuo"}},
       {"cuo"}},
      {"branded earlier", {"Varnok"}, "Varnok", "Varnok", {{"Varnok", "Varnok"}}, {}},
      {"both renames fail on a folder of the shard's name; the exe is still copied",
       {"cuo", "ClassicUO.bin.osx", "ClassicUO.exe", "Varnok/x"},
       "Varnok",
       "",
       {{"cuo", "cuo"},
        {"ClassicUO.bin.osx", "ClassicUO.bin.osx"},
        {"Varnok.exe", "ClassicUO.exe"}},
       {}},
      {"no client at all", {"other"}, "Varnok", "", {}, {"Varnok"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    make(dir.path(), c.files);
    const auto got = brand_binary(dir.path(), c.name);
    if (c.result.empty()) {
      EXPECT_FALSE(got);
    } else {
      // Ends the test before an empty result is dereferenced below.
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, dir / c.result);
    }
    // Checked for rows without a result too, since a failed call may still have copied the exe.
    for (const auto& [f, content] : c.has) EXPECT_EQ(test::read_file(dir / f), content) << f;
    for (const auto& f : c.gone) EXPECT_FALSE(fs::exists(dir / f)) << f;
  }
}

TEST(BrandBinary, SecondCallAnswersTheBrandedTarget) {
  test::TempDir dir;
  make(dir.path(), {"cuo"});
  ASSERT_EQ(brand_binary(dir.path(), "My Shard"), dir / "MyShard");
  // The first call renamed cuo away, so this one finds just MyShard and must still answer its
  // path.
  EXPECT_EQ(brand_binary(dir.path(), "My Shard"), dir / "MyShard");
}

TEST(FindExecutable, Table) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string result;
  };
  // The first row lists its files in reverse order of preference, so the order of creation cannot
  // explain the answer.
  const Case cases[] = {
      {"first candidate in order", {"ClassicUO.bin.osx", "ClassicUO", "cuo"}, "cuo"},
      {"second candidate", {"ClassicUO.bin.osx", "ClassicUO"}, "ClassicUO"},
      {"app bundle",
       {"ClassicUO.app/Contents/MacOS/ClassicUO"},
       "ClassicUO.app/Contents/MacOS/ClassicUO"},
      {"one folder deeper",
       {"readme.txt", "ClassicUO-1.1/ClassicUO.bin.osx"},
       "ClassicUO-1.1/ClassicUO.bin.osx"},
      {"two folders deeper", {"a/b/cuo"}, "a/b/cuo"},
      {"a folder named like a candidate is searched, not taken",
       {"cuo/ClassicUO"},
       "cuo/ClassicUO"},
      {"nothing", {"a/b/other"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    make(dir.path(), c.files);
    const auto got = find_executable(dir.path());
    if (c.result.empty()) {
      EXPECT_FALSE(got);
    } else {
      EXPECT_EQ(got, dir / c.result);
    }
  }
}

TEST(FindExecutable, LinksFollowedForCandidatesButNotIntoFolders) {
  test::TempDir dir, elsewhere;
  make(elsewhere.path(), {"cuo", "deep/cuo"});
  fs::create_directories(dir / "client");
  fs::create_directory_symlink(elsewhere / "deep", dir / "client/linked");
  // linked/cuo can be reached on disk, so an empty answer shows that the search does not enter
  // linked folders.
  EXPECT_FALSE(find_executable(dir / "client"));
  // A link to a file does count, and the answer is the link's own path, not its target.
  fs::create_symlink(elsewhere / "cuo", dir / "client/cuo");
  EXPECT_EQ(find_executable(dir / "client"), dir / "client/cuo");
  // A start folder that does not exist gives no result instead of an exception.
  EXPECT_FALSE(find_executable(dir / "missing"));
}

}  // namespace
}  // namespace varnok::launch
