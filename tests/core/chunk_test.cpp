#include "varnok/update/chunk.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "support/child_process.hpp"
#include "support/random_bytes.hpp"
#include "support/shorten.hpp"
#include "support/temp_dir.hpp"

namespace varnok::chunk {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

// The shared test contents as the chunker's bytes.
std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint64_t seed) {
  return bytes_of(test::random_bytes(n, seed));
}

std::vector<std::uint64_t> lengths(const std::vector<Span>& spans) {
  std::vector<std::uint64_t> out;
  for (const auto& s : spans) out.push_back(s.length);
  return out;
}

// The index built the plain way: sequential cut, sequential hashing, first occurrence wins.
Index expected_index(std::span<const std::uint8_t> data) {
  Index idx;
  for (const auto& s : cut(data, MIN_SIZE, AVG_SIZE, MAX_SIZE))
    idx.try_emplace(sha256(data.subspan(s.offset, s.length)), s);
  return idx;
}

TEST(Chunk, GearTable) {
  EXPECT_EQ(GEAR[0], 0x3b5d3c7d207e37dcULL);
  EXPECT_EQ(GEAR[1], 0x784d68ba91123086ULL);
  EXPECT_EQ(GEAR[254], 0xe1d830d3f16c5ddbULL);
  EXPECT_EQ(GEAR[255], 0xaabd2b2a451504e1ULL);
}

TEST(Chunk, PublishedVectorsSekienAkashita) {
  const auto data = bytes_of(test::read_file(VARNOK_TEST_DATA "/SekienAkashita.jpg"));
  ASSERT_EQ(data.size(), 109466u);
  struct Case {
    std::size_t min, avg, max;
    std::vector<std::uint64_t> lengths;
  };
  const Case cases[] = {
      {4096, 16384, 65535, {21325, 17140, 28084, 18217, 24700}},
      {8192, 32768, 131072, {66549, 42917}},
      {16384, 65536, 262144, {109466}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lengths(cut(data, c.min, c.avg, c.max)), c.lengths) << "avg " << c.avg;
  }
}

TEST(Chunk, AllZeroInputCutsAtMaximum) {
  const std::vector<std::uint8_t> zeros(10240, 0);
  EXPECT_EQ(lengths(cut(zeros, 64, 256, 1024)), std::vector<std::uint64_t>(10, 1024));
}

TEST(Chunk, CutInvariants) {
  const auto data = random_bytes(3'000'000, 7);
  struct Case {
    std::size_t size, min, avg, max;
  };
  const Case cases[] = {
      {0, 64, 256, 1024},
      {1, 64, 256, 1024},
      {64, 64, 256, 1024},
      {65, 64, 256, 1024},
      {3'000'000, 64, 256, 1024},
      {3'000'000, 1024, 4096, 16384},
      {3'000'000, 8192, 65536, 262144},
      {3'000'000, MIN_SIZE, AVG_SIZE, MAX_SIZE},
  };
  for (const auto& c : cases) {
    std::span<const std::uint8_t> in(data.data(), c.size);
    const auto spans = cut(in, c.min, c.avg, c.max);
    std::uint64_t pos = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      ASSERT_EQ(spans[i].offset, pos);
      ASSERT_LE(spans[i].length, c.max);
      ASSERT_GT(spans[i].length, 0u);
      if (i + 1 < spans.size()) {
        ASSERT_GE(spans[i].length, c.min) << "only the last may be short";
      }
      pos += spans[i].length;
    }
    EXPECT_EQ(pos, c.size) << "every byte covered";
    if (c.size > 0 && c.size <= c.min) {
      EXPECT_EQ(spans.size(), 1u);
    }
  }
}

TEST(Chunk, CutLengthMatchesCutOverAWindow) {
  // A cut looks at no more than max bytes, so a window of max bytes gives the same cut.
  const auto data = random_bytes(1 << 20, 3);
  const auto spans = cut(data, 1024, 4096, 16384);
  for (const auto& s : spans) {
    const std::size_t rest = data.size() - s.offset;
    std::span<const std::uint8_t> window(data.data() + s.offset,
                                         std::min<std::size_t>(rest, 16384 + 1));
    EXPECT_EQ(cut_length(window, 1024, 4096, 16384), s.length);
  }
}

// splitmix64 output, little-endian: the input of the vectors in data/fastcdc/make-vectors.py.
std::vector<std::uint8_t> splitmix_bytes(std::size_t n, std::uint64_t seed) {
  std::vector<std::uint8_t> out(n);
  std::uint64_t s = seed;
  for (std::size_t i = 0; i < n; i += 8) {
    s += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    for (std::size_t k = 0; k < 8 && i + k < n; ++k)
      out[i + k] = static_cast<std::uint8_t>(z >> (8 * k));
  }
  return out;
}

std::string lengths_digest(const std::vector<std::uint64_t>& lengths) {
  std::string text;
  for (const auto l : lengths) text += (text.empty() ? "" : ",") + std::to_string(l);
  return sha256(text);
}

TEST(Chunk, LargeInputCutsWhereAnIndependentImplementationCuts) {
  // 48 MiB of pseudo-random bytes with a run of zeros (two maximum-size chunks of equal
  // content) and a tail shorter than the minimum.
  auto data = splitmix_bytes((48 << 20) + 777, 0x5eed);
  std::fill(data.begin() + (20 << 20), data.begin() + (34 << 20), 0);
  ASSERT_EQ(sha256(data), "74d2baa12ca642c252f6e00af9dcaeb9314070494010ae387f9412073267675f");
  const std::vector<std::uint64_t> peer = {
      1754219, 1510107, 1836314, 475466,  1769952, 273737,  1903869, 1404237,
      1061126, 1446696, 908875,  1158820, 2076828, 1478763, 348901,  1057770,
      4194304, 4194304, 4194304, 4194304, 814016,  434104,  2325935, 1299053,
      1200899, 1250444, 1411672, 1596231, 1239031, 1517374, 770};
  const auto spans = cut(data, MIN_SIZE, AVG_SIZE, MAX_SIZE);
  ASSERT_EQ(lengths(spans), peer);

  // The index holds exactly these chunks, the repeated zero chunk at its first offset, both
  // when built from the buffer and when the file is read in windows.
  Index want;
  for (const auto& s : spans)
    want.try_emplace(sha256(std::span(data).subspan(s.offset, s.length)), s);
  ASSERT_EQ(want.size(), peer.size() - 1);
  EXPECT_EQ(index_local(data), want);
  test::TempDir dir;
  test::write_file(dir / "big", std::string(data.begin(), data.end()));
  auto from_file = index_file(dir / "big");
  ASSERT_TRUE(from_file) << from_file.error().full();
  EXPECT_EQ(*from_file, want);
}

TEST(Chunk, CutPointsMatchAnIndependentImplementation) {
  struct Case {
    std::size_t size;
    std::uint64_t seed;
    std::size_t min, avg, max, count;
    const char* digest;  // of the lengths joined by ','
  };
  const Case cases[] = {
      {(6 << 20) + 300001, 77, 4096, 16384, 65536, 319,
       "c0a83176b1badc91fe37fbd11102b24c105923b29f5805c620b1bcacc3de0632"},
      {(3 << 20) + 1, 78, MIN_SIZE, AVG_SIZE, MAX_SIZE, 2,
       "9ebc2d93b7c77d362d78e7813c9a9344ccbd81ee898a47ded3fd2cb90633f8c2"},
      // Longer than the minimum, shorter than the average: one chunk.
      {1300001, 79, MIN_SIZE, AVG_SIZE, MAX_SIZE, 1,
       "60ebdd85112514e1e5d79f89cd2957fdbed20da1e2a3d7e9a65deb05580a9e27"},
  };
  for (const auto& c : cases) {
    const auto got = lengths(cut(splitmix_bytes(c.size, c.seed), c.min, c.avg, c.max));
    EXPECT_EQ(got.size(), c.count) << "seed " << c.seed;
    EXPECT_EQ(lengths_digest(got), c.digest) << "seed " << c.seed;
  }
}

// The file index judges the bytes a block at a time; fed in any pieces, the cut is the one of
// the whole buffer, at every size around the minimum, average and largest chunk sizes, with
// runs of zeros (largest chunks) and odd sizes.
TEST(Chunk, CutOfBytesAsTheyComeEqualsTheCutOfTheWholeBuffer) {
  struct Sizes {
    std::size_t min, avg, max;
  };
  const Sizes sizes[] = {{64, 256, 1024}, {63, 255, 1023}, {4096, 16384, 65536}};
  auto mixed = random_bytes(200000, 21);
  mixed.insert(mixed.begin() + 70000, 150001, 0);
  const std::vector<std::uint8_t> contents[] = {random_bytes(300001, 22),
                                                std::vector<std::uint8_t>(300001, 0), mixed};
  for (const auto& z : sizes) {
    for (const auto& data : contents) {
      const auto want = cut(data, z.min, z.avg, z.max);
      ASSERT_GT(want.size(), 4u);
      for (std::size_t piece : {1, 2, 3, 5, 64, 1001, 131072}) {
        EXPECT_EQ(cut_streamed(data, z.min, z.avg, z.max, piece), want)
            << "sizes " << z.min << " " << z.avg << " " << z.max << ", piece " << piece;
      }
    }
    // Every short length, in pieces of one to three bytes.
    const auto data = random_bytes(3 * z.max, 23);
    for (std::size_t n = 0; n <= 3 * z.max; n += z.min < 1000 ? 1 : 997) {
      const auto part = std::span(data).first(n);
      for (std::size_t piece : {1, 2, 3})
        ASSERT_EQ(cut_streamed(part, z.min, z.avg, z.max, piece), cut(part, z.min, z.avg, z.max))
            << "length " << n << ", piece " << piece;
    }
  }
}

TEST(Chunk, IndexSmallBuffers) {
  EXPECT_TRUE(index_local({}).empty());
  const auto hundred = random_bytes(100, 1);
  const Index idx = index_local(hundred);
  ASSERT_EQ(idx.size(), 1u);
  EXPECT_EQ(idx.at(sha256(hundred)), (Span{0, 100}));
}

TEST(Chunk, RepeatedBlocksMapToTheirFirstOccurrence) {
  const auto block = random_bytes(300000, 11);
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 20; ++i) data.insert(data.end(), block.begin(), block.end());
  const Index idx = index_local(data);
  EXPECT_EQ(idx, expected_index(data));
  EXPECT_LT(idx.size(), cut(data, MIN_SIZE, AVG_SIZE, MAX_SIZE).size());
  for (const auto& [h, s] : idx) {
    EXPECT_LE(s.length, MAX_SIZE);
    EXPECT_EQ(sha256(std::span(data).subspan(s.offset, s.length)), h);
  }
}

TEST(Chunk, ParallelIndexAgreesWithSequentialOnLargeInput) {
  // Large enough for the worker threads; repeats make "first occurrence" matter.
  auto data = random_bytes(12 << 20, 5);
  const auto copy = std::vector<std::uint8_t>(data.begin(), data.begin() + (6 << 20));
  data.insert(data.end(), copy.begin(), copy.end());
  data.insert(data.end(), copy.begin(), copy.end());
  EXPECT_EQ(index_local(data), expected_index(data));
}

TEST(Chunk, IndexFileEqualsIndexOfTheWholeBuffer) {
  test::TempDir dir;
  // Larger than the read window, with a repeat across the window boundary.
  auto data = random_bytes(40 << 20, 9);
  std::copy(data.begin(), data.begin() + (5 << 20), data.begin() + (31 << 20));
  const std::string text(data.begin(), data.end());
  test::write_file(dir / "big", text);
  auto idx = index_file(dir / "big");
  ASSERT_TRUE(idx) << idx.error().full();
  EXPECT_EQ(*idx, index_local(data));

  test::write_file(dir / "small", "hello");
  EXPECT_EQ(*index_file(dir / "small"), index_local(bytes_of("hello")));
  test::write_file(dir / "empty", "");
  EXPECT_TRUE(index_file(dir / "empty")->empty());
}

// Files of the sizes where a cut changes its rule, read in blocks: the index of the whole buffer.
TEST(Chunk, IndexFileEqualsTheBufferAroundTheChunkSizes) {
  test::TempDir dir;
  const std::size_t sizes[] = {1,
                               2,
                               MIN_SIZE - 1,
                               MIN_SIZE,
                               MIN_SIZE + 1,
                               AVG_SIZE + 1,
                               MAX_SIZE - 1,
                               MAX_SIZE,
                               MAX_SIZE + 1,
                               2 * MAX_SIZE + 1,
                               (9 << 20) + 3};
  for (std::size_t n : sizes) {
    for (const auto& data : {random_bytes(n, n), std::vector<std::uint8_t>(n, 0)}) {
      SCOPED_TRACE(testing::Message() << n << " bytes, first " << int(data[0]));
      test::write_file(dir / "f", std::string(data.begin(), data.end()));
      auto idx = index_file(dir / "f");
      ASSERT_TRUE(idx) << idx.error().full();
      EXPECT_EQ(*idx, expected_index(data));
    }
  }
}

TEST(Chunk, IndexFileErrors) {
  test::TempDir dir;
  auto missing = index_file(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");
  auto folder = index_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "Is a directory");
}

// The index sizes its threads by the processors the process may run on, and reads in small
// blocks: limited to two processors, it reads a large file on at most two threads (its own and
// one worker), never more than 256 KiB at once, and still gives the index of the whole file.
TEST(Chunk, IndexFileKeepsToTheAllowedProcessorsAndReadsSmallBlocks) {
  test::TempDir dir;
  const auto data = random_bytes(64 << 20, 51);
  test::write_file(dir / "f", std::string(data.begin(), data.end()));
  const test::ChildResult r = test::run_forked(
      [&] {
        cpu_set_t all, two;
        CPU_ZERO(&two);
        if (::sched_getaffinity(0, sizeof all, &all) != 0) return std::string("no affinity");
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
          if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
            ++taken;
          }
        }
        if (::sched_setaffinity(0, sizeof two, &two) != 0) return std::string("no affinity");
        std::mutex mutex;
        std::set<std::thread::id> threads;
        std::size_t largest = 0;
        set_read_hook([&](int, std::uint64_t, std::size_t got) {
          std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
          largest = std::max(largest, got);
        });
        auto idx = index_file(dir / "f");
        set_read_hook({});
        std::string out = threads.size() <= 2 ? "at most two threads"
                                              : std::to_string(threads.size()) + " threads";
        out += largest <= (256 << 10) ? ", small reads" : ", reads of " + std::to_string(largest);
        out += idx && *idx == expected_index(data) ? ", the file's index" : ", another index";
        return out;
      },
      std::chrono::seconds(60));
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "at most two threads, small reads, the file's index");
}

// Only a regular file has an end: a FIFO in a file's place (no writer: a blocking open waits for
// ever) and a link to /dev/zero (reads never end) fail at once, like a folder; a link to a
// regular file is followed. Run in a child with a time limit, so that a wait fails the test.
TEST(Chunk, IndexFileRefusesWhatIsNoRegularFileWithoutWaiting) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  test::write_file(dir / "file", "hello");
  std::filesystem::create_symlink(dir / "file", dir / "link");
  for (const char* name : {"fifo", "zero", "link"}) {
    SCOPED_TRACE(name);
    const test::ChildResult r = test::run_forked(
        [&] {
          auto idx = index_file(dir / name);
          if (!idx) return idx.error().message();
          return *idx == index_local(bytes_of("hello")) ? std::string("index of the file")
                                                        : std::string("another index");
        },
        std::chrono::seconds(30));
    ASSERT_FALSE(r.timed_out) << "index_file did not return";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, name == std::string("link") ? "index of the file" : "Invalid argument");
  }
}

TEST(Chunk, HexAndSha256) {
  const std::uint8_t b[] = {0x00, 0x0f, 0xa0};
  EXPECT_EQ(hex(b), "000fa0");
  EXPECT_EQ(hex({}), "");
  EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Chunk, ObjectPath) {
  const std::string h = "ab" + std::string(62, 'c');
  const std::pair<std::string, std::string> cases[] = {
      {h, "chunks/ab/" + h + ".zst"},          {"", "chunks/_/.zst"}, {"a", "chunks/_/a.zst"},
      {"\xc3\xa7x", "chunks/_/\xc3\xa7x.zst"},  // first character not ASCII
      {"a\xc3\xa7", "chunks/_/a\xc3\xa7.zst"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(object_path(in), out);
}

}  // namespace
}  // namespace varnok::chunk

namespace varnok::chunk {
namespace {

// A file is cut in segments on several threads and the true cut is followed across them;
// long runs of zeros, where cuts from different starts never meet, make the walk cut on its
// own until the cuts meet again.
TEST(Chunk, IndexFileFollowsTheTrueCutAcrossSegments) {
  test::TempDir dir;
  auto data = random_bytes(8 << 20, 31);
  data.insert(data.end(), (30 << 20) + 12345, 0);
  const auto tail = random_bytes(27 << 20, 32);
  data.insert(data.end(), tail.begin(), tail.end());
  test::write_file(dir / "big", std::string(data.begin(), data.end()));
  auto idx = index_file(dir / "big");
  ASSERT_TRUE(idx) << idx.error().full();
  EXPECT_EQ(*idx, index_local(data));
}

}  // namespace
}  // namespace varnok::chunk

namespace varnok::chunk {
namespace {

// Another program shortens the file while it is indexed: the index holds chunks of what could be
// read, each a true slice of the file's old content, one after another from the start; the
// reader is not killed. Cut after the first read, the index is exactly that of the bytes read:
// those of that read, then what the shortened file still holds past them.
TEST(Chunk, IndexFileOfAFileShortenedWhileReadHoldsWhatWasRead) {
  struct Case {
    std::size_t size;
    std::uint64_t to;
    test::ShortenWhileRead::When when;
    bool exact;  // cut after the first read: the index is that of the bytes read
  };
  auto first = [](std::uint64_t offset, std::size_t) { return offset == 0; };
  const Case cases[] = {
      {40 << 20, 1 << 20, first, true},
      {40 << 20, 0, first, true},
      {3 << 20, 1 << 20, first, true},
      // Cut later, when some thread has read past 24 MiB: the rest of the file is gone.
      {40 << 20, 20 << 20, [](std::uint64_t o, std::size_t n) { return o + n > (24 << 20); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes cut to " << c.to);
    test::TempDir dir;
    const auto data = random_bytes(c.size, 41);
    test::write_file(dir / "f", std::string(data.begin(), data.end()));
    test::ShortenWhileRead shorten(dir / "f", c.to, c.when);
    auto idx = index_file(dir / "f");
    ASSERT_TRUE(shorten.done());
    ASSERT_TRUE(idx) << idx.error().full();
    ASSERT_FALSE(idx->empty());
    std::vector<Span> spans;
    for (const auto& [h, s] : *idx) {
      ASSERT_LE(s.offset + s.length, data.size());
      EXPECT_LE(s.length, MAX_SIZE);
      EXPECT_EQ(sha256(std::span(data).subspan(s.offset, s.length)), h);
      spans.push_back(s);
    }
    std::sort(spans.begin(), spans.end(), [](auto& a, auto& b) { return a.offset < b.offset; });
    std::uint64_t end = 0;
    for (const auto& s : spans) {
      EXPECT_EQ(s.offset, end);
      end = s.offset + s.length;
    }
    if (c.exact) {
      const std::size_t read = std::max<std::size_t>(shorten.got(), c.to);
      EXPECT_EQ(*idx, index_local(std::span(data).first(read)));
    }
  }
}

}  // namespace
}  // namespace varnok::chunk
