/*
 * Checks which of a manifest's two patch lists is used, the full one or the verdata one, and what
 * a change of that choice does to the recorded state and the client folder. The builders give the
 * two lists different paths, so comparing paths shows which one was picked. The pure step,
 * effective, is tested by mode string alone. The launcher calls are tested on a Fixture with its
 * own temporary folder: choose_patch may clear files and state, while effective_manifest works out
 * the same answer and may touch nothing but the fingerprint cache.
 */
#include <gtest/gtest.h>

#include "support/fake_uo.hpp"
#include "support/temp_dir.hpp"
#include "varnok/client/launcher.hpp"

namespace fs = std::filesystem;
using namespace varnok;
using test::TempDir;
using test::write_file;

namespace {

// Entries differ in their path only. The "h" is also what Fixture records for map0.mul.
PatchFile pf(std::string path) {
  return PatchFile{std::move(path), 1, "h", {}};
}

// map0.mul is in both lists, verdata.mul only in the verdata set, art.mul and sub/x.mul only in
// the full list. Left empty, requires_ gives a set that is never chosen by fingerprint.
Manifest with_sets(bool verdata, std::vector<FileFp> requires_ = {}) {
  Manifest m;
  m.generated = "2026-12-31T10:00:00Z";
  m.patch = {pf("map0.mul"), pf("art.mul"), pf("sub/x.mul")};
  if (verdata) m.verdata = VerdataSet{std::move(requires_), {pf("verdata.mul"), pf("map0.mul")}};
  return m;
}

// Keeps the manifest's order, so the comparisons check order as well as content.
std::vector<std::string> paths(const Manifest& m) {
  std::vector<std::string> out;
  for (const auto& p : m.patch) out.push_back(p.path);
  return out;
}

// State starts with a recorded file and a base folder, so a test can see whether a choice cleared
// them.
struct Fixture {
  TempDir t;
  Launcher l{Layout{t / "root"}, State{}, Config{}};
  fs::path uo = t / "uo";
  std::vector<FileFp> matching;
  Fixture() {
    test::make_uo_dir(uo);
    // Spelled differently from the art.mul of the fingerprint below, whose 7 is the length of "the
    // art".
    write_file(uo / "Art.mul", "the art");
    matching = {{"art.mul", 7, test::sha256_hex("the art")}};
    l.state.files = {{"map0.mul", "h"}};
    l.state.base_from = uo.string();
  }
  // Mixes letter case and adds .uop names that neither list holds; keep.mul is the one file that
  // clearing must leave.
  void fill_game() {
    for (auto n : {"map0.mul", "map0legacymul.uop", "ART.MUL", "artLegacyMUL.uop", "verdata.mul",
                   "keep.mul"})
      write_file(l.layout.client() / n, "x");
  }
};

}  // namespace

// Only the exact word verdata picks the verdata list, and only when the manifest has one. Other
// case, a trailing space or an empty mode all give the full list.
TEST(PatchChoice, EffectiveTable) {
  Manifest v = with_sets(true, {{"a", 1, "b"}});
  struct Case {
    const Manifest* m;
    const char* mode;
    std::vector<std::string> patch;
  };
  Manifest plain = with_sets(false);
  std::vector<std::string> full = {"map0.mul", "art.mul", "sub/x.mul"};
  std::vector<std::string> ver = {"verdata.mul", "map0.mul"};
  for (const auto& c : std::vector<Case>{{&v, "verdata", ver},
                                         {&v, "full", full},
                                         {&v, "", full},
                                         {&v, "Verdata", full},
                                         {&v, "verdata ", full},
                                         {&plain, "verdata", full}}) {
    Manifest e = effective(*c.m, c.mode);
    EXPECT_EQ(paths(e), c.patch) << c.mode;
    // The chosen list is now the patch itself, so the result carries no second set.
    EXPECT_FALSE(e.verdata);
    EXPECT_EQ(e.generated, c.m->generated);
  }
}

// An empty recorded mode counts as full: nothing is cleared, and the empty value is not even
// rewritten to "full".
TEST(PatchChoice, SameModeChangesNothing) {
  for (const char* recorded : {"", "full"}) {
    Fixture f;
    f.fill_game();
    f.l.state.patch_mode = recorded;
    State before = f.l.state;
    Manifest e = f.l.choose_patch(with_sets(false), f.uo);
    EXPECT_EQ(paths(e), paths(with_sets(false)));
    EXPECT_EQ(f.l.state, before);
    EXPECT_TRUE(fs::exists(f.l.layout.client() / "verdata.mul"));
  }
}

// The new manifest has no verdata set, yet verdata.mul and the .uop files go too, so clearing does
// not depend on that manifest's lists alone.
TEST(PatchChoice, LeavingVerdataClearsBothSets) {
  Fixture f;
  f.fill_game();
  f.l.state.patch_mode = "verdata";
  Manifest e = f.l.choose_patch(with_sets(false), f.uo);
  EXPECT_EQ(paths(e), paths(with_sets(false)));
  // The records go with the files; kept, they would describe files that are no longer in the
  // folder.
  EXPECT_TRUE(f.l.state.files.empty());
  EXPECT_EQ(f.l.state.base_from, "");
  EXPECT_EQ(f.l.state.patch_mode, "full");
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(f.l.layout.client()))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"keep.mul"});
}

// hues.mul is named only by the set in this manifest. Hues.MUL goes because case is ignored, while
// hues.mul.bak stays because the whole name must match.
TEST(PatchChoice, ClearingListsTheVerdataSetsOwnFiles) {
  Fixture f;
  for (auto n : {"map0.mul", "Hues.MUL", "hues.mul.bak"}) write_file(f.l.layout.client() / n, "x");
  f.l.state.patch_mode = "verdata";
  Manifest m = with_sets(true);  // no fingerprints: full is decided
  m.verdata->patch.push_back(pf("hues.mul"));
  Manifest e = f.l.choose_patch(m, f.uo);
  EXPECT_EQ(paths(e), paths(with_sets(false)));
  EXPECT_EQ(f.l.state.patch_mode, "full");
  std::vector<std::string> left;
  for (auto& entry : fs::directory_iterator(f.l.layout.client()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"hues.mul.bak"});
}

TEST(PatchChoice, MatchingVerdataIsChosen) {
  Fixture f;
  Manifest e = f.l.choose_patch(with_sets(true, f.matching), f.uo);
  EXPECT_EQ(paths(e), (std::vector<std::string>{"verdata.mul", "map0.mul"}));
  EXPECT_EQ(f.l.state.patch_mode, "verdata");
  EXPECT_TRUE(f.l.state.files.empty());
  EXPECT_EQ(f.l.state.base_from, "");
  // One entry, for the single file in the requires list.
  EXPECT_EQ(f.l.state.fp_cache.size(), 1u);

  // A hand-edited mode never equals a decision.
  Fixture g;
  // The decision is full, but "FULL" is not equal to it, so this counts as a change: the records
  // are cleared and the mode is rewritten.
  g.l.state.patch_mode = "FULL";
  g.l.choose_patch(with_sets(false), g.uo);
  EXPECT_EQ(g.l.state.patch_mode, "full");
  EXPECT_TRUE(g.l.state.files.empty());
}

TEST(PatchChoice, EmptyRequiresOrMismatchMeansFull) {
  Fixture f;
  State before = f.l.state;
  EXPECT_EQ(paths(f.l.choose_patch(with_sets(true), f.uo)), paths(with_sets(false)));
  auto wrong = f.matching;
  // The size still matches, so only the hash can tell the two apart.
  wrong[0].sha256 = test::sha256_hex("other");
  EXPECT_EQ(paths(f.l.choose_patch(with_sets(true, wrong), f.uo)), paths(with_sets(false)));
  // Checking fingerprints may fill the cache, so it is left out of the comparison.
  before.fp_cache = f.l.state.fp_cache;
  EXPECT_EQ(f.l.state, before);
}

TEST(PatchChoice, EffectiveManifestChangesOnlyTheCache) {
  Fixture f;
  f.fill_game();
  f.l.state.patch_mode = "verdata";
  // No folder chosen: full, whatever is recorded.
  EXPECT_EQ(paths(f.l.effective_manifest(with_sets(true, f.matching))), paths(with_sets(false)));

  f.l.config.uo_dir = f.uo.string();
  // Recorded full but decided verdata: here choose_patch would clear the folder, and ART.MUL below
  // shows that this call does not.
  f.l.state.patch_mode = "full";
  State before = f.l.state;
  Manifest e = f.l.effective_manifest(with_sets(true, f.matching));
  EXPECT_EQ(paths(e), (std::vector<std::string>{"verdata.mul", "map0.mul"}));
  EXPECT_FALSE(e.verdata);
  EXPECT_EQ(f.l.state.fp_cache.size(), 1u);
  before.fp_cache = f.l.state.fp_cache;
  EXPECT_EQ(f.l.state, before);
  EXPECT_TRUE(fs::exists(f.l.layout.client() / "ART.MUL"));
}

// A false result means that saving failed. A folder that was looked at and refused gives a true
// result with ok unset, and changes neither the config in memory nor the file.
TEST(PatchChoice, SetUoDir) {
  Fixture f;
  fs::create_directories(f.l.layout.root);
  auto bad = f.l.set_uo_dir(f.t / "nope");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->ok);
  EXPECT_FALSE(f.l.config.uo_dir);
  EXPECT_FALSE(fs::exists(f.l.layout.config()));

  Manifest m;
  // The optional manifest adds its required files to the check; the same folder passes below
  // without it.
  m.base.required = {"art.mul", "nothere.mul"};
  auto by_manifest = f.l.set_uo_dir(f.uo, &m);
  ASSERT_TRUE(by_manifest);
  EXPECT_EQ(by_manifest->missing, std::vector<std::string>{"nothere.mul"});
  EXPECT_FALSE(f.l.config.uo_dir);

  auto good = f.l.set_uo_dir(f.uo);
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->ok);
  EXPECT_EQ(f.l.config.uo_dir, f.uo.string());
  EXPECT_EQ(Config::load(f.l.layout.config()).uo_dir, f.uo.string());

  // A config.json that cannot be written is the error; the folder stays in memory.
  Fixture g;
  write_file(g.t / "root", "a file where the data root belongs");
  auto unsaved = g.l.set_uo_dir(g.uo);
  EXPECT_FALSE(unsaved);
  EXPECT_EQ(g.l.config.uo_dir, g.uo.string());
}
