/*
 * Publishes a small client release into a temporary folder, serves it over a local HTTP server and
 * runs `ensure_cuo` against it. The fixture owns the layout, the recorded state and the list of
 * progress reports, and the tests read all three to see how far an install got. Failures are
 * provoked by changing the manifest in memory, by server faults, by replaced archive content or by
 * a full disk. Across the tests the order shows: request, client folder, archive file, hash check,
 * unpacking, state record, search for the executable.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.hpp"
#include "support/publisher.hpp"
#include "support/random_bytes.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "varnok/update/chunk.hpp"
#include "varnok/update/sync.hpp"

namespace varnok {
namespace {

using test::Fault;
using test::HttpServer;
using test::TempDir;
namespace fs = std::filesystem;

// Incompressible, so the archive arrives in many pieces.
std::string exe_bytes() {
  // The fixed seed gives the same bytes at each call, so a test can compare the installed file
  // with a fresh call instead of keeping a copy.
  return test::random_bytes(200000, 42);
}

struct ClientInstallTest : ::testing::Test {
  TempDir tmp;
  Layout layout{tmp / "data"};
  test::Release release;
  // Held by pointer because the server needs the release folder, which exists only once `SetUp`
  // has published.
  std::unique_ptr<HttpServer> server;
  State state;
  std::mutex mutex;
  std::vector<Progress> reports;
  // The lock lets the callback be called from any thread; the tests read `reports` without it,
  // after `ensure_cuo` has returned.
  ProgressFn progress = make_progress_fn([this](Progress p) {
    std::lock_guard lock(mutex);
    reports.push_back(std::move(p));
  });

  // A release whose client archive holds the executable `cuo` and a data file.
  void SetUp() override {
    fs::create_directories(tmp / "src");
    test::write_file(tmp / "cuo_src/cuo", exe_bytes());
    test::write_file(tmp / "cuo_src/Data/readme.txt", "client data");
    test::PublishOptions o;
    o.client_dir = tmp / "cuo_src";
    release = test::publish(tmp / "src", tmp / "release", o);
    server = std::make_unique<HttpServer>(release.dir);
  }
  // A reference into the manifest that is passed to `ensure_cuo`: writing through it changes what
  // the client expects, while the published archive stays as it is.
  Artifact& artifact() { return release.manifest.classicuo.platforms.at("osx-x64"); }
  std::string archive_path() { return "/" + artifact().url; }
  fs::path download_zip() { return layout.cuo() / ".download.zip"; }
};

TEST_F(ClientInstallTest, InstallsNamesAndRecords) {
  sync::Syncer s(server->base_url());
  auto exe = s.ensure_cuo(release.manifest, layout, state, progress);
  ASSERT_TRUE(exe) << exe.error().full();
  // The archive's `cuo` is installed under a name taken from the shard, here `TestShard`.
  EXPECT_EQ(*exe, layout.cuo() / "TestShard");
  EXPECT_EQ(test::read_file(*exe), exe_bytes());
  EXPECT_EQ(test::read_file(layout.cuo() / "Data/readme.txt"), "client data");
  EXPECT_FALSE(fs::exists(download_zip()));
  EXPECT_EQ(state.cuo_version, "1.0.0");
  EXPECT_EQ(state.cuo_sha, artifact().sha256);

  const std::uint64_t size = artifact().size;
  // At least one opening report, one download report and one unpacking report; the checks below
  // index from both ends and depend on this.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front().label, "Test Shard istemcisi indiriliyor");
  EXPECT_EQ(reports.front().done, 0u);
  EXPECT_EQ(reports.front().total, size);
  // Skips the first and the last report, which carry labels of their own. What remains must grow
  // strictly, so no byte count is reported twice.
  for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
    EXPECT_STREQ(reports[i].phase, "client");
    EXPECT_EQ(reports[i].label, "Test Shard istemcisi");
    EXPECT_EQ(reports[i].total, size);
    EXPECT_GT(reports[i].done, i == 1 ? 0u : reports[i - 1].done);
  }
  EXPECT_EQ(reports[reports.size() - 2].done, size);
  EXPECT_EQ(reports.back().label, "Test Shard istemcisi açılıyor");
  EXPECT_EQ(reports.back().done, size);

  // Installed and recorded: the next call makes no request and no report.
  reports.clear();
  sync::Syncer again(server->base_url());
  EXPECT_EQ(again.ensure_cuo(release.manifest, layout, state, progress).value(), *exe);
  // Still the one request of the first install, as the server counts over both syncers.
  EXPECT_EQ(server->requests(archive_path()), 1);
  EXPECT_TRUE(reports.empty());
}

TEST_F(ClientInstallTest, RecordedHashWithoutExecutableInstallsAgain) {
  // The record alone says "installed", but no executable is on disk, so the hash must not be
  // enough to skip the download.
  state.cuo_sha = artifact().sha256;
  sync::Syncer s(server->base_url());
  ASSERT_TRUE(s.ensure_cuo(release.manifest, layout, state, progress));
  EXPECT_EQ(server->requests(archive_path()), 1);
}

TEST_F(ClientInstallTest, DamagedArchiveIsDeletedAndStateKept) {
  const std::string wrong(64, '0');
  artifact().sha256 = wrong;
  state.cuo_sha = "old";
  state.cuo_version = "0.9";
  sync::Syncer s(server->base_url());
  auto r = s.ensure_cuo(release.manifest, layout, state, progress);
  ASSERT_FALSE(r);
  // The message gives the version, the expected hash and the hash of the bytes that really
  // arrived, which are those of the published archive.
  EXPECT_EQ(r.error().message(), "İstemci arşivi bozuk indi (1.0.0, beklenen " + wrong +
                                     ", çıkan " +
                                     chunk::sha256(test::read_file(release.client_zip)) + ")");
  EXPECT_FALSE(fs::exists(download_zip()));
  EXPECT_EQ(state.cuo_sha, "old");
  EXPECT_EQ(state.cuo_version, "0.9");
}

TEST_F(ClientInstallTest, MoreBytesThanAnnouncedKeepTotalAtReceived) {
  ASSERT_GT(artifact().size, 100000u);
  // The manifest now announces far less than the server sends. The total then follows the received
  // count: with 50000 bytes done it is 50000, not 1000.
  artifact().size = 1000;
  sync::Syncer s(server->base_url());
  ASSERT_TRUE(s.ensure_cuo(release.manifest, layout, state, progress));
  std::uint64_t prev = 0;
  for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
    EXPECT_EQ(reports[i].total, std::max<std::uint64_t>(1000, reports[i].done));
    EXPECT_GT(reports[i].done, prev);
    prev = reports[i].done;
  }
  EXPECT_EQ(prev, fs::file_size(release.client_zip));
  // The unpacking report goes back to the announced size, even though more bytes were received.
  EXPECT_EQ(reports.back().done, 1000u);
  EXPECT_EQ(reports.back().total, 1000u);
}

// A status outside 2xx, 403 included: one request, the client's status error, nothing written.
TEST_F(ClientInstallTest, FailedRequestIsNotRetriedAndWritesNothing) {
  int requests = 0;
  for (int status : {500, 403}) {
    SCOPED_TRACE(status);
    server->fault(archive_path(), Fault::answer(status));
    sync::Syncer s(server->base_url());
    auto r = s.ensure_cuo(release.manifest, layout, state, progress);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), ::testing::HasSubstr("(" + std::to_string(status) + ")"));
    EXPECT_THAT(r.error().message(), ::testing::HasSubstr(server->base_url() + archive_path()));
    // A 403 must not get a wording of its own; it reads like any other failed status.
    EXPECT_THAT(r.error().message(), ::testing::Not(::testing::HasSubstr("reddetti")));
    // The count runs over both rounds, 1 after the 500 and 2 after the 403, so a retry in either
    // would show.
    EXPECT_EQ(server->requests(archive_path()), ++requests);
    EXPECT_FALSE(fs::exists(layout.cuo()));
    EXPECT_TRUE(state.cuo_sha.empty());
  }
}

// The archive file is made as soon as a 2xx head has arrived, so a body cut before its first
// byte leaves an empty one.
TEST_F(ClientInstallTest, BodyCutShortLeavesThePartialArchive) {
  for (std::size_t cut : {artifact().size / 2, std::size_t{0}}) {
    SCOPED_TRACE(cut);
    // Removes what the previous round left, so that the file found below was made by this one.
    fs::remove(download_zip());
    server->fault(archive_path(), Fault::cut_after(cut));
    sync::Syncer s(server->base_url());
    auto r = s.ensure_cuo(release.manifest, layout, state, progress);
    ASSERT_FALSE(r);
    ASSERT_TRUE(fs::exists(download_zip()));
    EXPECT_EQ(fs::file_size(download_zip()), cut);
    EXPECT_TRUE(state.cuo_sha.empty());
  }
}

TEST_F(ClientInstallTest, ClientFolderThatCannotBeMadeGivesTheSystemsError) {
  test::write_file(layout.cuo(), "a file where the client folder belongs");
  sync::Syncer s(server->base_url());
  auto r = s.ensure_cuo(release.manifest, layout, state, progress);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), layout.cuo().string() + ": " + sys_message(EEXIST));
  // The request comes before the folder is made, so the error appears only after the server has
  // answered.
  EXPECT_EQ(server->requests(archive_path()), 1);
  EXPECT_EQ(test::read_file(layout.cuo()), "a file where the client folder belongs");
  EXPECT_TRUE(state.cuo_sha.empty());
}

TEST_F(ClientInstallTest, UnreadableArchiveStaysAndStateIsKept) {
  const std::string body = "not a zip archive";
  server->put(archive_path(), body);
  // Hash and size are made to match the body, so the download passes its check and the failure
  // comes from unpacking. Unlike an archive with a wrong hash, this one is kept.
  artifact().sha256 = chunk::sha256(body);
  artifact().size = body.size();
  sync::Syncer s(server->base_url());
  auto r = s.ensure_cuo(release.manifest, layout, state, progress);
  ASSERT_FALSE(r);
  EXPECT_EQ(test::read_file(download_zip()), body);
  EXPECT_TRUE(state.cuo_sha.empty());
  EXPECT_TRUE(state.cuo_version.empty());
  EXPECT_EQ(reports.back().label, "Test Shard istemcisi açılıyor");
}

// A new client release: the installed executable does not stop the download.
TEST_F(ClientInstallTest, OtherRecordedHashInstallsOverTheOldClient) {
  sync::Syncer s(server->base_url());
  ASSERT_TRUE(s.ensure_cuo(release.manifest, layout, state, progress));
  // Altered on disk so that the later comparison proves the file was written again, not merely
  // left in place.
  test::write_file(layout.cuo() / "Data/readme.txt", "old client data");
  state.cuo_sha = "an older release";
  state.cuo_version = "0.9";
  ASSERT_TRUE(s.ensure_cuo(release.manifest, layout, state, progress));
  EXPECT_EQ(server->requests(archive_path()), 2);
  EXPECT_EQ(test::read_file(layout.cuo() / "Data/readme.txt"), "client data");
  EXPECT_EQ(state.cuo_sha, artifact().sha256);
  EXPECT_EQ(state.cuo_version, "1.0.0");
}

TEST_F(ClientInstallTest, ArchiveWithoutExecutable) {
  fs::remove(tmp / "cuo_src/cuo");
  test::PublishOptions o;
  o.client_dir = tmp / "cuo_src";
  // Published to a second folder with a server of its own, since the fixture's server still serves
  // the first release.
  release = test::publish(tmp / "src", tmp / "release2", o);
  HttpServer other(release.dir);
  sync::Syncer s(other.base_url());
  auto r = s.ensure_cuo(release.manifest, layout, state, progress);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "İstemci arşivinde çalıştırılabilir dosya bulunamadı");
  // The hash is recorded before the executable is looked for, so the state names this release
  // although the call failed.
  EXPECT_EQ(state.cuo_sha, artifact().sha256);
  EXPECT_FALSE(fs::exists(download_zip()));
  EXPECT_TRUE(fs::exists(layout.cuo() / "Data/readme.txt"));
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

// An unpack that runs out of space takes back the archive and the file it was writing.
TEST_F(ClientInstallTest, UnpackOnAFullDiskLeavesNeitherArchiveNorPartialFile) {
  test::SmallDisk disk(tmp / "disk", 4 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  // Only the install moves to the small disk; the release and its server stay in the temporary
  // folder and take none of its space.
  layout = Layout{disk.path() / "data"};
  ASSERT_TRUE(layout.ensure());
  // Room for the archive and 64 KiB more. The download fits, but the 200000-byte executable does
  // not fit beside it, so space runs out during unpacking.
  disk.fill_leaving(artifact().size + (64 << 10));
  sync::Syncer s(server->base_url());
  auto r = s.ensure_cuo(release.manifest, layout, state, progress);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), ::testing::EndsWith(": " + sys_message(ENOSPC)));
  EXPECT_FALSE(fs::exists(download_zip()));
  // Looked for under its archive name `cuo`, the name it has while being unpacked.
  EXPECT_FALSE(fs::exists(layout.cuo() / "cuo"));
  EXPECT_TRUE(state.cuo_sha.empty());
}

}  // namespace
}  // namespace varnok
