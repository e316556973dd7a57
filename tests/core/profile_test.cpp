/*
 * Runs the profile functions on real files in temporary directories: the rules that classify file
 * names, the cloning of a base folder into a game folder, the linking of one file, and the removal
 * of patch and map1 files. The clone tests build both trees, run the clone, and check the outcome
 * on disk, in the returned report, or both. Where progress matters, a recorder's callback goes
 * into the clone and its entries are read afterwards. Some checks depend on the machine, since
 * reflink support, /dev/shm, an environment variable or root rights decide which branches run.
 */
#include "varnok/client/profile.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "support/child_process.hpp"
#include "support/progress_recorder.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace varnok;
using test::read_file;
using test::TempDir;
using test::write_file;

namespace {

using Recorder = test::ProgressRecorder;

// Fills in just the path and size, which is what the clone tests compare against; the last two
// fields stay empty.
PatchFile patch(std::string path, std::uint64_t size) {
  return PatchFile{path, size, "", {}};
}

// Sorted because directory iteration has no fixed order, so callers can compare against a literal
// list. A symlink to a regular file is listed too, since is_regular_file follows it, but symlinked
// folders are not entered.
std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Returns 0 when stat fails. Equal numbers on one volume mean two names of one file, which is how
// the tests tell a hard link from a clone or a copy.
ino_t inode(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// Matching ignores case. Names and extensions count at any depth, but logs counts only as a
// top-level folder with something below it: "LOGS/y/z.txt" is noise, while "sub/logs/y.txt" and a
// plain file called "logs" are not. "html" without a dot is a name, not an extension.
TEST(Profile, NoiseTable) {
  struct Case {
    const char* rel;
    bool noise;
  };
  for (auto [rel, noise] : std::vector<Case>{{"Desktop.ini", true},
                                             {"sub/Thumbs.db", true},
                                             {".DS_Store", true},
                                             {"logs/x.txt", true},
                                             {"LOGS/y/z.txt", true},
                                             {"help.HTML", true},
                                             {"sub/page.php", true},
                                             {"a.htm", true},
                                             {"sub/logs/y.txt", false},
                                             {"logs", false},
                                             {"art.mul", false},
                                             {"html", false}}) {
    EXPECT_EQ(profile::is_noise(rel), noise) << rel;
  }
}

// The 1 must be the whole number after the known prefix: "map1LegacyMUL.uop" matches because a
// letter follows the digit, while "map10.mul" and "map11.mul" do not. Dropping that check would
// throw away other maps. Files in subfolders never match here.
TEST(Profile, Map1Table) {
  struct Case {
    const char* rel;
    bool map1;
  };
  for (auto [rel, map1] : std::vector<Case>{{"map1.mul", true},
                                            {"Statics1.mul", true},
                                            {"mapdifl1.mul", true},
                                            {"stadifl1.mul", true},
                                            {"STAIDX1.MUL", true},
                                            {"map1LegacyMUL.uop", true},
                                            {"map1", true},
                                            {"map10.mul", false},
                                            {"map11.mul", false},
                                            {"map0.mul", false},
                                            {"maps/map1.mul", false},
                                            {"map", false},
                                            {"mapx1.mul", false}}) {
    EXPECT_EQ(profile::is_map1(rel), map1) << rel;
  }
}

// The result is lower case whatever the input's case. A data file and its index share one
// container, so "art.mul" and "ArtIdx.MUL" both give "artlegacymul.uop". "multi.mul" has a name of
// its own, and map names keep their number. Unknown stems, other extensions and paths with a
// folder give nullopt.
TEST(Profile, UopForTable) {
  struct Case {
    const char* name;
    std::optional<std::string> uop;
  };
  for (const auto& [name, uop] : std::vector<Case>{{"art.mul", "artlegacymul.uop"},
                                                   {"ArtIdx.MUL", "artlegacymul.uop"},
                                                   {"multi.mul", "multicollection.uop"},
                                                   {"gumpart.mul", "gumpartlegacymul.uop"},
                                                   {"GUMPIDX.MUL", "gumpartlegacymul.uop"},
                                                   {"map0.mul", "map0legacymul.uop"},
                                                   {"mapdif2.mul", "mapdif2legacymul.uop"},
                                                   {"map.mul", "maplegacymul.uop"},
                                                   {"a.mul", std::nullopt},
                                                   {"art.uop", std::nullopt},
                                                   {".mul", std::nullopt},
                                                   {"sub/map0.mul", std::nullopt},
                                                   {"multi.idx", std::nullopt}}) {
    EXPECT_EQ(profile::uop_for(name), uop) << name;
  }
}

TEST(Profile, CloneFiltersAndSupersededUop) {
  TempDir t;
  fs::path base = t / "base", game = t / "game";
  for (auto rel : {"Desktop.ini", "Thumbs.db", ".DS_Store", "logs/x.txt", "help.HTML",
                   "sub/page.php", "sub/logs/y.txt", "map1.mul", "Statics1.mul", "mapdifl1.mul",
                   "map10.mul", "map0.mul", "artLegacyMUL.uop", "art.mul", "anim.mul"})
    write_file(base / rel, std::string("data:") + rel);
  Manifest m;
  // The two entries take different paths. art.mul has no game file yet, so it comes from the base
  // although its size is not 999. The game's anim.mul already has the 4 bytes the manifest asks
  // for, so the base version must not replace it, even though the two differ in size.
  m.patch = {patch("art.mul", 999), patch("anim.mul", 4)};
  write_file(game / "anim.mul", "full");  // already at its manifest size

  Recorder rec;
  auto rep = profile::clone_base(base, game, m, rec.fn());
  ASSERT_TRUE(rep) << rep.error().full();
  EXPECT_EQ(files_below(game), (std::vector<std::string>{"anim.mul", "art.mul", "map0.mul",
                                                         "map10.mul", "sub/logs/y.txt"}));
  EXPECT_EQ(read_file(game / "anim.mul"), "full");
  EXPECT_EQ(read_file(game / "art.mul"), "data:art.mul");
  // Fifteen base files, less six noise files, three map1 files, artLegacyMUL.uop (superseded by
  // the patched art.mul) and the finished anim.mul, leave four to make.
  EXPECT_EQ(rep->linked + rep->copied, 4u);
  // anim.mul is not counted as skipped: a patch file already at its manifest size drops out of the
  // work altogether, unlike a file whose size equals the base's.
  EXPECT_EQ(rep->skipped, 0u);
}

// Three files give four reports: one per file, carrying the number finished before it, and a
// closing one with an empty label and done equal to total.
TEST(Profile, CloneProgressIsExact) {
  TempDir t;
  fs::path base = t / "base", game = t / "game";
  write_file(base / "c.mul", "3");
  write_file(base / "a" / "z.mul", "1");
  write_file(base / "B.mul", "2");
  Recorder rec;
  auto rep = profile::clone_base(base, game, Manifest{}, rec.fn());
  ASSERT_TRUE(rep);
  ASSERT_EQ(rec.seen.size(), 4u);
  // Byte order, not alphabetical order: 'B' (66) sorts before 'a' (97), and the folder name takes
  // part in the comparison.
  std::vector<std::string> labels = {"B.mul", "a/z.mul", "c.mul", ""};
  for (std::uint64_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(rec.seen[i].phase, "base");
    EXPECT_EQ(rec.seen[i].label, labels[i]);
    EXPECT_EQ(rec.seen[i].done, i);
    EXPECT_EQ(rec.seen[i].total, 3u);
  }
  EXPECT_EQ(rep->linked_bytes, 3u);
  EXPECT_TRUE(rep->first_method.has_value());

  // With nothing to clone, the closing report still arrives, as 0 of 0, and no link method is
  // recorded. The game folder still holds the files of the first clone, and they do not affect the
  // counts.
  Recorder empty;
  fs::create_directories(t / "empty");
  auto none = profile::clone_base(t / "empty", game, Manifest{}, empty.fn());
  ASSERT_TRUE(none);
  ASSERT_EQ(empty.seen.size(), 1u);
  EXPECT_EQ(empty.seen[0].label, "");
  EXPECT_EQ(empty.seen[0].done, 0u);
  EXPECT_EQ(empty.seen[0].total, 0u);
  EXPECT_EQ(none->linked + none->copied + none->skipped + none->linked_bytes, 0u);
  EXPECT_FALSE(none->first_method);
}

// Presence is judged by size alone. "mine" and "base" are both 4 bytes, so the game's content
// stays; "old" has 3 bytes against 12 and is made again.
TEST(Profile, CloneSkipsBySizeAndReplacesWrongSize) {
  TempDir t;
  fs::path base = t / "base", game = t / "game";
  write_file(base / "same.mul", "base");
  write_file(base / "grown.mul", "base content");
  write_file(game / "same.mul", "mine");  // same size, other content
  // A target of the wrong size that is a hard link to another of the player's files.
  write_file(base / "old.bin", "old");
  fs::create_directories(game);
  // The two names now share one inode, so opening grown.mul and writing into it would change
  // old.bin in the base as well. The clone has to put a new file in its place.
  ASSERT_EQ(::link((base / "old.bin").c_str(), (game / "grown.mul").c_str()), 0);

  auto rep = profile::clone_base(base, game, Manifest{}, nullptr);
  ASSERT_TRUE(rep);
  EXPECT_EQ(read_file(game / "same.mul"), "mine");
  EXPECT_EQ(read_file(game / "grown.mul"), "base content");
  EXPECT_EQ(read_file(base / "old.bin"), "old");  // replaced, never written into
  EXPECT_NE(inode(game / "grown.mul"), inode(base / "old.bin"));
  EXPECT_EQ(rep->skipped, 1u);  // same.mul
}

// A symlink given as the base folder itself is followed, but links found inside it are left out,
// whether they point to a file or a folder. Following linked_dir would have brought inner.mul into
// the game.
TEST(Profile, CloneLeavesLinksOut) {
  TempDir t;
  fs::path base = t / "base", game = t / "game";
  write_file(base / "real.mul", "r");
  write_file(t / "outside" / "inner.mul", "i");
  fs::create_symlink(base / "real.mul", base / "link.mul");
  fs::create_directory_symlink(t / "outside", base / "linked_dir");
  fs::create_directory_symlink(base, t / "base_link");
  auto rep = profile::clone_base(t / "base_link", game, Manifest{}, nullptr);
  ASSERT_TRUE(rep);
  EXPECT_EQ(files_below(game), std::vector<std::string>{"real.mul"});
}

// The target sub/b.mul needs a folder where the game has a regular file. a.mul sorts first, so it
// is already in place when the error comes; a failed clone does not roll back.
TEST(Profile, CloneFailsWhenTargetCannotBeMade) {
  TempDir t;
  fs::path base = t / "base", game = t / "game";
  write_file(base / "a.mul", "a");
  write_file(base / "sub" / "b.mul", "b");
  write_file(game / "sub", "a file where a folder belongs");
  auto rep = profile::clone_base(base, game, Manifest{}, nullptr);
  ASSERT_FALSE(rep);
  EXPECT_FALSE(rep.error().message().empty());
  EXPECT_TRUE(fs::exists(game / "a.mul"));  // made before the failure, kept
}

namespace {

// Asks the file system by trying a real FICLONE between two scratch files, so the answer holds for
// the volume that contains dir. The ioctl is issued on the destination descriptor and takes the
// source as its argument. Both files are removed again, which keeps the folder as it was.
bool reflink_works(const fs::path& dir) {
  write_file(dir / "probe.src", "probe");
  int in = ::open((dir / "probe.src").c_str(), O_RDONLY);
  int out = ::open((dir / "probe.dst").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  bool ok = in >= 0 && out >= 0 && ::ioctl(out, FICLONE, in) == 0;
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  fs::remove(dir / "probe.src");
  fs::remove(dir / "probe.dst");
  return ok;
}

}  // namespace

TEST(Profile, LinkMethodsOnThisMachine) {
  TempDir t;
  write_file(t / "src.mul", "payload");
  // An unusual mode, so that the copy further down can show it carried the permission bits over
  // instead of taking the defaults of a new file.
  fs::permissions(t / "src.mul", fs::perms(0750));
  const bool tmp_reflinks = reflink_works(t.path());

  // Within one volume: a clone where the file system can, else a hard link.
  auto same = profile::link_file(t / "src.mul", t / "deep" / "er" / "dst.mul");
  ASSERT_TRUE(same) << same.error().full();
  // Both methods leave the same content, so the reported method is compared with what the probe
  // found. The folders deep/er did not exist before the call; link_file creates them.
  EXPECT_EQ(*same, tmp_reflinks ? profile::LinkMethod::Clone : profile::LinkMethod::HardLink);
  EXPECT_EQ(read_file(t / "deep" / "er" / "dst.mul"), "payload");

  // Across volumes (tmpfs in /dev/shm): a copy with the permission bits.
  if (fs::is_directory("/dev/shm")) {
    // Lies outside the TempDir, so the test removes it itself; the process id keeps parallel runs
    // apart.
    fs::path shm = fs::path("/dev/shm") / ("varnok-test-" + std::to_string(::getpid()));
    auto copy = profile::link_file(t / "src.mul", shm / "dst.mul");
    ASSERT_TRUE(copy) << copy.error().full();
    EXPECT_EQ(*copy, profile::LinkMethod::Copy);
    EXPECT_EQ(read_file(shm / "dst.mul"), "payload");
    EXPECT_EQ(fs::status(shm / "dst.mul").permissions(), fs::perms(0750));
    fs::remove_all(shm);
  }

  // A reflink-capable folder (e.g. a loop-mounted XFS) given by VARNOK_REFLINK_DIR.
  if (const char* dir = std::getenv("VARNOK_REFLINK_DIR"); dir && *dir) {
    fs::path r = fs::path(dir) / ("varnok-test-" + std::to_string(::getpid()));
    fs::create_directories(r);
    write_file(r / "src.mul", "payload");
    fs::permissions(r / "src.mul", fs::perms(0640));
    auto clone = profile::link_file(r / "src.mul", r / "dst.mul");
    ASSERT_TRUE(clone) << clone.error().full();
    EXPECT_EQ(*clone, profile::LinkMethod::Clone);
    EXPECT_EQ(read_file(r / "dst.mul"), "payload");
    EXPECT_EQ(fs::status(r / "dst.mul").permissions(), fs::perms(0640));
    // Content and mode would match for a hard link too; a different inode shows that the clone is
    // a file of its own.
    EXPECT_NE(inode(r / "dst.mul"), inode(r / "src.mul"));
    fs::remove_all(r);
  } else if (!tmp_reflinks) {
    std::cout << "no reflink-capable folder: set VARNOK_REFLINK_DIR to test clones\n";
  }
}

TEST(Profile, LinkFileRefusesNul) {
  TempDir t;
  write_file(t / "src", "x");
  // The NUL is appended as a counted string because a plain literal would end at it. Passed on to
  // a system call, this path would be cut to "a" and the link made under the wrong name, hence the
  // refusal.
  std::string bad = (t / "a").string() + std::string(1, '\0') + "b";
  EXPECT_FALSE(profile::link_file(t / "src", fs::path(bad)));
}

TEST(Profile, ResetPatchSet) {
  TempDir t;
  for (auto n : {"MAP5.mul", "map5LegacyMUL.uop", "VERDATA.MUL", "keep.mul", "x.mul"})
    write_file(t / n, "x");
  write_file(t / "sub" / "x.mul", "x");
  EXPECT_EQ(profile::reset_patch_set(t.path(), {"map5.mul", "sub/x.mul", "map5.mul"}), 3u);
  EXPECT_EQ(files_below(t.path()), (std::vector<std::string>{"keep.mul", "sub/x.mul", "x.mul"}));
  EXPECT_EQ(profile::reset_patch_set(t / "nope", {"a"}), 0u);
}

// Only regular files at the top level go. A folder named map1.mul and a map1.mul in a subfolder
// both survive, and a missing folder counts as nothing to do.
TEST(Profile, DropMap1) {
  TempDir t;
  write_file(t / "MAP1.MUL", "x");
  write_file(t / "map10.mul", "x");
  write_file(t / "maps" / "map1.mul", "x");
  fs::create_directories(t / "map1.mul");
  EXPECT_EQ(profile::drop_map1(t.path()), 1u);
  EXPECT_FALSE(fs::exists(t / "MAP1.MUL"));
  EXPECT_TRUE(fs::is_directory(t / "map1.mul"));
  EXPECT_TRUE(fs::exists(t / "map10.mul"));
  EXPECT_TRUE(fs::exists(t / "maps" / "map1.mul"));
  EXPECT_EQ(profile::drop_map1(t / "nope"), 0u);
}

TEST(Profile, CloneOfManyFilesMatchesTheRules) {
  TempDir t;
  fs::path base = t / "base", game = t / "game";
  for (int i = 0; i < 700; ++i) {
    std::string rel = "d" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".mul";
    write_file(base / rel, std::string(static_cast<std::size_t>(i % 5 + 1), 'b'));
    if (i % 3 == 0) write_file(game / rel, std::string(static_cast<std::size_t>(i % 5 + 1), 'g'));
    // These 14 bytes can never equal a base size, which runs from 1 to 5, so this third of the
    // files must be replaced. The remaining third has no game file at all.
    if (i % 3 == 1) write_file(game / rel, "different size");
  }
  // Two entries naming one target: the later (by source path) replaces the earlier.
  write_file(base / "a" / "b.mul", "first");
  // The backslash is an ordinary character in the source name but becomes a separator in the
  // target, so both entries lead to a/b.mul. '/' (47) sorts before '\' (92), so this one is
  // handled second and wins.
  write_file(base / "a\\b.mul", "second, longer");
  Recorder rec;
  auto rep = profile::clone_base(base, game, Manifest{}, rec.fn());
  ASSERT_TRUE(rep) << rep.error().full();
  // Multiples of 3 from 0 to 699: 234 files whose game version has the base's size. The total of
  // 702 is the 700 numbered files plus the two that share a target.
  EXPECT_EQ(rep->skipped, 234u);
  EXPECT_EQ(rep->linked + rep->copied, 702u - 234u);
  ASSERT_EQ(rec.seen.size(), 703u);
  for (std::uint64_t i = 0; i < 703; ++i) EXPECT_EQ(rec.seen[i].done, i);
  EXPECT_EQ(rec.seen[0].label, "a/b.mul");
  EXPECT_EQ(rec.seen[1].label, "a/b.mul");
  EXPECT_EQ(read_file(game / "a" / "b.mul"), "second, longer");
  EXPECT_EQ(read_file(game / "d0" / "f0.mul"), "g");    // same size: left alone
  EXPECT_EQ(read_file(game / "d1" / "f1.mul"), "bb");   // other size: made again
  EXPECT_EQ(read_file(game / "d2" / "f2.mul"), "bbb");  // absent: made
}

TEST(Profile, CloneNamesTargetsAndPresentFilesByTheRules) {
  TempDir t;
  fs::path base = t / "base", game = t / "game";
  write_file(base / std::string("bad\xff"
                                "name.mul"),
             "x");  // not UTF-8
  write_file(base / std::string("d\xfe") / "in.mul", "yy");
  write_file(base / "zero.mul", "");
  write_file(base / "same.mul", "xyz");
  write_file(base / "ART.MUL", "the player's art");
  write_file(base / "Sub" / "Hues.mul", "hues");
  write_file(t / "elsewhere", "abc");
  // The game folder is prepared with files that count as present in two ways: same.mul by the
  // base's size, the other two by the manifest's.
  fs::create_directories(game);
  fs::create_symlink(t / "elsewhere", game / "same.mul");  // same size, followed
  write_file(game / "art.mul", "12345");                   // the patch file at its size
  write_file(game / "sub" / "hues.mul", "12");
  Manifest m;
  m.patch = {patch("art.mul", 5), patch("sub/hues.mul", 2)};
  Recorder rec;
  auto rep = profile::clone_base(base, game, m, rec.fn());
  ASSERT_TRUE(rep) << rep.error().full();

  // Each invalid byte becomes U+FFFD, in folder names as well as file names, and labels and files
  // on disk use the same repaired name.
  const std::string bad = "bad\xEF\xBF\xBDname.mul", dir = "d\xEF\xBF\xBD/in.mul";
  std::vector<std::string> labels;
  for (const auto& p : rec.seen) labels.push_back(p.label);
  // same.mul gets a report although it is skipped; the two patch files already at their manifest
  // size get none.
  EXPECT_EQ(labels, (std::vector<std::string>{bad, dir, "same.mul", "zero.mul", ""}));
  EXPECT_EQ(read_file(game / bad), "x");
  EXPECT_EQ(read_file(game / dir), "yy");
  EXPECT_EQ(read_file(game / "zero.mul"), "");
  EXPECT_TRUE(fs::is_symlink(game / "same.mul"));
  EXPECT_FALSE(fs::exists(game / "ART.MUL"));
  EXPECT_FALSE(fs::exists(game / "Sub"));  // present as sub/hues.mul, matched ignoring case
  EXPECT_EQ(rep->skipped, 1u);
  EXPECT_EQ(rep->linked + rep->copied, 3u);
  // One byte, two bytes and the empty zero.mul.
  EXPECT_EQ(rep->linked_bytes, 3u);
}

// A hard link refused for one file (the kernel's protected hard links: another user's file
// that this one may not write) still leaves the next file to be hard-linked.
TEST(Profile, RefusedHardLinkIsDecidedFileByFile) {
  // Changing owner and user needs root, and the kernel refuses the link only while this setting is
  // on.
  if (::geteuid() != 0 || read_file("/proc/sys/fs/protected_hardlinks") != "1\n")
    GTEST_SKIP() << "needs root and protected hard links";
  TempDir t;
  fs::path base = t / "base", game = t / "game";
  write_file(base / "a.mul", "root's");  // 0644, owned by root: nobody may not link it
  write_file(base / "b.mul", "nobody's");
  fs::create_directories(game);
  const uid_t nobody = 65534;
  ASSERT_EQ(::chown((base / "b.mul").c_str(), nobody, nobody), 0);
  // The child must be able to create files here after it gives up root.
  ASSERT_EQ(::chown(game.c_str(), nobody, nobody), 0);
  // Opens the parent folder to other users; otherwise the child could not reach either tree.
  fs::permissions(t.path(), fs::perms(0755));
  // Giving up root cannot be undone within a process, so it happens in a fork and the parent keeps
  // the rights it needs to read results and clean up.
  const auto child = test::run_forked([&]() -> std::string {
    // The group goes first: once the user id has changed, the process may no longer change its
    // group.
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
    auto rep = profile::clone_base(base, game, Manifest{}, nullptr);
    return rep ? "" : rep.error().full();
  });
  ASSERT_EQ(child.status, 0);
  ASSERT_EQ(child.out, "");
  EXPECT_EQ(read_file(game / "a.mul"), "root's");
  EXPECT_NE(inode(game / "a.mul"), inode(base / "a.mul"));  // copied
  EXPECT_EQ(inode(game / "b.mul"), inode(base / "b.mul"));  // hard-linked
}
