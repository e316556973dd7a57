#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/child_process.hpp"
#include "support/http_server.hpp"
#include "support/publisher.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "varnok/base/progress.hpp"
#include "varnok/update/sync.hpp"

namespace varnok {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Fault;
using test::HttpServer;

// A loopback port with nothing listening on it.
int closed_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

TEST(SyncerUrl, JoinsWithExactlyOneSlash) {
  struct Case {
    const char* base;
    const char* path;
    const char* want;
  } cases[] = {
      {"http://h/", "/a/b", "http://h/a/b"},
      {"http://h//", "//a", "http://h/a"},
      {"http://h", "a", "http://h/a"},
      {"http://h///", "", "http://h/"},
      {"", "x", "/x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sync::Syncer(c.base).url(c.path), c.want) << c.base << c.path;
  EXPECT_EQ(sync::Syncer("http://h///").base_url(), "http://h");
}

TEST(SyncerGet, ReturnsBodyWithUserAgentAndReusesTheConnection) {
  HttpServer server;
  server.put("/live/manifest.json", "{}");
  server.put("/a", std::string(100000, 'x'));
  sync::Syncer s(server.base_url() + "/");
  EXPECT_EQ(s.get("/live/manifest.json").value(), "{}");
  EXPECT_EQ(s.get("a").value(), std::string(100000, 'x'));
  EXPECT_EQ(server.last_header("/a", "User-Agent"), "VarnokLauncher/0.3.16");
  EXPECT_EQ(server.connections(), 1);
}

// Every attempt fails: three requests, pauses of 400 + 800 + 1600 ms, the URL as context.
// A space is sent as %20, as URL parsers write it; other characters pass as they are.
TEST(SyncerGet, PathWithASpace) {
  HttpServer server;
  server.put("/cuo/Classic UO.zip", "zip");
  sync::Syncer s(server.base_url());
  EXPECT_EQ(s.get("cuo/Classic UO.zip").value(), "zip");
  EXPECT_EQ(server.requests("/cuo/Classic UO.zip"), 1);
}

class SyncerGetFailing : public ::testing::TestWithParam<int> {};

TEST_P(SyncerGetFailing, ThreeAttemptsThenIndirilemedi) {
  HttpServer server;
  server.fault("/x", Fault::answer(GetParam()));
  sync::Syncer s(server.base_url());
  auto start = Clock::now();
  auto r = s.get("x");
  auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "indirilemedi: " + server.base_url() + "/x");
  ASSERT_EQ(r.error().chain().size(), 2u);
  EXPECT_EQ(r.error().chain()[1], "HTTP " + std::to_string(GetParam()));
  EXPECT_EQ(server.requests("/x"), 3);
  EXPECT_GE(took, 2800ms);
  // The pauses come in the order 400, 800, 1600 ms; the last one follows the third attempt.
  const auto at = server.request_times("/x");
  ASSERT_EQ(at.size(), 3u);
  EXPECT_GE(at[1] - at[0], 400ms);
  EXPECT_GE(at[2] - at[1], 800ms);
  EXPECT_GE(start + took - at[2], 1600ms);
}

INSTANTIATE_TEST_SUITE_P(Statuses, SyncerGetFailing, ::testing::Values(500, 404));

TEST(SyncerGet, FailureThenSuccessAfterOnePause) {
  HttpServer server;
  server.put("/x", "body");
  server.fault("/x", Fault::answer(500, 1));
  sync::Syncer s(server.base_url());
  auto start = Clock::now();
  EXPECT_EQ(s.get("x").value(), "body");
  EXPECT_GE(Clock::now() - start, 400ms);
  EXPECT_EQ(server.requests("/x"), 2);
}

class SyncerGetRefused : public ::testing::TestWithParam<int> {};

TEST_P(SyncerGetRefused, OneRequestNoPauseTwoLineText) {
  HttpServer server;
  server.put("/x", "body");
  server.fault("/x", Fault::answer(GetParam(), 1));
  sync::Syncer s(server.base_url());
  auto start = Clock::now();
  auto r = s.get("x");
  auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Güncelleme sunucusu isteği reddetti (HTTP " + std::to_string(GetParam()) +
                "). CDN'in bot koruması ya da hız sınırı engelliyor olabilir.\n" +
                server.base_url() + "/x");
  EXPECT_EQ(r.error().chain().size(), 1u);
  EXPECT_EQ(server.requests("/x"), 1);
  EXPECT_LT(took, 400ms);  // no retry pause was taken
}

INSTANTIATE_TEST_SUITE_P(Statuses, SyncerGetRefused, ::testing::Values(429, 403));

TEST(SyncerGet, BodyCutShortIsRetried) {
  HttpServer server;
  const std::string body(300000, 'b');
  server.put("/x", body);
  server.fault("/x", Fault::cut_after(1000, 1));
  sync::Syncer s(server.base_url());
  EXPECT_EQ(s.get("x").value(), body);
  EXPECT_EQ(server.requests("/x"), 2);
}

TEST(SyncerGet, UnreachablePort) {
  const std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
  sync::Syncer s(base);
  auto r = s.get("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "indirilemedi: " + base + "/x");
  EXPECT_EQ(r.error().chain().size(), 2u);
}

// A server that accepts and never answers, or drips a byte at a time: each attempt ends after
// the stall time-out and the schedule ends with the usual error (2.8 s of pauses plus three
// time-outs of 1 s here; the launcher's own is 20 s).
class SyncerGetStalled : public ::testing::TestWithParam<bool> {};

TEST_P(SyncerGetStalled, EachAttemptEndsAfterTheStallTimeOut) {
  EXPECT_EQ(sync::STALL_TIMEOUT, 20s);
  HttpServer server;
  server.put("/live/manifest.json", std::string(100000, ' '));
  server.fault("/live/manifest.json", GetParam() ? Fault::stalled() : Fault::slow(250ms, 1));
  sync::Syncer s(server.base_url());
  s.set_stall_timeout(1s);
  const auto start = Clock::now();
  auto r = s.fetch_manifest("live");
  const auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "indirilemedi: " + server.base_url() + "/live/manifest.json");
  EXPECT_EQ(server.requests("/live/manifest.json"), 3);
  EXPECT_GE(took, 2800ms + 3s);
  EXPECT_LT(took, 2800ms + 3 * 4s);
}

INSTANTIATE_TEST_SUITE_P(StallOrDrip, SyncerGetStalled, ::testing::Bool());

std::string too_large(const std::string& url) {
  return "Güncelleme sunucusunun yanıtı çok büyük (en çok 256 MiB).\n" + url;
}

// A manifest body that never ends fails once it passes the limit, with memory bounded by the
// limit instead of growing until the system gives out, and is not asked for again.
TEST(SyncerFetchManifest, EndlessBodyFailsWithMemoryBounded) {
  HttpServer server;
  server.fault("/live/manifest.json", Fault::endless_body(256 * 1024));
  const auto child = test::run_forked([&] {
    sync::Syncer s(server.base_url());
    auto r = s.fetch_manifest("live");
    struct rusage use {};
    ::getrusage(RUSAGE_SELF, &use);
    return std::to_string(use.ru_maxrss) + "\n" + (r ? std::string("ok") : r.error().message());
  });
  ASSERT_EQ(child.status, 0) << child.err;
  const auto nl = child.out.find('\n');
  ASSERT_NE(nl, std::string::npos) << child.out;
  EXPECT_EQ(child.out.substr(nl + 1), too_large(server.base_url() + "/live/manifest.json"));
  const long max_kib = std::stol(child.out.substr(0, nl));
  // At worst the body at the limit and the buffer it last grew from (twice the limit), and
  // the program itself: bounded, where it used to grow until the system gave out. (Under
  // AddressSanitizer freed memory stays quarantined, so the figure says nothing there.)
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(max_kib, static_cast<long>((3 * sync::MAX_MANIFEST_BODY) >> 10));
#else
  (void)max_kib;
#endif
  EXPECT_EQ(server.requests("/live/manifest.json"), 1);
}

// A manifest announced longer than the limit is refused at its head, whether or not its body
// follows, and is not asked for again: the same server would send the same file.
TEST(SyncerFetchManifest, AManifestAnnouncedOverTheLimitIsAskedForOnce) {
  test::TempDir tmp;
  const auto file = tmp / "release/live/manifest.json";
  std::filesystem::create_directories(file.parent_path());
  test::write_file(file, "{");
  std::filesystem::resize_file(file, sync::MAX_MANIFEST_BODY + 1);  // sparse: costs no disk
  for (const bool body_held : {false, true}) {
    HttpServer server(tmp / "release");
    // Held: the body never comes while the client waits, so only the head can end the request
    // (the stall rule would take 20 s and say something else).
    if (body_held) server.fault("/live/manifest.json", Fault::stalled_body());
    sync::Syncer s(server.base_url());
    auto r = s.fetch_manifest("live");
    ASSERT_FALSE(r) << body_held;
    EXPECT_EQ(r.error().message(), too_large(server.base_url() + "/live/manifest.json"))
        << body_held;
    EXPECT_EQ(r.error().chain().size(), 1u) << body_held;
    EXPECT_EQ(server.requests("/live/manifest.json"), 1) << body_held;
  }
}

// The manifest is the root of trust of an update: once its address is https, a redirect to a
// plain http address is refused (at once: a retry would be redirected again), while a redirect
// within https, and within http from an http address, is followed.
TEST(SyncerFetchManifest, ARedirectFromHttpsToPlainHttpIsRefused) {
  test::TempDir tmp;
  std::filesystem::create_directories(tmp / "src");
  test::write_file(tmp / "src/art.mul", "art");
  const test::Release release = test::publish(tmp / "src", tmp / "release");
  const test::TestCa ca = test::TestCa::make(tmp / "ca");
  HttpServer plain, plain_mirror, tls({}, ca);
  const std::string path = "/live/manifest.json";
  plain_mirror.put("/mirror" + path, release.manifest_text);
  tls.put("/mirror" + path, release.manifest_text);
  struct Case {
    const char* name;
    HttpServer& from;
    std::string to;
    bool refused;
  } cases[] = {
      {"https to http", tls, plain_mirror.base_url() + "/mirror" + path, true},
      {"https to https", tls, tls.base_url() + "/mirror" + path, false},
      {"http to http", plain, plain_mirror.base_url() + "/mirror" + path, false},
  };
  for (const auto& c : cases) {
    c.from.fault(path, Fault::moved(c.to));
    const int asked = c.from.requests(path);
    const int mirror_asked = plain_mirror.requests("/mirror" + path);
    sync::Syncer s(c.from.base_url());
    s.set_ca_file(ca.ca_file);
    auto r = s.fetch_manifest("live");
    EXPECT_EQ(c.from.requests(path), asked + 1) << c.name;
    if (!c.refused) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().full();
      EXPECT_EQ(*r, release.manifest) << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), "indirilemedi: " + tls.base_url() + path);
    EXPECT_EQ(r.error().chain(),
              (std::vector<std::string>{"indirilemedi: " + tls.base_url() + path,
                                        "şifresiz adrese yönlendirme reddedildi: " + c.to}));
    EXPECT_EQ(plain_mirror.requests("/mirror" + path), mirror_asked) << "nothing asked of it";
  }
}

TEST(SyncerFetchManifest, ParsesTheChannelsManifestAndPassesReaderErrorsOn) {
  test::TempDir tmp;
  std::filesystem::create_directories(tmp / "src");
  test::write_file(tmp / "src/art.mul", "art");
  test::Release release = test::publish(tmp / "src", tmp / "release");
  HttpServer server(release.dir);
  server.put("/manifest.json", release.manifest_text);
  server.put("/broken/manifest.json", "{\"schema\": 1,");
  sync::Syncer s(server.base_url());

  EXPECT_EQ(s.fetch_manifest("live").value(), release.manifest);
  EXPECT_EQ(s.fetch_manifest("").value(), release.manifest);
  auto broken = s.fetch_manifest("broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().full(), Manifest::parse("{\"schema\": 1,").error().full());
}

TEST(ProgressJson, DeclaredKeyOrderCompact) {
  EXPECT_EQ((Progress{"base", "", 0, 0}.to_json()),
            R"({"phase":"base","label":"","done":0,"total":0})");
  EXPECT_EQ((Progress{"patch", "açılıyor \"q\"\\\n\x01", 18446744073709551615u, 1}.to_json()),
            "{\"phase\":\"patch\",\"label\":\"açılıyor \\\"q\\\"\\\\\\n\\u0001\","
            "\"done\":18446744073709551615,\"total\":1}");
}

}  // namespace
}  // namespace varnok
