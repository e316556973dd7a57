// The update client when libcurl fails it: an engine that cannot be set up, and a transfer
// that libcurl refuses to start. Neither can be provoked through a request, so this binary
// stands in for two libcurl functions (the static core library binds to these definitions):
// each passes every call on to libcurl, and fails one only while a test asks, in a forked
// child so that nothing else in the process sees it.
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/http_server.hpp"
#include "varnok/update/chunk.hpp"
#include "varnok/update/sync.hpp"

namespace {

std::atomic<bool> no_multi{false};  // curl_multi_init answers none
std::atomic<int> failing_add{0};    // the n-th addition from now fails; 0: none

template <class F>
F libcurls(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

CURLM* real_multi_init() {
  static const auto next = libcurls<CURLM* (*)()>("curl_multi_init");
  return next();
}

}  // namespace

extern "C" CURLM* curl_multi_init() {
  return no_multi ? nullptr : real_multi_init();
}

extern "C" CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
  static const auto next = libcurls<CURLMcode (*)(CURLM*, CURL*)>("curl_multi_add_handle");
  if (failing_add.load() <= 0 || failing_add.fetch_sub(1) != 1) return next(multi, easy);
  // libcurl's own refusal: the handle is in another multi handle already.
  CURLM* other = real_multi_init();
  next(other, easy);
  const CURLMcode code = next(multi, easy);
  curl_multi_remove_handle(other, easy);
  curl_multi_cleanup(other);
  return code;
}

namespace varnok {
namespace {

using test::Fault;
using test::HttpServer;

// Bounds a child whose request loop would never end.
constexpr test::TimeLimit CHILD_LIMIT{30000};

std::string lines(const Error& e) {
  std::string out;
  for (const auto& m : e.chain()) out += m + "\n";
  return out;
}

std::string refused_add() {
  return std::string("http istemcisi açılamadı\n") + curl_multi_strerror(CURLM_ADDED_ALREADY) +
         "\n";
}

// A refused addition ends its request at once with an error naming the address, on the first
// attempt and on a retry alike, and the request loop ends.
TEST(SyncerGet, ATransferLibcurlDoesNotStartFailsAtOnce) {
  struct Case {
    const char* name;
    int failing_add;
    int failures_before;  // answers of 500 before the body
    int requests;
  } cases[] = {
      {"first attempt", 1, 0, 0},
      {"second attempt", 2, 1, 1},
  };
  for (const auto& c : cases) {
    HttpServer server;
    server.put("/x", "body");
    if (c.failures_before) server.fault("/x", Fault::answer(500, c.failures_before));
    const auto child = test::run_forked(
        [&] {
          failing_add = c.failing_add;
          sync::Syncer s(server.base_url());
          auto r = s.get("x");
          return r ? "ok: " + *r : lines(r.error());
        },
        CHILD_LIMIT);
    ASSERT_EQ(child.status, 0) << c.name << ": the request never ended";
    EXPECT_EQ(child.out, "indirilemedi: " + server.base_url() + "/x\n" + refused_add()) << c.name;
    EXPECT_EQ(server.requests("/x"), c.requests) << c.name;
  }
}

// Among chunk downloads in flight together, only the one not started fails; the others arrive.
TEST(HttpChunkSource, OnlyTheTransferLibcurlDoesNotStartFails) {
  HttpServer server;
  const std::vector<ChunkRef> refs = {
      {std::string(64, 'a'), 1, 1}, {std::string(64, 'b'), 1, 1}, {std::string(64, 'c'), 1, 1}};
  for (const auto& r : refs)
    server.put("/" + chunk::object_path(r.h), "object " + r.h.substr(0, 1));
  const auto child = test::run_forked(
      [&] {
        failing_add = 2;
        sync::Syncer s(server.base_url());
        sync::HttpChunkSource source(s.client());
        std::vector<const ChunkRef*> wanted;
        for (const auto& r : refs) wanted.push_back(&r);
        std::vector<std::string> got(refs.size());
        source.fetch(wanted, [&](std::size_t i, Result<std::string>& object) {
          got[i] = object ? *object + "\n" : lines(object.error());
        });
        std::string out;
        for (const auto& g : got) out += g;
        return out;
      },
      CHILD_LIMIT);
  ASSERT_EQ(child.status, 0) << "the request loop never ended";
  EXPECT_EQ(child.out, "object a\nindirilemedi: " + server.base_url() + "/" +
                           chunk::object_path(refs[1].h) + "\n" + refused_add() + "object c\n");
  EXPECT_EQ(server.requests("/" + chunk::object_path(refs[0].h)), 1);
  EXPECT_EQ(server.requests("/" + chunk::object_path(refs[1].h)), 0);
  EXPECT_EQ(server.requests("/" + chunk::object_path(refs[2].h)), 1);
}

// An engine that libcurl cannot set up makes a client all the same; each of its requests fails
// with an error naming its address, and the process goes on.
TEST(SyncerGet, AnEngineLibcurlCannotSetUpFailsEachRequest) {
  HttpServer server;
  server.put("/live/manifest.json", "{}");
  const ChunkRef ref{std::string(64, 'a'), 1, 1};
  server.put("/" + chunk::object_path(ref.h), "object");
  const auto child = test::run_forked(
      [&] {
        no_multi = true;
        sync::Syncer s(server.base_url());
        std::string out;
        auto manifest = s.fetch_manifest("live");
        out += manifest ? std::string("ok\n") : lines(manifest.error());
        sync::HttpChunkSource source(s.client());
        const ChunkRef* wanted[] = {&ref};
        source.fetch(wanted, [&](std::size_t, Result<std::string>& object) {
          out += object ? "ok: " + *object + "\n" : lines(object.error());
        });
        return out;
      },
      CHILD_LIMIT);
  ASSERT_EQ(child.status, 0) << "the child ended with status " << child.status;
  EXPECT_EQ(child.out, "indirilemedi: " + server.base_url() +
                           "/live/manifest.json\nhttp istemcisi açılamadı\nindirilemedi: " +
                           server.base_url() + "/" + chunk::object_path(ref.h) +
                           "\nhttp istemcisi açılamadı\n");
  EXPECT_EQ(server.total_requests(), 0);
}

}  // namespace
}  // namespace varnok
