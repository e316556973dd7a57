/*
 * Checks how zip archives are unpacked and how an old folder layout is cleaned, using real files
 * in temporary folders. Archives come from the zip tool or from a small Python script that
 * python_zip completes and runs; some are then altered byte by byte before extract_zip reads them.
 * The results are judged by content, by file type and mode through mode_of, and by what must not
 * appear inside or outside the target folder. One test unpacks in a forked child so it can give up
 * root there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "support/child_process.hpp"
#include "support/publisher.hpp"
#include "support/temp_dir.hpp"
#include "varnok/update/sync.hpp"

namespace varnok::sync {
namespace {

namespace fs = std::filesystem;
using test::run;
using test::shell_quote;

mode_t mode_of(const fs::path& p) {
  // lstat does not follow links, so the callers' S_ISREG checks can tell a regular file from a
  // symlink. If the call fails, the zeroed struct gives mode 0.
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

// Runs a python3 script that writes a zip with the zipfile module to argv[1].
void python_zip(const fs::path& out, const std::string& body) {
  test::TempDir tmp;
  // The body goes between the helper function and z.close(), so it has to end with a newline.
  // Closing is what writes the archive's central directory.
  test::write_file(tmp / "make.py",
                   "import sys, zipfile\n"
                   "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                   "def add(name, data, system, attr):\n"
                   "    i = zipfile.ZipInfo(name)\n"
                   "    i.create_system = system\n"
                   "    i.external_attr = attr\n"
                   "    z.writestr(i, data)\n" +
                       body + "z.close()\n");
  run("python3 " + shell_quote((tmp / "make.py").string()) + " " + shell_quote(out.string()));
}

TEST(ExtractZip, ArchiveMadeByTheZipTool) {
  test::TempDir src, out, dest;
  fs::create_directories(src / "x/y");
  test::write_file(src / "x/y/z", "deep");
  test::write_file(src / "run.sh", "#!/bin/sh\n");
  fs::permissions(src / "run.sh", fs::perms(0755));
  test::write_file(src / "plain.txt", "plain");
  fs::permissions(src / "plain.txt", fs::perms(0640));
  fs::create_symlink("x/y/z", src / "link");
  fs::create_directories(src / "empty");
  // -D: no entries for folders of files, so x and x/y must come from x/y/z itself.
  run("cd " + shell_quote(src.path().string()) + " && zip -q -r -y -D " +
      shell_quote((out / "a.zip").string()) + " . && zip -q " +
      shell_quote((out / "a.zip").string()) + " empty");
  auto r = extract_zip(out / "a.zip", dest.path());
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(test::read_file(dest / "x/y/z"), "deep");
  // The mask 07777 removes the file type and leaves the permission bits.
  EXPECT_EQ(mode_of(dest / "run.sh") & 07777, 0755u);
  EXPECT_EQ(mode_of(dest / "plain.txt") & 07777, 0640u);
  // A link entry becomes a regular file whose content is the link's target; no symlink is created.
  EXPECT_TRUE(S_ISREG(mode_of(dest / "link")));
  EXPECT_EQ(test::read_file(dest / "link"), "x/y/z");
  EXPECT_TRUE(fs::is_directory(dest / "empty"));
}

TEST(ExtractZip, ArchiveMadeByPythonZipfile) {
  test::TempDir out, dest;
  python_zip(out / "p.zip",
             "add('win.txt', 'w', 0, 0x20)\n"
             "add('ro.txt', 'r', 0, 0x21)\n"
             "add('windir/', '', 0, 0x10)\n"
             "add('unix755', 'u', 3, 0o100755 << 16)\n"
             "add('link', 'target/of/link', 3, 0o120777 << 16)\n"
             "add('other-os', 'o', 5, 0o100700 << 16)\n"
             "add('../evil.txt', 'e', 3, 0)\n"
             "add('/abs.txt', 'e', 3, 0)\n"
             "add('x/../../up.txt', 'e', 3, 0)\n"
             "add('a/../b.txt', 'b', 3, 0)\n"
             "add('c/./d/../e.txt', 'e', 3, 0)\n"
             "add('back\\\\slash\\\\', '', 0, 0x10)\n"
             "add('dup.txt', 'first', 3, 0)\n"
             "add('dup.txt', 'second', 3, 0)\n");
  // The mask can only be read by setting another one, so the old value is put back at once.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  auto r = extract_zip(out / "p.zip", dest.path());
  ASSERT_TRUE(r) << r.error().full();

  // 0664 is expected whatever the umask, unlike the default mode checked for other-os below.
  EXPECT_EQ(mode_of(dest / "win.txt") & 07777, 0664u);
  EXPECT_EQ(mode_of(dest / "ro.txt") & 07777, 0444u);
  EXPECT_TRUE(fs::is_directory(dest / "windir"));
  EXPECT_EQ(mode_of(dest / "unix755") & 07777, 0755u);
  EXPECT_TRUE(S_ISREG(mode_of(dest / "link")));
  EXPECT_EQ(test::read_file(dest / "link"), "target/of/link");
  // With a umask of 022 this comes to 0644; the 0700 stored in the entry is ignored.
  EXPECT_EQ(mode_of(dest / "other-os") & 07777, 0666u & ~mask) << "no mode from other systems";
  // Names that lead out of the target or start at the root are left out, and the unpack as a whole
  // still succeeds.
  EXPECT_FALSE(fs::exists(out / "evil.txt"));
  EXPECT_FALSE(fs::exists(dest.path().parent_path() / "evil.txt"));
  EXPECT_FALSE(fs::exists(dest / "abs.txt"));
  EXPECT_FALSE(fs::exists("/abs.txt"));
  EXPECT_FALSE(fs::exists(dest.path().parent_path() / "up.txt"));
  EXPECT_EQ(test::read_file(dest / "b.txt"), "b");
  // The name a/../b.txt is resolved before anything is created, so no folder a appears on the way
  // to b.txt.
  EXPECT_FALSE(fs::exists(dest / "a"));
  EXPECT_EQ(test::read_file(dest / "c/e.txt"), "e");
  // A backslash is an ordinary character here: one folder with that name, not two nested ones.
  EXPECT_TRUE(fs::is_directory(dest / "back\\slash\\"));
  EXPECT_EQ(test::read_file(dest / "dup.txt"), "second");
}

TEST(ExtractZip, UnpacksAgainOverFilesItMadeReadOnly) {
  test::TempDir out, dest;
  for (const char* v : {"one", "two"}) {
    python_zip(out / (std::string(v) + ".zip"), std::string("add('ro.txt', '") + v +
                                                    "', 0, 0x21)\n" + "add('bin/run', '" + v +
                                                    "', 3, 0o100555 << 16)\n");
  }
  // Root writes to read-only files anyway, so the unpacks run as an ordinary user.
  const bool root = ::getuid() == 0;
  // The child will run as user 65534, which must be able to read the archives and write to the
  // target, so both folders and their entries change owner first.
  if (root) {
    for (const auto& d : {out.path(), dest.path()}) {
      ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
      for (const auto& e : fs::directory_iterator(d))
        ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
    }
  }
  // Giving up root cannot be undone, so it happens in a child and the test process keeps its
  // rights. The child returns its error as text, because the checks are made in the parent.
  const auto child = test::run_forked([&]() -> std::string {
    // The group goes first: after setuid the process would no longer be allowed to change it.
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    for (const char* v : {"one", "two"}) {
      auto r = extract_zip(out / (std::string(v) + ".zip"), dest.path());
      if (!r) return std::string("unpack ") + v + ": " + r.error().full();
    }
    return "";
  });
  ASSERT_EQ(child.status, 0) << "10: no ordinary user";
  ASSERT_EQ(child.out, "");
  EXPECT_EQ(test::read_file(dest / "ro.txt"), "two");
  EXPECT_EQ(test::read_file(dest / "bin/run"), "two");
  // The second unpack replaced the content and set the read-only modes again.
  EXPECT_EQ(mode_of(dest / "ro.txt") & 07777, 0444u);
  EXPECT_EQ(mode_of(dest / "bin/run") & 07777, 0555u);
}

TEST(ExtractZip, NameHoldingNulIsSkipped) {
  test::TempDir out, dest;
  python_zip(out / "n.zip", "add('ok.txt', 'ok', 3, 0)\nadd('bad#name', 'x', 3, 0)\n");
  // zipfile cuts names at NUL, so the byte goes in afterwards (local and central headers).
  std::string bytes = test::read_file(out / "n.zip");
  // Writes NUL over the # at index 3 of each occurrence. The name keeps its length, so the offsets
  // and sizes in the archive stay valid, and ++p moves the search on.
  for (std::size_t p = 0; (p = bytes.find("bad#name", p)) != std::string::npos; ++p)
    bytes[p + 3] = '\0';
  test::write_file(out / "n.zip", bytes);
  auto r = extract_zip(out / "n.zip", dest.path());
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(test::read_file(dest / "ok.txt"), "ok");
  // Exactly one entry means the bad name was not written in a shortened form such as bad either.
  EXPECT_EQ(std::distance(fs::directory_iterator(dest.path()), fs::directory_iterator()), 1);
}

TEST(ExtractZip, Failures) {
  test::TempDir out, dest;
  auto missing = extract_zip(out / "missing.zip", dest.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            (out / "missing.zip").string() + ": No such file or directory");
  test::write_file(out / "junk.zip", "this is not a zip archive at all");
  auto junk = extract_zip(out / "junk.zip", dest.path());
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().message(), "Not a zip archive");

  // Damaged content: the CRC check fails, and entries before it stay written.
  python_zip(out / "crc.zip", "z.writestr('first', 'one')\nz.writestr('second', 'A' * 1000)\n");
  std::string bytes = test::read_file(out / "crc.zip");
  // The first match is the name in the entry's local header. Skipping its 6 letters reaches the
  // start of the data, and 5 more land within it.
  const auto at = bytes.find("second") + 6 + 5;  // inside the deflated data
  bytes[at] = static_cast<char>(bytes[at] ^ 0xff);
  test::write_file(out / "crc.zip", bytes);
  // A changed byte can upset the decompression itself or only the checksum, so just the failure is
  // checked and not its message.
  EXPECT_FALSE(extract_zip(out / "crc.zip", dest.path()));
  EXPECT_EQ(test::read_file(dest / "first"), "one");

  // A file where a folder is needed.
  python_zip(out / "clash.zip", "z.writestr('f/g', 'x')\n");
  // The archive needs f to be a folder for f/g, but a regular file already has that name.
  test::write_file(dest / "f", "a file");
  auto clash = extract_zip(out / "clash.zip", dest.path());
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message(), (dest / "f").string() + ": File exists");
}

TEST(CleanLegacyLayout, KeepsOnlyThePathToTheKeptEntry) {
  test::TempDir dir;
  for (const char* f : {"old.txt", "ClassicUO/keep/me/file", "ClassicUO/sibling", "other/x"})
    test::write_file(dir / f, f);
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "ClassicUO/keep");

  // The folder to clean and the entry to keep are the same, the second time spelled with a
  // trailing /./, so paths must be normalized before they are compared.
  clean_legacy_layout(dir.path(), dir.path());
  clean_legacy_layout(dir.path(), dir.path().string() + "/./");
  EXPECT_TRUE(fs::exists(dir / "old.txt")) << "equal paths: nothing removed";

  // Removal works on the top level only: old.txt, other and empty go, while ClassicUO, which leads
  // to the kept entry, stays with everything in it, including sibling.
  clean_legacy_layout(dir.path(), dir / "ClassicUO/keep");
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    left.push_back(fs::relative(e.path(), dir.path()).string());
  // Directory iteration has no fixed order, so the list is sorted before it is compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"ClassicUO", "ClassicUO/keep", "ClassicUO/keep/me",
                                            "ClassicUO/keep/me/file", "ClassicUO/sibling"}));
  clean_legacy_layout(dir / "missing", dir / "x");  // cannot be listed: nothing happens
}

}  // namespace
}  // namespace varnok::sync
