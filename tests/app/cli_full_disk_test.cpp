// The built program on a data folder whose disk is full: status still opens and reads, a
// failing update names the file it could not write and leaves nothing of it behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/child_process.hpp"
#include "support/served_release.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "varnok/update/state.hpp"

namespace varnok::test {
namespace {

namespace fs = std::filesystem;

// Every entry below dir whose name ends in one of the temporary endings.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".part") || name.ends_with(".tmp") || name == ".download.zip")
      out.push_back(name);
  }
  return out;
}

TEST(CliFullDisk, StatusOpensAndAFailedUpdateLeavesNothingBehind) {
  TempDir tmp;
  SmallDisk disk(tmp / "home", 16 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const ServedRelease env(tmp.path(), disk.path());
  const fs::path& root = env.root;
  ChildResult first = env.run("update");
  ASSERT_EQ(first.status, 0) << first.err;

  // a.mul damaged and forgotten by the state, then the disk filled to the last byte.
  const std::string damaged(5000, 'x');
  write_file(root / "client/a.mul", damaged);
  State state = State::load(root / "state.json");
  state.files.erase("a.mul");
  ASSERT_TRUE(state.save(root / "state.json"));
  const std::string config = read_file(root / "config.json");
  const std::string saved = read_file(root / "state.json");
  disk.fill_leaving(0);
  ASSERT_EQ(disk.free_bytes(), 0u);

  ChildResult status = env.run("status");
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find(" · 1 dosya güncellenecek · "), std::string::npos) << status.out;

  ChildResult update = env.run("update");
  EXPECT_EQ(update.status, 1);
  EXPECT_EQ(update.err,
            "\nHata: " + (root / "client/a.mul.part").string() + ": No space left on device\n");
  EXPECT_EQ(leftovers(root), std::vector<std::string>{});
  EXPECT_EQ(read_file(root / "client/a.mul"), damaged);
  EXPECT_EQ(read_file(root / "config.json"), config);
  EXPECT_EQ(read_file(root / "state.json"), saved);
}

// A base file that must be copied into the game folder of a full disk: the failure names the
// copy it could not write.
TEST(CliFullDisk, BaseFileCopyNamesTheFile) {
  TempDir tmp;
  SmallDisk disk(tmp / "home", 16 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const ServedRelease env(tmp.path(), disk.path());  // the player's folder on another disk
  const fs::path& root = env.root;
  ChildResult first = env.run("update");
  ASSERT_EQ(first.status, 0) << first.err;

  // The base files are cloned again, and art.mul is missing from the game folder.
  fs::remove(root / "client/art.mul");
  State state = State::load(root / "state.json");
  state.base_from.clear();
  ASSERT_TRUE(state.save(root / "state.json"));
  disk.fill_leaving(0);

  ChildResult update = env.run("update");
  EXPECT_EQ(update.status, 1);
  EXPECT_EQ(update.err,
            "\nHata: " + (root / "client/art.mul").string() + ": No space left on device\n");
}

}  // namespace
}  // namespace varnok::test
