/*
 * Tests the site client, which fetches announcements and server status over HTTP, against servers
 * on the loopback address. The fixture serves canned bodies from its own thread and logs the
 * requests it matches, so tests can check both the parsed result and what was asked. A failed
 * announcement fetch gives an empty list and a line on the error stream; a failed status fetch
 * gives just an empty optional. Raw sockets imitate servers that stay silent or break off, and a
 * TLS server with a test authority covers redirects.
 */
#include "varnok/site/site.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/http_server.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace varnok {
namespace {

using namespace std::chrono_literals;

// Keyed by the first path segment of the URL, and shared by the news and status endpoints.
// Expected error messages quote column numbers counted in these exact bytes, so even an added
// space changes them. "big" holds 2^32, one more than an unsigned 32-bit number can take.
const std::map<std::string, std::string> BODIES = {
    {"six", R"({"items":[)"
            R"({"date":"2026-12-01","title":"t1","summary":"s","image":"i","url":"u"},)"
            R"({"date":"2026-12-02","title":"t2"},{"date":"2026-12-03","title":"t3"},)"
            R"({"date":"2026-12-04","title":"t4","summary":null,"extra":[1,2]},)"
            R"({"date":"2026-12-05","title":"t5"},{"date":"2026-12-06","title":"t6"}],"more":1})"},
    {"noitems", R"({"other":true})"},
    {"nullitems", R"({"items":null})"},
    {"notitle", R"({"items":[{"date":"2026-12-01","title":"ok"},{"date":"2026-12-02"}]})"},
    {"twice", R"({"items":[{"date":"a","date":"b","title":"t"}]})"},
    {"online", R"({"online":12,"up":true})"},
    {"empty", R"({})"},
    {"negative", R"({"online":-1,"up":true})"},
    {"fraction", R"({"online":1.5})"},
    {"big", R"({"online":4294967296})"},
    {"nulls", R"({"online":null,"up":null})"},
};

class Site : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Get(R"(/(\w+)/api/(news|status))",
               [this](const httplib::Request& req, httplib::Response& res) {
                 {
                   // Handlers run on the server's threads while the test reads the log from its
                   // own. The lock covers just the logging, not the answer.
                   std::lock_guard lock(mutex);
                   seen.push_back(req.path + "?" + req.get_param_value("lang") + "&" +
                                  (req.has_param("limit") ? req.get_param_value("limit") : "-") +
                                  " " + req.get_header_value("User-Agent"));
                 }
                 const auto it = BODIES.find(req.matches[1]);
                 // A name without a body, such as "missing", gets a 404, but is logged all the
                 // same.
                 if (it == BODIES.end()) {
                   res.status = 404;
                   return;
                 }
                 res.set_content(it->second, "application/json");
               });
    // Binding on the test's thread makes the port known before a test builds its first URL; only
    // the accept loop moves to the other thread.
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  void TearDown() override {
    // stop() ends the accept loop, without which join() would wait forever. The join is needed
    // too, as destroying a joinable thread terminates the program.
    server.stop();
    thread.join();
  }
  std::string site(std::string_view name) {
    return "http://127.0.0.1:" + std::to_string(port) + "/" + std::string(name);
  }
  std::vector<site::Duyuru> news(std::string_view name) {
    // Clears what the previous call wrote, so a test that loops over cases sees one call's output
    // at a time.
    err.str("");
    return site::duyurular(site(name), "tr", err);
  }

  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::vector<std::string> seen;
  std::ostringstream err;
};

// ordered_json keeps the order in which fields are written, so comparing the text checks that
// order as well; plain json would sort the keys.
std::string dump(const std::vector<site::Duyuru>& v) {
  return nlohmann::ordered_json(v).dump();
}

TEST_F(Site, FirstFourAnnouncementsWrittenBackInOrder) {
  const auto items = news("six");
  EXPECT_EQ(err.str(), "");
  // The server ignores the limit and sends six, so the cut to four is made by the client. Absent
  // and null optional fields both come back as null, and unknown fields are dropped.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(dump(items),
            R"([{"date":"2026-12-01","title":"t1","summary":"s","image":"i","url":"u"},)"
            R"({"date":"2026-12-02","title":"t2","summary":null,"image":null,"url":null},)"
            R"({"date":"2026-12-03","title":"t3","summary":null,"image":null,"url":null},)"
            R"({"date":"2026-12-04","title":"t4","summary":null,"image":null,"url":null}])");
  // Trailing slashes go; the language is passed unchanged; the user agent names the launcher.
  EXPECT_EQ(site::duyurular(site("six") + "///", "en", err).size(), 4u);
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"/six/api/news?tr&4 varnok-launcher/0.3.16",
                                            "/six/api/news?en&4 varnok-launcher/0.3.16"}));
}

// A missing items field is an empty list and stays quiet, while a null one is an error. One bad
// entry discards the whole list: "notitle" starts with a valid item and still gives nothing.
// Columns point at the last byte read: in {"items":null} the null fills columns 10 to 13, hence
// column 13.
TEST_F(Site, UnreadableAnswersGiveNothingAndOneLine) {
  struct Case {
    std::string name;
    std::string line;  // empty: no line at all
  };
  const Case cases[] = {
      {"noitems", ""},
      {"nullitems",
       "duyurular çözümlenemedi: invalid type: null, expected a sequence at line 1 column 13\n"},
      {"notitle", "duyurular çözümlenemedi: missing field `title` at line 1 column 66\n"},
      {"twice", "duyurular çözümlenemedi: duplicate field `date` at line 1 column 28\n"},
      {"missing", "duyurular: 404 Not Found " + site("missing") + "/api/news?lang=tr&limit=4\n"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(news(c.name).empty()) << c.name;
    EXPECT_EQ(err.str(), c.line) << c.name;
  }
}

// Missing and null fields both read as null, and the answer is still valid. A number that is
// negative, fractional or above 32 bits makes the whole answer unusable rather than just that
// field.
TEST_F(Site, ServerStatus) {
  struct Case {
    std::string name;
    std::optional<std::string> json;
  };
  const Case cases[] = {
      {"online", R"({"online":12,"up":true})"},
      {"empty", R"({"online":null,"up":null})"},
      {"nulls", R"({"online":null,"up":null})"},
      {"negative", std::nullopt},
      {"fraction", std::nullopt},
      {"big", std::nullopt},
      {"missing", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto d = site::sunucu_durumu(site(c.name), "tr");
    // Stops the test on a mismatch, so that c.json is not dereferenced below while empty.
    ASSERT_EQ(d.has_value(), c.json.has_value()) << c.name;
    if (d) {
      EXPECT_EQ(nlohmann::ordered_json(*d).dump(), *c.json) << c.name;
    }
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen.front(), "/online/api/status?tr&- varnok-launcher/0.3.16");
}

// The reason comes from a fixed table, not from the server's reply; an unassigned code such as 299
// gets the placeholder text.
TEST(SiteStatusText, NumberAndStandardReason) {
  const std::pair<long, std::string> cases[] = {
      {404, "404 Not Found"},
      {203, "203 Non Authoritative Information"},
      {425, "425 Too Early"},
      {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(site::status_text(code), text);
}

TEST(SiteUnreachable, EmptySiteAndRefusedConnection) {
  std::ostringstream err;
  EXPECT_TRUE(site::duyurular("", "tr", err).empty());
  EXPECT_TRUE(err.str().starts_with("duyurulara ulaşılamadı: ")) << err.str();
  EXPECT_TRUE(err.str().ends_with("\n"));
  EXPECT_EQ(site::sunucu_durumu("", "tr"), std::nullopt);
  // Trailing slashes are stripped, so "/" ends up the same as an empty site.
  EXPECT_EQ(site::sunucu_durumu("/", "tr"), std::nullopt);
}

// A listener that takes connections into its backlog and never answers.
struct SilentServer {
  // Binds to port 0, lets the kernel choose, and reads the choice back with getsockname. The
  // kernel completes handshakes for a listening socket by itself, so clients connect and send
  // their request although nobody calls accept.
  SilentServer() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd); }
  int fd;
  unsigned port;
};

TEST(SiteUnreachable, SilentServerTimesOutAfterThreeSeconds) {
  SilentServer silent;
  const std::string site = "http://127.0.0.1:" + std::to_string(silent.port);
  // Both requests at once, as the page sends them.
  std::optional<site::Durum> status = site::Durum{};
  std::chrono::steady_clock::duration status_took{};
  std::thread other([&] {
    const auto t0 = std::chrono::steady_clock::now();
    // status starts out holding a value, so finding it empty later proves that the call returned
    // nothing.
    status = site::sunucu_durumu(site, "tr");
    status_took = std::chrono::steady_clock::now() - t0;
  });
  std::ostringstream err;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(site::duyurular(site, "tr", err).empty());
  const auto took = std::chrono::steady_clock::now() - t0;
  // Must come before status and status_took are read, since the other thread writes them without a
  // lock.
  other.join();
  EXPECT_TRUE(err.str().starts_with("duyurulara ulaşılamadı: ")) << err.str();
  // The lower bound shows that the client really waited instead of failing at once; the upper one
  // leaves 1.5 seconds for a slow machine.
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 4500ms);
  EXPECT_EQ(status, std::nullopt);
  EXPECT_GE(status_took, 2900ms);
  EXPECT_LT(status_took, 4500ms);
}

TEST(SiteUnreachable, BodyCutShortIsUnreadable) {
  SilentServer lis;
  std::thread answer([&] {
    const int c = ::accept(lis.fd, nullptr, nullptr);
    // The request is read before the socket is closed, because closing with unread input can reset
    // the connection and lose the answer on its way.
    char buf[4096];
    (void)!::recv(c, buf, sizeof buf, 0);
    // Promises 100 bytes and delivers 9. The failure therefore belongs to reading the body, which
    // has a message of its own, distinct from an unreachable site and from invalid JSON.
    const std::string r = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"items\":";
    (void)!::send(c, r.data(), r.size(), MSG_NOSIGNAL);
    ::close(c);
  });
  std::ostringstream err;
  EXPECT_TRUE(site::duyurular("http://127.0.0.1:" + std::to_string(lis.port), "tr", err).empty());
  answer.join();
  EXPECT_TRUE(err.str().starts_with("duyurular okunamadı: ")) << err.str();
}

// Once the site's address is https, a redirect to a plain http address is refused like an
// unreachable site; a redirect within https, and within http from an http address, is followed.
TEST(SiteRedirects, FromHttpsToPlainHttpIsRefused) {
  const test::TempDir tmp;
  const test::TestCa ca = test::TestCa::make(tmp / "ca");
  test::HttpServer plain, plain_mirror, tls({}, ca);
  const std::string news = "/s/api/news", status = "/s/api/status";
  // The real answers exist only under /mirror. The /s paths hold nothing but redirects, so a
  // parsed result proves that the redirect was followed.
  for (test::HttpServer* server : {&plain_mirror, &tls}) {
    server->put("/mirror" + news, R"({"items":[{"date":"2027-01-01","title":"t"}]})");
    server->put("/mirror" + status, R"({"online":3,"up":true})");
  }
  struct Case {
    const char* name;
    test::HttpServer& from;
    std::string to;  // the base the redirects lead to
    bool refused;
  } cases[] = {
      {"https to http", tls, plain_mirror.base_url() + "/mirror", true},
      {"https to https", tls, tls.base_url() + "/mirror", false},
      {"http to http", plain, plain_mirror.base_url() + "/mirror", false},
  };
  for (const auto& c : cases) {
    const std::string news_to = c.to + news + "?lang=tr&limit=4";
    c.from.fault(news, test::Fault::moved(news_to));
    c.from.fault(status, test::Fault::moved(c.to + status + "?lang=tr"));
    // The counter runs on across cases, so the refused case compares it with its value just before
    // the requests.
    const int mirror_asked = plain_mirror.total_requests();
    std::ostringstream err;
    const std::string site = c.from.base_url() + "/s";
    const auto items = site::duyurular(site, "tr", err, ca.ca_file);
    const auto durum = site::sunucu_durumu(site, "tr", ca.ca_file);
    if (!c.refused) {
      ASSERT_EQ(items.size(), 1u) << c.name << ": " << err.str();
      EXPECT_EQ(items[0].title, "t") << c.name;
      ASSERT_TRUE(durum) << c.name;
      EXPECT_EQ(durum->online, 3u) << c.name;
      EXPECT_EQ(err.str(), "") << c.name;
      continue;
    }
    EXPECT_TRUE(items.empty()) << c.name;
    // One line although both requests were refused: the status call has no stream to write to. The
    // line names the full target, query included.
    EXPECT_EQ(err.str(),
              "duyurulara ulaşılamadı: şifresiz adrese yönlendirme reddedildi: " + news_to + "\n");
    EXPECT_EQ(durum, std::nullopt) << c.name;
    EXPECT_EQ(plain_mirror.total_requests(), mirror_asked) << "nothing asked of it";
  }
}

}  // namespace
}  // namespace varnok
