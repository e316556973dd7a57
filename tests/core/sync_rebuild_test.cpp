/*
 * Drives the patch step against a local HTTP server and a temporary game folder, then checks file
 * contents, recorded state, progress reports and request counts. A test cuts content into chunk
 * objects with publish, or lists the chunks by hand, wraps the PatchFile in a manifest and hands
 * it to Syncer::apply_patch; one test calls sync::rebuild_file directly. Server faults, old copies
 * and disk limits have to be in place before that call, since the rebuild meets them while it
 * runs. After a failure the tests look at what is left behind: the old file, part files and
 * entries in State.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.hpp"
#include "support/random_bytes.hpp"
#include "support/shorten.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "varnok/update/chunk.hpp"
#include "varnok/update/sync.hpp"

namespace varnok {
namespace {

using test::Fault;
using test::HttpServer;
using test::random_bytes;
using test::TempDir;
namespace fs = std::filesystem;

// Gives a view of the characters as bytes without copying them, so the string behind s must
// outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The buffer starts at the worst-case size for this input, so compression cannot run out of room,
// and is then shrunk to the length actually written.
std::string zstd_compress(std::string_view raw) {
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3));
  return out;
}

// The leading slash turns the relative object path into the request path under which the server
// stores, faults and counts an object.
std::string object_url_path(const std::string& hash) {
  return "/" + chunk::object_path(hash);
}

// Cuts content as the server does and puts every chunk object on the test server.
PatchFile publish(HttpServer& server, std::string path, std::string_view content) {
  PatchFile f;
  f.path = std::move(path);
  f.size = content.size();
  // This hash covers the whole file and is separate from the chunk hashes, so a test can spoil one
  // and leave the other right.
  f.sha256 = chunk::sha256(content);
  for (auto sp : chunk::cut(bytes_of(content), chunk::MIN_SIZE, chunk::AVG_SIZE, chunk::MAX_SIZE)) {
    auto piece = content.substr(sp.offset, sp.length);
    auto z = zstd_compress(piece);
    // The chunk is named by the hash of its raw bytes, not of the compressed object. z.size() has
    // to be read here, before the next line moves z away.
    ChunkRef c{chunk::sha256(piece), piece.size(), z.size()};
    server.put(object_url_path(c.h), std::move(z));
    f.chunks.push_back(c);
  }
  return f;
}

// Fills in only the schema and the patch list; other manifest fields keep their defaults.
Manifest manifest_of(std::vector<PatchFile> files) {
  Manifest m;
  m.schema = 1;
  m.patch = std::move(files);
  return m;
}

// Collects progress reports in the order they arrive. The callback keeps a pointer to this object,
// so the object must stay in place and outlive the callback. The lock covers reports coming from
// several threads; tests read the list without it, after the call under test has returned.
struct Reports {
  std::mutex mutex;
  std::vector<Progress> all;
  ProgressFn fn() {
    return make_progress_fn([this](Progress p) {
      std::lock_guard lock(mutex);
      all.push_back(std::move(p));
    });
  }
};

// No file below dir has a name ending in .part.
bool no_part_files(const fs::path& dir) {
  // The error code takes a failure to open dir, which leaves the loop empty, so a folder that does
  // not exist counts as having no part files.
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.path().extension() == ".part") return false;
  return true;
}

// Member order matters: syncer is built from server's address and game from tmp, so both must be
// declared after what they use. Destruction runs in reverse, so the syncer goes before the server
// it talks to. State starts empty, which means no file is recorded as current.
struct RebuildTest : ::testing::Test {
  TempDir tmp;
  HttpServer server;
  sync::Syncer syncer{server.base_url()};
  fs::path game = tmp / "client";
  State state;
  Reports reports;

  void SetUp() override { fs::create_directories(game); }
};

TEST_F(RebuildTest, AllNewFileInNewFolders) {
  const std::string content = random_bytes(6 << 20, 1);
  PatchFile f = publish(server, "sub/dir/map0LegacyMUL.uop", content);
  // The report checks below index from the end and need several chunks; a single-chunk file would
  // make them say little.
  ASSERT_GE(f.chunks.size(), 3u);
  ASSERT_TRUE(syncer.apply_patch(manifest_of({f}), game, state, reports.fn()));

  EXPECT_EQ(test::read_file(game / "sub/dir/map0LegacyMUL.uop"), content);
  // State is keyed by the path as the manifest gives it, not by the full path on disk.
  EXPECT_EQ(state.files.at(f.path), f.sha256);
  std::vector<fs::path> files;
  for (auto& e : fs::recursive_directory_iterator(game))
    if (!e.is_directory()) files.push_back(e.path());
  // Folders are left out of the list, so this also shows that no part file or other helper file
  // remains.
  EXPECT_THAT(files, ::testing::ElementsAre(game / "sub/dir/map0LegacyMUL.uop"));
  for (const auto& c : f.chunks) EXPECT_EQ(server.requests(object_url_path(c.h)), 1);
  // One report for each downloaded chunk, plus the closing one.
  ASSERT_EQ(reports.all.size(), f.chunks.size() + 1);
  // Stopping at i + 1 < size leaves out the closing report, whose label is a summary and not a
  // file path.
  for (std::size_t i = 0; i + 1 < reports.all.size(); ++i) {
    EXPECT_STREQ(reports.all[i].phase, "patch");
    EXPECT_EQ(reports.all[i].label, f.path);
    EXPECT_LE(reports.all[i].done, reports.all[i].total);
  }
  const Progress& last = reports.all.back();
  EXPECT_EQ(last.label, "1 dosya güncellendi");
  EXPECT_EQ(last.done, last.total);
  // The last chunk report has already reached the total, so the closing report does not make the
  // counter jump.
  EXPECT_EQ(reports.all[reports.all.size() - 2].done, last.total);
}

TEST_F(RebuildTest, MissingGameFolderIsCreated) {
  const std::string content = random_bytes(3 << 20, 8);
  PatchFile f = publish(server, "x/verdata.mul", content);
  // None of the three levels exists, and the folder made by SetUp is not used, so the rebuild has
  // to create the whole path.
  const fs::path missing = tmp / "no/such/folder";
  ASSERT_TRUE(syncer.apply_patch(manifest_of({f}), missing, state, reports.fn()));
  EXPECT_EQ(test::read_file(missing / "x/verdata.mul"), content);
}

TEST_F(RebuildTest, FullyLocalFileNeedsNoRequest) {
  const std::string content = random_bytes(3 << 20, 2);
  PatchFile f = publish(server, "verdata", content);
  test::write_file(game / "verdata", content);  // current, but the state does not know it
  ASSERT_TRUE(syncer.apply_patch(manifest_of({f}), game, state, reports.fn()));
  // Placing objects on the server does not count as a request, so zero here speaks for the rebuild
  // alone: the chunks were found in the copy on disk.
  EXPECT_EQ(server.total_requests(), 0);
  EXPECT_EQ(test::read_file(game / "verdata"), content);
  EXPECT_EQ(state.files.at("verdata"), f.sha256);
  // Chunks taken from the local copy make no report of their own; only the closing one is left.
  ASSERT_EQ(reports.all.size(), 1u);
  EXPECT_EQ(reports.all[0].label, "1 dosya güncellendi");
}

TEST_F(RebuildTest, ChangedMiddleDownloadsOnlyWhatIsMissing) {
  std::string old_content = random_bytes(12 << 20, 3);
  std::string content = old_content;
  // The replacement is as long as what it replaces, so bytes outside 5242880 to 5542880 keep both
  // their values and their offsets.
  content.replace(5 << 20, 300000, random_bytes(300000, 4));
  PatchFile f = publish(server, "art.mul", content);
  test::write_file(game / "art.mul", old_content);
  ASSERT_TRUE(syncer.apply_patch(manifest_of({f}), game, state, reports.fn()));
  EXPECT_EQ(test::read_file(game / "art.mul"), content);
  // The lower bound shows that the change was really fetched; the upper one that the 300000 new
  // bytes touch at most three chunks of the 12 MiB file.
  EXPECT_GT(server.total_requests(), 0);
  EXPECT_LE(server.total_requests(), 3);
}

// The old copy is indexed whole, then another program shortens it before its chunks are
// copied out: the rebuild fails naming the file, leaves no part file and replaces nothing.
TEST_F(RebuildTest, OldCopyShortenedAfterItsIndexFailsNamingTheFile) {
  const std::string content = random_bytes(3 << 20, 13);
  PatchFile f = publish(server, "art.mul", content);
  // With at least two chunks, some data lies past the point where the file is later cut.
  ASSERT_GE(f.chunks.size(), 2u);
  test::write_file(game / "art.mul", content);
  // The callback sees the offset and length of a read and asks for the cut when it returns true.
  // The old copy equals the new content, so o + n == content.size() holds for the read that
  // reaches the end of the file; the file then shrinks to 1 MiB.
  test::ShortenWhileRead shorten(game / "art.mul", 1 << 20, [&](std::uint64_t o, std::size_t n) {
    return o + n == content.size();  // the last bytes are read: the index is complete
  });
  sync::HttpChunkSource source(syncer.client());
  sync::ByteMeter meter;
  auto r = sync::rebuild_file(game, f, source, &syncer.index_cache(), meter, reports.fn());
  // Without this check a rebuild failing for some other reason, before the cut took place, could
  // be mistaken for the case meant here.
  ASSERT_TRUE(shorten.done());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "art.mul okunurken kısaldı");
  EXPECT_EQ(test::read_file(game / "art.mul"), content.substr(0, 1 << 20));
  EXPECT_TRUE(no_part_files(game));
  // The source could have supplied the chunks, yet the rebuild ends with the read error and does
  // not fall back to downloading.
  EXPECT_EQ(server.total_requests(), 0);
}

TEST_F(RebuildTest, EmptyPlanReportsUpToDate) {
  ASSERT_TRUE(syncer.apply_patch(manifest_of({}), game, state, reports.fn()));
  ASSERT_EQ(reports.all.size(), 1u);
  EXPECT_EQ(reports.all[0].label, "Dosyalar güncel");
  // An empty plan reports 1 of 1 and not 0 of 0, so a ratio taken from it is defined and full.
  EXPECT_EQ(reports.all[0].done, 1u);
  EXPECT_EQ(reports.all[0].total, 1u);
}

TEST_F(RebuildTest, ChunkOfTwoConcatenatedFramesFromTheZstdTool) {
  const std::string a = "first frame of the chunk ", b = "and the second one";
  test::write_file(tmp / "a", a);
  test::write_file(tmp / "b", b);
  // The second command appends with >>, which puts two complete zstd frames back to back in one
  // object. A decoder that stopped after the first frame would yield only the 25 bytes of a.
  const std::string cmd = "zstd -q -c '" + (tmp / "a").string() + "' > '" +
                          (tmp / "ab.zst").string() + "' && zstd -q -c '" + (tmp / "b").string() +
                          "' >> '" + (tmp / "ab.zst").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string content = a + b;
  // The entry is written by hand, with one chunk spanning both strings. Its compressed size of 10
  // is smaller than the real object, and the rebuild is still expected to succeed.
  PatchFile f{"two.frames",
              content.size(),
              chunk::sha256(content),
              {{chunk::sha256(content), content.size(), 10}}};
  server.put(object_url_path(f.chunks[0].h), test::read_file(tmp / "ab.zst"));
  ASSERT_TRUE(syncer.apply_patch(manifest_of({f}), game, state, reports.fn()));
  EXPECT_EQ(test::read_file(game / "two.frames"), content);
}

// A download that fails leaves the game folder as it was and creates no part file.
struct BadObject {
  // Shown through SCOPED_TRACE, so a failing check names its case and not just an index.
  const char* name;
  std::string body;  // the object served for the file's only chunk
  // The complete message expected from the error, compared for equality.
  std::string outer;
  // An empty string here turns off the check of the error chain.
  std::string cause;  // a part of the inner message
};

// The parameter is an index into the table inside the test, because the rows need hashes and
// compressed bodies worked out there.
class RebuildBadChunk : public RebuildTest, public ::testing::WithParamInterface<int> {};

TEST_P(RebuildBadChunk, FailsAndLeavesTargetUntouched) {
  const std::string content = "new content of the file";
  const std::string h = chunk::sha256(content);
  const std::string other = "other bytes";
  const std::string huge(5 << 20, '\0');  // decodes past max(n, 4 MiB)
  // The first three bodies cannot be decoded, the fourth decodes to bytes with another hash, and
  // the fifth decodes to 5242880 bytes where 4194304 are allowed. The limit is 4 MiB because the
  // chunk itself has only 23 bytes.
  const BadObject cases[] = {
      {"not zstd", "this is not zstd", "parça açılamadı", "nknown frame descriptor"},
      {"empty body", "", "parça açılamadı", "empty"},
      {"cut inside a frame", zstd_compress(content).substr(0, 8), "parça açılamadı", "frame"},
      {"other content", zstd_compress(other),
       "parça bozuk indi: " + h + " (gelen " + chunk::sha256(other) + ")", ""},
      {"size limit", zstd_compress(huge), "parça açılamadı", "limit of 4194304 bytes"},
  };
  const BadObject& c = cases[GetParam()];
  SCOPED_TRACE(c.name);
  PatchFile f{"map0LegacyMUL.uop", content.size(), h, {{h, content.size(), 30}}};
  server.put(object_url_path(h), c.body);
  test::write_file(game / f.path, "old");

  auto r = syncer.apply_patch(manifest_of({f}), game, state, reports.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), c.outer);
  if (!c.cause.empty()) {
    // The chain must hold exactly the outer message and one cause, which makes index 1 valid
    // below.
    ASSERT_EQ(r.error().chain().size(), 2u);
    EXPECT_THAT(r.error().chain()[1], ::testing::HasSubstr(c.cause));
  }
  EXPECT_EQ(test::read_file(game / f.path), "old");
  EXPECT_TRUE(no_part_files(game));
  EXPECT_TRUE(state.files.empty());
  // A chunk that fails its check is not counted as progress.
  EXPECT_TRUE(reports.all.empty());
}

// The end of the range is excluded, so this runs indexes 0 to 4. It must match the number of rows
// in cases: a larger end would read past the table, a smaller one would leave rows out.
INSTANTIATE_TEST_SUITE_P(Cases, RebuildBadChunk, ::testing::Range(0, 5));

TEST_F(RebuildTest, TenMissingOneFailingCompletesTheOtherNine) {
  std::string content = random_bytes(9 << 20, 5);
  // Cuts the content as it stands at the time of the call, so the loop below sees the new count
  // after each addition.
  auto count = [&] {
    return chunk::cut(bytes_of(content), chunk::MIN_SIZE, chunk::AVG_SIZE, chunk::MAX_SIZE).size();
  };
  // Grows the file by 128 KiB at a time until it cuts into ten chunks. A new seed for each piece
  // keeps the added data from repeating.
  for (std::uint64_t seed = 6; count() < 10; ++seed) content += random_bytes(128 << 10, seed);
  PatchFile f = publish(server, "statics0.mul", content);
  // Catches a start that already gave more than ten chunks; the counts of 9 and 6 below rest on
  // this number.
  ASSERT_EQ(f.chunks.size(), 10u);
  const std::string bad = object_url_path(f.chunks[2].h);
  server.fault(bad, Fault::answer(403));
  // Slow answers make the requests overlap, which the exact value expected from max_in_flight
  // depends on.
  for (const auto& c : f.chunks)
    if (object_url_path(c.h) != bad)
      server.fault(object_url_path(c.h), Fault::slow(std::chrono::milliseconds(20), 64 << 10));
  test::write_file(game / f.path, "old");

  auto r = syncer.apply_patch(manifest_of({f}), game, state, reports.fn());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(),
              ::testing::StartsWith("Güncelleme sunucusu isteği reddetti (HTTP 403)"));
  // Nine chunks arrived and reported; after a failure there is no closing report.
  EXPECT_EQ(reports.all.size(), 9u);
  // One request each means that the refused chunk is not tried again and that its failure does not
  // keep the others from being asked for.
  for (const auto& c : f.chunks) EXPECT_EQ(server.requests(object_url_path(c.h)), 1);
  EXPECT_EQ(server.max_in_flight(), 6);
  // Ten requests over at most six connections means connections are reused.
  EXPECT_LE(server.connections(), 6);
  EXPECT_EQ(test::read_file(game / f.path), "old");
  EXPECT_TRUE(no_part_files(game));
}

// Files are rebuilt in plan order; a failure stops there: the files before it stay rebuilt and
// recorded, the later ones are not touched and no final report is made.
TEST_F(RebuildTest, FailureKeepsTheFilesBeforeItAndStops) {
  PatchFile a = publish(server, "a.mul", "content of a");
  PatchFile b = publish(server, "b.mul", "content of b");
  PatchFile c = publish(server, "c.mul", "content of c");
  server.fault(object_url_path(b.chunks[0].h), Fault::answer(429));
  // Old copies differ from the new content, so an untouched file can be told from a rebuilt one.
  for (const char* name : {"a.mul", "b.mul", "c.mul"}) test::write_file(game / name, "old");

  auto r = syncer.apply_patch(manifest_of({a, b, c}), game, state, reports.fn());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(),
              ::testing::StartsWith("Güncelleme sunucusu isteği reddetti (HTTP 429)"));
  EXPECT_EQ(test::read_file(game / "a.mul"), "content of a");
  EXPECT_EQ(test::read_file(game / "b.mul"), "old");
  EXPECT_EQ(test::read_file(game / "c.mul"), "old");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(state.files, (decltype(state.files){{"a.mul", a.sha256}}));
  EXPECT_EQ(server.requests(object_url_path(c.chunks[0].h)), 0);
  ASSERT_EQ(reports.all.size(), 1u);
  EXPECT_EQ(reports.all[0].label, "a.mul");
}

// A chunk that occurs twice in one file is downloaded once and written twice.
TEST_F(RebuildTest, RepeatedChunkIsFetchedOnce) {
  const std::string a = "chunk a, used twice", b = "chunk b";
  const std::string content = a + b + a;
  // Written by hand to get a repeat at known places: pieces of 19, 7 and 19 bytes lie at offsets
  // 0, 19 and 26 and make 45 bytes.
  PatchFile f{"repeat.mul", content.size(), chunk::sha256(content), {}};
  for (const std::string* piece : {&a, &b, &a}) {
    f.chunks.push_back({chunk::sha256(*piece), piece->size(), 0});
    // The third round stores the object for a again under the same path with the same bytes, so
    // the server holds two objects.
    server.put(object_url_path(f.chunks.back().h), zstd_compress(*piece));
  }
  ASSERT_TRUE(syncer.apply_patch(manifest_of({f}), game, state, reports.fn()));
  EXPECT_EQ(test::read_file(game / "repeat.mul"), content);
  EXPECT_EQ(server.requests(object_url_path(f.chunks[0].h)), 1);
  EXPECT_EQ(server.total_requests(), 2);
  EXPECT_EQ(reports.all.size(), 3u);  // two chunk reports and the final one
}

// With no chunks there is nothing to fetch or copy, yet the empty file must still be created.
TEST_F(RebuildTest, EmptyChunkList) {
  PatchFile good{"empty.idx", 0, chunk::sha256(std::string_view()), {}};
  ASSERT_TRUE(syncer.apply_patch(manifest_of({good}), game, state, reports.fn()));
  EXPECT_TRUE(fs::exists(game / "empty.idx"));
  EXPECT_EQ(fs::file_size(game / "empty.idx"), 0u);
  EXPECT_EQ(server.total_requests(), 0);
}

TEST_F(RebuildTest, AssembledFileWithWrongHash) {
  const std::string content = "some content";
  PatchFile f = publish(server, "data/tiledata.mul", content);
  const std::string wrong(64, 'a');
  // Only the file's own hash is spoiled. The chunks still download and pass their checks, so the
  // mismatch shows only once the whole file is put together.
  f.sha256 = wrong;
  test::write_file(game / f.path, "old");
  auto r = syncer.apply_patch(manifest_of({f}), game, state, reports.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "data/tiledata.mul birleştirmeden sonra hatalı (beklenen " +
                                     wrong + ", çıkan " + chunk::sha256(content) + ")");
  EXPECT_EQ(test::read_file(game / f.path), "old");
  EXPECT_TRUE(no_part_files(game));
  EXPECT_TRUE(state.files.empty());
}

TEST_F(RebuildTest, CounterPastTheTotalIsCapped) {
  const std::string content = random_bytes(2 << 20, 7);
  PatchFile a = publish(server, "a.mul", content);
  // Both entries list the same chunks, so two files are rebuilt from one set of objects.
  PatchFile b = a;
  b.path = "b.mul";
  ASSERT_TRUE(syncer.apply_patch(manifest_of({a, b}), game, state, reports.fn()));
  EXPECT_EQ(test::read_file(game / "b.mul"), content);
  ASSERT_FALSE(reports.all.empty());
  // The closing report gives the reference value: the total must be the same from the first report
  // on and must not grow with the second file.
  const std::uint64_t total = reports.all.back().total;
  for (const auto& p : reports.all) {
    EXPECT_LE(p.done, p.total);
    EXPECT_EQ(p.total, total);
  }
  EXPECT_EQ(reports.all.back().label, "2 dosya güncellendi");
  EXPECT_EQ(state.files.size(), 2u);
}

// A folder where the file goes: the rename fails naming the target, the part file stays.
TEST_F(RebuildTest, RenameFailureLeavesThePartFile) {
  const std::string content = "verdata content";
  PatchFile f = publish(server, "verdata", content);
  // Creating a file below verdata makes verdata itself a folder, and a plain file cannot be
  // renamed onto a folder.
  test::write_file(game / "verdata/inside", "a folder where the file belongs");
  auto r = syncer.apply_patch(manifest_of({f}), game, state, reports.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), (game / "verdata").string() + ": " + sys_message(EISDIR));
  // The part file holds the full content, so assembly was complete before the rename failed.
  EXPECT_EQ(test::read_file(game / "verdata.tmp.part"), content);
  EXPECT_TRUE(state.files.empty());
}

// The rebuild needs no more free space than the new file: every chunk, local or downloaded,
// goes straight to its place in the part file, nothing is parked anywhere else.
TEST_F(RebuildTest, NeedsNoMoreFreeSpaceThanTheNewFile) {
  test::SmallDisk disk(tmp / "disk", 32 << 20);
  // Where the small disk cannot be mounted, the test is skipped with the reason and does not fail.
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const fs::path small_game = disk.path() / "client";
  const std::string old = random_bytes(8 << 20, 21);
  std::string now = old;
  now.replace(3 << 20, 2 << 20, random_bytes(2 << 20, 22));  // about three chunks change
  PatchFile f = publish(server, "big.mul", now);
  test::write_file(small_game / f.path, old);
  // Leaves room for the 8 MiB part file plus 64 KiB. A second copy of the 2 MiB of changed data
  // would not fit in that margin.
  disk.fill_leaving(now.size() + (64 << 10));

  auto r = syncer.apply_patch(manifest_of({f}), small_game, state, reports.fn());
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(test::read_file(small_game / f.path), now);
  EXPECT_TRUE(no_part_files(small_game));
}

// On a full disk the rebuild fails naming the part file, removes it, and the old file stays.
TEST_F(RebuildTest, FullDiskFailsNamingThePartFileAndLeavesNothing) {
  test::SmallDisk disk(tmp / "disk", 16 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const fs::path small_game = disk.path() / "client";
  const std::string old = random_bytes(4 << 20, 23);
  std::string now = old;
  now.replace(1 << 20, 1 << 20, random_bytes(1 << 20, 24));
  PatchFile f = publish(server, "big.mul", now);
  test::write_file(small_game / f.path, old);
  // Leaves 1 MiB free for a part file that needs 4 MiB, so space must run out during the rebuild.
  disk.fill_leaving(1 << 20);

  auto r = syncer.apply_patch(manifest_of({f}), small_game, state, reports.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            (small_game / "big.mul.part").string() + ": " + sys_message(ENOSPC));
  EXPECT_EQ(test::read_file(small_game / f.path), old);
  EXPECT_TRUE(no_part_files(small_game));
  // The space is back to at least what it was before, so the partly written file is really gone.
  EXPECT_GE(disk.free_bytes(), 1u << 20);
}

TEST(PartPath, NamesBesideTheTarget) {
  // A name with an extension just gets .part added. Without one, as in verdata or .hidden, where
  // the leading dot starts no extension, .tmp.part is added. An extension that is not valid UTF-8,
  // here the byte 0xff, is replaced by tmp.
  struct Case {
    const char* target;
    const char* part;
  } cases[] = {
      {"/g/map0LegacyMUL.uop", "/g/map0LegacyMUL.uop.part"},
      {"/g/verdata", "/g/verdata.tmp.part"},
      {"/g/.hidden", "/g/.hidden.tmp.part"},
      {"/g/a.b.mul", "/g/a.b.mul.part"},
      {"/g/x.\xff", "/g/x.tmp.part"},
  };
  for (const auto& c : cases) EXPECT_EQ(sync::part_path(c.target), fs::path(c.part)) << c.target;
}

TEST(VerifyFile, TrueOnlyForTheExactContent) {
  TempDir tmp;
  const std::string content = "abc";
  test::write_file(tmp / "ok", content);
  test::write_file(tmp / "longer", content + "d");
  fs::create_directories(tmp / "folder");
  const std::string h = chunk::sha256(content);
  std::string upper = h;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(sync::verify_file({"ok", 3, h, {}}, tmp.path()));
  // The hash is compared as text, so the same digest in capitals does not match.
  EXPECT_FALSE(sync::verify_file({"ok", 3, upper, {}}, tmp.path()));
  // The first three bytes equal the expected content; the fourth makes the file fail.
  EXPECT_FALSE(sync::verify_file({"longer", 3, h, {}}, tmp.path()));
  EXPECT_FALSE(sync::verify_file({"missing", 3, h, {}}, tmp.path()));
  // A folder, like a missing file, gives a plain false and not an exception.
  EXPECT_FALSE(sync::verify_file({"folder", 3, h, {}}, tmp.path()));
}

}  // namespace
}  // namespace varnok
