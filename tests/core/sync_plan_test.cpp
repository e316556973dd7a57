#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/child_process.hpp"
#include "support/publisher.hpp"
#include "support/random_bytes.hpp"
#include "support/shorten.hpp"
#include "support/temp_dir.hpp"
#include "varnok/update/chunk.hpp"
#include "varnok/update/sync.hpp"

namespace varnok {
namespace {

using test::random_bytes;

// A patch file record for content cut with the launcher's sizes, each chunk with z = n / 2.
PatchFile record(std::string path, std::string_view content) {
  PatchFile f = test::patch_file(path, content, chunk::MIN_SIZE, chunk::AVG_SIZE, chunk::MAX_SIZE);
  for (auto& c : f.chunks) c.z = c.n / 2;
  return f;
}

class Plan_ : public ::testing::Test {
 protected:
  sync::Plan run() const { return sync::plan(m, game.path(), state, nullptr); }
  void put(const std::string& rel, std::string_view bytes) {
    fs::create_directories((game / rel).parent_path());
    test::write_file(game / rel, bytes);
  }
  test::TempDir game;
  Manifest m;
  State state;
};

TEST_F(Plan_, EmptyPatchListIsUpToDate) {
  const sync::Plan p = run();
  EXPECT_TRUE(p.files.empty());
  EXPECT_EQ(p.chunks, 0u);
  EXPECT_EQ(p.bytes, 0u);
  EXPECT_EQ(p.reused, 0u);
}

TEST_F(Plan_, MissingFolderCountsEachDistinctHashOnce) {
  const std::string shared = random_bytes(5 << 20, 1);  // several chunks
  m.patch = {record("a/one.mul", shared), record("two.mul", shared + random_bytes(1000, 2)),
             record("three.mul", "x")};
  m.patch[2].chunks[0].z = 0;  // z not given: n counts
  const sync::Plan p = sync::plan(m, game / "none", state, nullptr);
  EXPECT_EQ(p.files, (std::vector<std::string>{"a/one.mul", "two.mul", "three.mul"}));
  std::set<std::string> distinct;
  std::uint64_t bytes = 0;
  for (const auto& f : m.patch) {
    for (const auto& c : f.chunks) {
      if (distinct.insert(c.h).second) bytes += c.z != 0 ? c.z : c.n;
    }
  }
  ASSERT_GT(m.patch[0].chunks.size(), 2u);
  ASSERT_LT(distinct.size(), m.patch[0].chunks.size() + m.patch[1].chunks.size() + 1);
  EXPECT_EQ(p.chunks, distinct.size());
  EXPECT_EQ(p.bytes, bytes);
  EXPECT_EQ(p.reused, 0u);
}

TEST_F(Plan_, UpToDateTestUsesSizeAndTheExactStateEntry) {
  const std::string content = random_bytes(300000, 3);
  const PatchFile f = record("Data/map0.mul", content);
  std::string changed = content;
  changed[10] ^= 1;
  struct Case {
    const char* name;
    std::string on_disk;
    std::string state_key;
    std::string state_hash;
    bool listed;
  };
  const Case cases[] = {
      {"recorded, right size", content, f.path, f.sha256, false},
      {"recorded, one byte changed, same size", changed, f.path, f.sha256, false},
      {"recorded, wrong size", content + "!", f.path, f.sha256, true},
      {"not recorded", content, "", "", true},
      {"key differs in letter case", content, "data/MAP0.mul", f.sha256, true},
      {"hash recorded in upper case", content, f.path, "", true},
      {"other hash recorded", content, f.path, std::string(64, '0'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m.patch = {f};
    state.files.clear();
    if (!c.state_key.empty()) {
      std::string h = c.state_hash;
      if (h.empty()) {
        h = f.sha256;
        for (auto& ch : h) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      }
      state.files[c.state_key] = h;
    }
    put(f.path, c.on_disk);
    const sync::Plan p = run();
    EXPECT_EQ(p.files.size(), c.listed ? 1u : 0u);
    if (!c.listed) {
      EXPECT_EQ(p.reused + p.chunks + p.bytes, 0u);
    } else if (c.on_disk == content) {
      // The current content is found in the local copy: nothing to download.
      EXPECT_EQ(p.reused, content.size());
      EXPECT_EQ(p.chunks, 0u);
      EXPECT_EQ(p.bytes, 0u);
    }
  }
}

TEST_F(Plan_, LocalChunksAreReusedPerReferenceAndMissingOnesCounted) {
  const std::string old_part = random_bytes(100, 4);
  put("f.mul", old_part);
  PatchFile f;
  f.path = "f.mul";
  f.size = 12345;
  f.sha256 = std::string(64, 'a');
  const std::string missing(64, 'b');
  f.chunks = {{chunk::sha256(old_part), 100, 50},
              {missing, 700, 300},
              {chunk::sha256(old_part), 100, 50},
              {missing, 700, 300}};
  m.patch = {f};
  const sync::Plan p = run();
  EXPECT_EQ(p.files, std::vector<std::string>{"f.mul"});
  EXPECT_EQ(p.reused, 200u);  // repeats counted each time
  EXPECT_EQ(p.chunks, 1u);
  EXPECT_EQ(p.bytes, 300u);
}

TEST_F(Plan_, EachFileIsCountedAgainstItsOwnLocalCopyOnly) {
  // x is held by the local copy of b.mul only; y by none.
  const std::string x = random_bytes(100, 8);
  put("a.mul", random_bytes(50, 9));
  put("b.mul", x);
  const ChunkRef cx{chunk::sha256(x), 100, 40}, cy{std::string(64, 'c'), 70, 0};
  PatchFile a{"a.mul", 1, std::string(64, 'a'), {cx, cy}};
  PatchFile b{"b.mul", 1, std::string(64, 'b'), {cy, cx}};
  PatchFile c{"c.mul", 1, std::string(64, 'd'), {cx}};
  m.patch = {a, b, c};
  const sync::Plan p = run();
  EXPECT_EQ(p.files, (std::vector<std::string>{"a.mul", "b.mul", "c.mul"}));
  // a: x and y are new; b: y already counted, x from its own copy; c: x counted already.
  EXPECT_EQ(p.chunks, 2u);
  EXPECT_EQ(p.bytes, 40u + 70u);
  EXPECT_EQ(p.reused, 100u);
}

TEST_F(Plan_, UnreadableOrEmptyLocalFilesOfferNothing) {
  const std::string content = random_bytes(1000, 5);
  m.patch = {record("dir.mul", content), record("empty.mul", content)};
  fs::create_directories(game / "dir.mul");
  put("empty.mul", "");
  const sync::Plan p = run();
  EXPECT_EQ(p.files.size(), 2u);
  EXPECT_EQ(p.reused, 0u);
  EXPECT_EQ(p.chunks, 1u);  // same content: one distinct chunk
  EXPECT_EQ(p.bytes, content.size() / 2);
}

// The game folder's file is a link into the player's folder, and another program shortens it
// while the plan reads it: the plan counts the chunks of what it could read as reused and the
// rest as downloads, and goes on.
TEST_F(Plan_, FileShortenedWhileReadCountsWhatWasRead) {
  const std::string content = random_bytes(40 << 20, 12);
  const PatchFile f = record("big.uop", content);
  m.patch = {f};
  test::TempDir player;
  test::write_file(player / "big.uop", content);
  fs::create_symlink(player / "big.uop", game / "big.uop");
  for (const std::uint64_t to :
       {std::uint64_t{5} << 20, std::uint64_t{1} << 20, std::uint64_t{0}}) {
    SCOPED_TRACE(to);
    test::write_file(player / "big.uop", content);
    test::ShortenWhileRead shorten(player / "big.uop", to,
                                   [](std::uint64_t offset, std::size_t) { return offset == 0; });
    const sync::Plan p = run();
    ASSERT_TRUE(shorten.done());
    ASSERT_LT(shorten.got(), content.size());
    // What was read: the first read, then what the shortened file still held past it.
    const std::size_t got = std::max<std::size_t>(shorten.got(), to);
    const chunk::Index read =
        chunk::index_local(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), got));
    sync::Plan want;
    want.files = {f.path};
    std::set<std::string> counted;
    for (const auto& c : f.chunks) {
      if (read.contains(c.h)) {
        want.reused += c.n;
      } else if (counted.insert(c.h).second) {
        want.chunks += 1;
        want.bytes += c.z;
      }
    }
    // Past the largest chunk size what was read holds whole chunks of the file.
    if (got > chunk::MAX_SIZE) {
      EXPECT_GT(want.reused, 0u);
    }
    EXPECT_EQ(p.files, want.files);
    EXPECT_EQ(p.reused, want.reused);
    EXPECT_EQ(p.chunks, want.chunks);
    EXPECT_EQ(p.bytes, want.bytes);
  }
}

// A FIFO and a link to /dev/zero in the places of two files: the plan ends (in a child with a
// time limit, so that a wait fails the test) and counts both as missing.
TEST_F(Plan_, AFifoOrADeviceInAFilesPlaceCountsAsMissing) {
  const std::string a = random_bytes(3000, 13), b = random_bytes(5000, 14);
  m.patch = {record("fifo.mul", a), record("zero.mul", b)};
  ASSERT_EQ(::mkfifo((game / "fifo.mul").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", game / "zero.mul");
  sync::IndexCache cache;
  const test::ChildResult r = test::run_forked(
      [&] {
        const sync::Plan p = sync::plan(m, game.path(), state, &cache);
        std::string out;
        for (const auto& f : p.files) out += f + " ";
        return out + std::to_string(p.reused) + " " + std::to_string(p.chunks) + " " +
               std::to_string(p.bytes);
      },
      std::chrono::seconds(30));
  ASSERT_FALSE(r.timed_out) << "the plan did not end";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "fifo.mul zero.mul 0 2 " + std::to_string(a.size() / 2 + b.size() / 2));
}

TEST_F(Plan_, SymbolicLinkIsFollowedForTheUpToDateTest) {
  const std::string content = random_bytes(2000, 6);
  const PatchFile f = record("link.mul", content);
  test::write_file(game / "target.bin", content);
  fs::create_symlink("target.bin", game / "link.mul");
  m.patch = {f};
  state.files[f.path] = f.sha256;
  EXPECT_TRUE(run().files.empty());
}

TEST_F(Plan_, PublishedReleaseAgainstAnOlderCopy) {
  // A large file changed in the middle: most chunks come from the local copy.
  test::TempDir src, out;
  std::string v2 = random_bytes(12 << 20, 7);
  std::string v1 = v2;
  for (std::size_t i = (6 << 20); i < (6 << 20) + 1000; ++i) v1[i] ^= 0x5a;
  test::write_file(src / "big.uop", v2);
  const test::Release r = test::publish(src.path(), out.path());
  put("big.uop", v1);
  m = r.manifest;
  const sync::Plan p = run();
  ASSERT_EQ(p.files, std::vector<std::string>{"big.uop"});
  EXPECT_GE(p.chunks, 1u);
  EXPECT_LE(p.chunks, 2u);
  std::uint64_t missing_n = 0;
  const chunk::Index local =
      chunk::index_local(std::span(reinterpret_cast<const std::uint8_t*>(v1.data()), v1.size()));
  for (const auto& c : r.manifest.patch[0].chunks) {
    if (!local.contains(c.h)) missing_n += c.n;
  }
  EXPECT_EQ(p.reused, v2.size() - missing_n);
  EXPECT_GT(p.reused, v2.size() / 2);
}

}  // namespace
}  // namespace varnok
