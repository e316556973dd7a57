#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "phone/internal.hpp"
#include "support/child_process.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace varnok {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::raw_request;
using test::read_file;
using test::write_file;

std::string pseudo_random(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// Waits until pred holds or a generous deadline passes; true when it held.
template <class F>
bool eventually(F pred, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Reads n bytes from fd, fewer only when the stream ends first.
std::string read_exactly(int fd, std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t k = ::read(fd, out.data() + got, n - got);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    got += static_cast<std::size_t>(k);
  }
  out.resize(got);
  return out;
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::vector<std::string> paths(const std::vector<phone::FileEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path);
  return out;
}

TEST(PhoneListing, FiltersAndOrder) {
  test::TempDir tmp;
  const fs::path root = tmp / "client";
  fs::create_directories(root / "a");
  fs::create_directories(root / ".cache");
  fs::create_directories(root / "real");
  write_file(root / ".cache" / "inside.txt", "x");
  write_file(root / ".hidden", "x");
  write_file(root / "readme.TXT", "hello");
  write_file(root / "setup.EXE", "x");
  write_file(root / "Game.Lnk", "x");
  for (const char* n : {"x.dll", "x.msi", "x.bat", "x.cmd", "x.url"}) write_file(root / n, "x");
  write_file(root / "exe", "1");         // no extension
  write_file(root / "x.exe.txt", "22");  // extension txt
  write_file(root / "B.txt", "333");
  write_file(root / "b.txt", "4444");
  write_file(root / "a" / "z.txt", "55555");
  write_file(root / "real" / "f.txt", "6");
  fs::create_symlink(root / "readme.TXT", root / "link.txt");
  fs::create_symlink(root / "real", root / "linkdir");
  write_file(root / "bad\xff.txt", "not utf-8");
  fs::create_directories(root / "dir\xfe");
  write_file(root / "dir\xfe" / "inner.txt", "not utf-8 either");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

  auto list = phone::list_files(root);
  ASSERT_TRUE(list) << list.error().full();
  EXPECT_EQ(paths(*list), (std::vector<std::string>{"B.txt", "a/z.txt", "b.txt", "exe",
                                                    "readme.TXT", "real/f.txt", "x.exe.txt"}));
  std::uint64_t total = 0;
  for (const auto& e : *list) total += e.size;
  EXPECT_EQ(total, 3u + 5 + 4 + 1 + 5 + 1 + 2);

  auto server = phone::PhoneServer::start_on(root, "127.0.0.1");
  ASSERT_TRUE(server) << server.error().full();
  EXPECT_EQ(server->files(), 7u);
  EXPECT_EQ(server->total(), total);
}

TEST(PhoneListing, EmptyFolder) {
  test::TempDir tmp;
  auto server = phone::PhoneServer::start_on(tmp.path(), "127.0.0.1");
  ASSERT_TRUE(server) << server.error().full();
  EXPECT_EQ(server->files(), 0u);
  EXPECT_EQ(server->total(), 0u);
  EXPECT_EQ(server->shared()->listing, R"({"version":1,"total":0,"files":[]})");
  const auto p = server->progress();
  EXPECT_TRUE(p.running);
  EXPECT_FALSE(p.done);
  EXPECT_EQ(p.idle, std::nullopt);
  nlohmann::ordered_json j = p;
  EXPECT_EQ(j.dump(), R"({"sent":0,"total":0,"running":true,"done":false,"idle":null})");
  const auto summary = server->summary();
  EXPECT_EQ(
      summary.dump(),
      nlohmann::json({{"files", 0}, {"svg", server->svg()}, {"total", 0}, {"url", server->url()}})
          .dump());
  EXPECT_TRUE(summary.dump().starts_with(R"({"files":0,"svg":"<svg )"));
}

TEST(PhoneListing, UnreadableFolderFailsTheStart) {
  test::TempDir tmp;
  const fs::path root = tmp / "client";
  fs::create_directories(root / "locked\xff");
  write_file(root / "locked\xff" / "f.txt", "x");
  fs::permissions(tmp.path(), fs::perms::all);
  fs::permissions(root, fs::perms::all);
  fs::permissions(root / "locked\xff", fs::perms::none);

  // The check runs in a child, which gives up root's right to read any folder first.
  const auto child = test::run_forked([&] {
    if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    auto list = phone::list_files(root);
    auto server = phone::PhoneServer::start_on(root, "127.0.0.1");
    std::string msg = list ? "listed" : list.error().message();
    msg += "\n";
    msg += server ? "started" : server.error().message();
    return msg;
  });
  const std::string& msg = child.out;
  ASSERT_EQ(child.status, 0) << msg;
  // A name that is not UTF-8 is shown with a replacement character.
  const std::string want = (root / "locked").string() + "\xEF\xBF\xBD: Permission denied";
  EXPECT_EQ(msg, want + "\n" + want);
}

TEST(PhoneToken, HexAndFresh) {
  auto a = phone::new_token();
  auto b = phone::new_token();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{32}"))) << *a;
  EXPECT_NE(*a, *b);
}

TEST(PhoneLanIp, NeverLoopbackOrUnspecified) {
  const auto ip = phone::lan_ip();
  if (ip) {
    EXPECT_FALSE(ip->starts_with("127.")) << *ip;
    EXPECT_NE(*ip, "0.0.0.0");
  }
}

// The address the system picks for a UDP socket aimed at the Internet; empty when it has none.
std::string outgoing_address() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(80);
  ::inet_pton(AF_INET, "1.1.1.1", &to.sin_addr);
  std::string out;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  char text[INET_ADDRSTRLEN] = {};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
      ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
    out = text;
  ::close(fd);
  return out;
}

TEST(PhoneLanIp, LoopbackOnlyMachineGetsNoWifi) {
  test::TempDir tmp;
  const auto child = test::run_forked([&] {
    // A network namespace of its own for this child, with only the loopback interface. Each
    // step is one routing of the Internet: none, through lo from 127.0.0.1, through lo from no
    // address at all.
    if (::unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) ::_exit(77);
    std::string msg;
    for (const char* route :
         {"true", "ip route add default dev lo src 127.0.0.1", "ip route replace default dev lo"}) {
      if (std::system(route) != 0) ::_exit(77);
      const auto ip = phone::lan_ip();
      auto server = phone::PhoneServer::start(tmp.path());
      msg += "[" + outgoing_address() + "] " + (ip ? *ip : "none") + " " +
             (server ? "started" : server.error().full()) + "\n";
    }
    return msg;
  });
  if (child.status == 77) GTEST_SKIP() << "no network namespace of its own here";
  ASSERT_EQ(child.status, 0);
  EXPECT_EQ(child.out,
            "[] none no_wifi\n"
            "[127.0.0.1] none no_wifi\n"
            "[0.0.0.0] none no_wifi\n");
}

class PhoneServerTest : public ::testing::Test {
 protected:
  void start(std::size_t size, phone::Options o = {}) {
    root = tmp / "client";
    fs::create_directories(root);
    data = pseudo_random(size);
    write_file(root / "big.bin", data);
    o.clock = [clock = clock] {
      clock->calls.fetch_add(1);
      return std::chrono::steady_clock::time_point(std::chrono::seconds(clock->seconds.load()));
    };
    auto s = phone::PhoneServer::start_on(root, "127.0.0.1", o);
    ASSERT_TRUE(s) << s.error().full();
    server.emplace(std::move(*s));
    port = test::url_port(server->url());
  }

  std::string request(std::string_view rest) {
    return "GET /" + server->shared()->token + "/" + std::string(rest) + " HTTP/1.1\r\n\r\n";
  }

  // Sends the request for the big file (or the given head) and reads up to the end of the
  // response head; rcvbuf, when given, is the receive buffer size asked for before connecting.
  int open_download(int rcvbuf = 0, std::string head = {}) {
    int fd = -1;
    if (rcvbuf == 0) {
      fd = test::connect_local(port);
    } else {
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    const std::string r = head.empty() ? request("f/big.bin") : head;
    EXPECT_EQ(::send(fd, r.data(), r.size(), MSG_NOSIGNAL), static_cast<ssize_t>(r.size()));
    std::string answer;
    char c;
    while (!answer.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) answer.push_back(c);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
    return fd;
  }

  // Waits until the accept loop has looked at the clock at least twice more.
  void let_loop_run() {
    const auto c0 = clock->calls.load();
    ASSERT_TRUE(eventually([&] { return clock->calls.load() >= c0 + 2; }));
  }

  struct FakeClock {
    std::atomic<long> seconds{1000000};
    std::atomic<long> calls{0};
  };
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  test::TempDir tmp;
  fs::path root;
  std::string data;
  std::optional<phone::PhoneServer> server;
  unsigned port = 0;
};

TEST_F(PhoneServerTest, UrlShapeAndDistinctServers) {
  start(10);
  EXPECT_TRUE(
      std::regex_match(server->url(), std::regex("http://127\\.0\\.0\\.1:[0-9]+/[0-9a-f]{32}/")))
      << server->url();
  auto other = phone::PhoneServer::start_on(root, "127.0.0.1");
  ASSERT_TRUE(other);
  EXPECT_NE(other->url(), server->url());
  auto v6 = phone::PhoneServer::start_on(root, "fe80::1");
  ASSERT_TRUE(v6);
  EXPECT_TRUE(v6->url().starts_with("http://[fe80::1]:")) << v6->url();
}

TEST_F(PhoneServerTest, QrCodeDecodesToTheUrl) {
  start(10);
  const fs::path svg = tmp / "qr.svg";
  const fs::path png = tmp / "qr.png";
  write_file(svg, server->svg());
  ASSERT_EQ(std::system(("rsvg-convert -o '" + png.string() + "' '" + svg.string() + "'").c_str()),
            0);
  EXPECT_EQ(run("zbarimg --raw -q '" + png.string() + "' 2>/dev/null"), server->url() + "\n");

  // Rendered size from the PNG header: at least 220 × 220.
  const std::string bytes = read_file(png);
  ASSERT_GT(bytes.size(), 24u);
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) |
           (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) |
           std::uint32_t(std::uint8_t(bytes[at + 3]));
  };
  const std::uint32_t w = be32(16), h = be32(20);
  EXPECT_GE(w, 220u);
  EXPECT_EQ(w, h);

  // The quiet zone: dark modules start 4 modules in and end 4 modules before the edge, and
  // the module size is the smallest whole number of pixels that reaches 220.
  std::smatch m;
  const std::string& s = server->svg();
  ASSERT_TRUE(std::regex_search(s, m, std::regex("viewBox=\"0 0 ([0-9]+) ([0-9]+)\"")));
  const int dim = std::stoi(m[1]);
  const int modules = dim - 8;
  EXPECT_EQ(modules, 33) << "version 4 holds this address at level M";
  const int px = static_cast<int>(w) / dim;
  EXPECT_EQ(static_cast<int>(w), px * dim);
  EXPECT_LT((px - 1) * dim, 220);
  int min_x = dim, min_y = dim, max_x = 0, max_y = 0;
  const std::regex move("M([0-9]+) ([0-9]+)h([0-9]+)");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), move); it != std::sregex_iterator();
       ++it) {
    const int x = std::stoi((*it)[1]), y = std::stoi((*it)[2]), run_len = std::stoi((*it)[3]);
    min_x = std::min(min_x, x);
    min_y = std::min(min_y, y);
    max_x = std::max(max_x, x + run_len);
    max_y = std::max(max_y, y + 1);
  }
  EXPECT_EQ(min_x, 4);
  EXPECT_EQ(min_y, 4);
  EXPECT_EQ(max_x, dim - 4);
  EXPECT_EQ(max_y, dim - 4);
  EXPECT_NE(s.find("fill=\"#000\""), std::string::npos);
  EXPECT_NE(s.find("fill=\"#fff\""), std::string::npos);
}

TEST_F(PhoneServerTest, CurlDownloadsInTwoHalves) {
  start(3 * 1024 * 1024 + 17);
  const std::string url = server->url() + "f/big.bin";
  const std::size_t half = data.size() / 2;
  const fs::path second = tmp / "second";
  ASSERT_EQ(std::system(("curl -sS -f -r " + std::to_string(half) + "- -o '" + second.string() +
                         "' '" + url + "'")
                            .c_str()),
            0);
  EXPECT_TRUE(read_file(second) == data.substr(half));

  // An interrupted download resumed with -C -.
  const fs::path out = tmp / "out";
  write_file(out, data.substr(0, half));
  ASSERT_EQ(std::system(("curl -sS -f -C - -o '" + out.string() + "' '" + url + "'").c_str()), 0);
  EXPECT_TRUE(read_file(out) == data);
  EXPECT_EQ(server->progress().sent, 2 * (data.size() - half));
}

TEST_F(PhoneServerTest, TwoDownloadsAtOnceBothCount) {
  start(8 * 1024 * 1024);
  // Both heads arrive before either body is read, so both connections are served together.
  const int a = open_download();
  const int b = open_download();
  std::string body_a, body_b;
  std::thread ta([&] { body_a = test::read_to_end(a); });
  body_b = test::read_to_end(b);
  ta.join();
  ::close(a);
  ::close(b);
  EXPECT_TRUE(body_a == data);
  EXPECT_TRUE(body_b == data);
  EXPECT_EQ(server->progress().sent, 2 * data.size());
  EXPECT_EQ(raw_request(port, request("list")).substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(server->progress().sent, 0u);
}

TEST_F(PhoneServerTest, StopEndsADownloadAfterTheCurrentBlock) {
  start(64 * 1024 * 1024);
  const int fd = open_download();
  // The server fills the socket buffers and then waits in its write.
  ASSERT_TRUE(eventually([&] { return server->progress().sent > 0; }));
  auto shared = server->shared();
  server.reset();
  EXPECT_TRUE(shared->stop.load());
  const std::string body = test::read_to_end(fd);
  ::close(fd);
  EXPECT_LT(body.size(), data.size());
  EXPECT_TRUE(body == data.substr(0, body.size()));
  EXPECT_EQ(shared->sent.load() % phone::BLOCK_SIZE, 0u);
  EXPECT_LE(body.size(), shared->sent.load());
}

// A phone that pauses reading until the server has handed the whole body to the system still
// gets all of it, whatever it sent that the server did not read: the rest of a head beyond the
// limit, or a next request sent once the answer has begun.
TEST_F(PhoneServerTest, APausedReaderGetsTheWholeBodyWhateverItSentBeyondTheHead) {
  start(2 * 1024 * 1024);
  const std::string line = "GET /" + server->shared()->token + "/f/big.bin HTTP/1.1\r\n";
  struct Case {
    std::string head, after;
  };
  const Case cases[] = {
      {line + "X-Pad: " + std::string(phone::HEAD_LIMIT, 'p') + "\r\n\r\n", ""},
      {line + "\r\n", request("list")},
  };
  for (const Case& c : cases) {
    const std::uint64_t sent = server->progress().sent;
    const int fd = open_download(32 * 1024, c.head);
    if (!c.after.empty()) {
      ASSERT_EQ(::send(fd, c.after.data(), c.after.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(c.after.size()));
    }
    // The whole body is queued while the phone reads nothing; only then does it read on.
    ASSERT_TRUE(eventually([&] { return server->progress().sent == sent + data.size(); }));
    const std::string body = test::read_to_end(fd);
    ::close(fd);
    EXPECT_EQ(body.size(), data.size()) << c.head.size();
    EXPECT_TRUE(body == data) << c.head.size();
  }
}

// A phone must take a few bytes in every write time-out, however the sends are split; one that
// takes nothing is dropped once the time-out has passed on the server's clock, counted from
// when it last took enough.
TEST_F(PhoneServerTest, PhoneThatTakesTooLittleIsDropped) {
  start(64 * 1024 * 1024);
  auto shared = server->shared();
  const long idle_holders = shared.use_count();  // the handle, the accept thread and this test
  // Two more waits of the writer: the second one began after this call, so the connection has
  // looked at the clock since (a wait is counted only when it was within the rule).
  auto checked = [&] {
    const auto w = shared->write_waits.load();
    return eventually([&] { return shared->write_waits.load() >= w + 2; });
  };
  const int fd = open_download(256 * 1024);  // a small receive buffer: no autotuning
  ASSERT_TRUE(checked()) << "the buffers fill and the server waits";

  clock->seconds += 29;
  ASSERT_TRUE(checked());
  EXPECT_GT(shared.use_count(), idle_holders);

  // The phone reads a good deal: two more whole blocks mean that more than the minimum was
  // taken after the clock moved. Then the buffers are full again.
  const std::uint64_t sent = shared->sent.load();
  std::string body = read_exactly(fd, 16 * 1024 * 1024);
  ASSERT_TRUE(eventually([&] { return shared->sent.load() >= sent + 2 * phone::BLOCK_SIZE; }));
  ASSERT_TRUE(checked());

  // 58 seconds since the download began, 29 since the phone last took something: it stays.
  clock->seconds += 29;
  ASSERT_TRUE(checked());
  EXPECT_GT(shared.use_count(), idle_holders);

  // 31 seconds without taking anything: the connection thread lets go of the server's state.
  clock->seconds += 2;
  ASSERT_TRUE(eventually([&] { return shared.use_count() == idle_holders; }));
  body += test::read_to_end(fd);
  ::close(fd);
  EXPECT_LT(body.size(), data.size());
  EXPECT_TRUE(body == data.substr(0, body.size()));
  EXPECT_TRUE(server->progress().running);
}

// The whole request head must arrive within the read time-out of the accept; a byte now and
// then does not keep a connection open longer.
TEST_F(PhoneServerTest, RequestHeadHasADeadlineFromTheAccept) {
  start(10);
  auto shared = server->shared();
  const long idle_holders = shared.use_count();
  auto accepted = [&](int fd) {
    EXPECT_GE(fd, 0);
    timeval guard{5, 0};  // the test's own limit, far beyond the server's
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    // The connection's thread holds a share once the accept loop has taken it in.
    return eventually([&] { return shared.use_count() > idle_holders; });
  };
  auto send_text = [](int fd, std::string_view text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  };
  const std::string done = request("done");

  // 29 seconds for the head: answered.
  int fd = test::connect_local(port);
  ASSERT_TRUE(accepted(fd));
  ASSERT_TRUE(send_text(fd, done.substr(0, 10)));
  clock->seconds += 29;
  ASSERT_TRUE(send_text(fd, done.substr(10)));
  EXPECT_EQ(test::read_to_end(fd),
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  ::close(fd);
  ASSERT_TRUE(eventually([&] { return shared.use_count() == idle_holders; }));
  shared->done = false;

  // A byte at the start and one after 31 seconds: closed without an answer.
  fd = test::connect_local(port);
  ASSERT_TRUE(accepted(fd));
  ASSERT_TRUE(send_text(fd, done.substr(0, 1)));
  clock->seconds += 31;
  (void)send_text(fd, done.substr(1, 1));
  // Closed without an answer: an orderly end, or a reset when the second byte was left unread;
  // never the test's own time limit.
  char c;
  const ssize_t n = ::recv(fd, &c, 1, 0);
  const int err = errno;
  EXPECT_TRUE(n == 0 || (n < 0 && err == ECONNRESET)) << n << " " << std::strerror(err);
  ::close(fd);
  EXPECT_FALSE(server->progress().done);
}

// A phone server in a child process whose open files are limited, as on a desktop; it tells its
// address and listing through a pipe and runs until the pipe back to it closes. Asked through
// that pipe, it says how many more files it can open at once.
class LimitedServer {
 public:
  LimitedServer(const fs::path& root, rlim_t files) {
    int up[2], down[2];
    if (::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(down, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      rlimit lim{};
      ::getrlimit(RLIMIT_NOFILE, &lim);
      lim.rlim_cur = files;
      if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(3);
      auto server = phone::PhoneServer::start_on(root, "127.0.0.1");
      if (!server) ::_exit(4);
      const std::string line = server->url() + "\n" + server->shared()->listing + "\n";
      if (::write(up[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(5);
      unsigned char want;
      while (::read(down[0], &want, 1) > 0) {
        std::vector<int> opened;
        for (int i = 0; i < want; ++i) {
          const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
          if (fd < 0) break;
          opened.push_back(fd);
        }
        const auto n = static_cast<unsigned char>(opened.size());
        for (int fd : opened) ::close(fd);
        if (::write(up[1], &n, 1) != 1) ::_exit(6);
      }
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    control_ = down[1];
    from_child_ = up[0];
    std::string told;
    char c;
    while (std::count(told.begin(), told.end(), '\n') < 2 && ::read(from_child_, &c, 1) == 1)
      told.push_back(c);
    const auto lf = told.find('\n');
    if (lf == std::string::npos || !told.ends_with('\n')) return;
    url_ = told.substr(0, lf);
    listing_ = told.substr(lf + 1, told.size() - lf - 2);
  }
  ~LimitedServer() {
    if (control_ >= 0) ::close(control_);
    if (from_child_ >= 0) ::close(from_child_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  const std::string& url() const { return url_; }
  const std::string& listing() const { return listing_; }
  // How many of want files (at most 255) the server's process can open now; -1 when it does
  // not answer.
  int files_it_can_open(unsigned char want) {
    unsigned char n;
    if (::write(control_, &want, 1) != 1 || ::read(from_child_, &n, 1) != 1) return -1;
    return n;
  }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  int from_child_ = -1;
  std::string url_, listing_;
};

// Connections from other machines that send a header byte now and then, beyond the limit per
// machine, the connection cap and the limit of open files, do not keep the phone out: its
// listing request is answered within a second, and a download that was under way goes on to
// its end.
TEST(PhoneConnectionCap, TricklersDoNotLockThePhoneOut) {
  test::TempDir tmp;
  const std::string data = pseudo_random(32 * 1024 * 1024);
  write_file(tmp / "big.bin", data);
  struct Case {
    rlim_t files;
    int tricklers;
  };
  // Many more than the cap with room for them all; and fewer files than the cap.
  for (const Case c : {Case{256, 300}, Case{40, 100}}) {
    LimitedServer child(tmp.path(), c.files);
    ASSERT_FALSE(child.url().empty());
    const unsigned port = test::url_port(child.url());
    const std::string token = child.url().substr(child.url().size() - 33, 32);
    auto send_request = [&](std::string_view rest) {
      const int fd = test::connect_local(port);
      EXPECT_GE(fd, 0);
      const std::string r = "GET /" + token + "/" + std::string(rest) + " HTTP/1.1\r\n\r\n";
      EXPECT_EQ(::send(fd, r.data(), r.size(), MSG_NOSIGNAL), static_cast<ssize_t>(r.size()));
      return fd;
    };

    // The phone's download has begun: its head has come back, the rest waits to be read.
    const int download = send_request("f/big.bin");
    std::string body;
    char ch;
    while (!body.ends_with("\r\n\r\n") && ::recv(download, &ch, 1, 0) == 1) body.push_back(ch);
    ASSERT_TRUE(body.starts_with("HTTP/1.1 200 OK")) << body;

    std::vector<int> tricklers;
    for (int i = 0; i < c.tricklers; ++i) {
      // Spread over 25 machines other than the phone's.
      const std::string from = "127.0.2." + std::to_string(i % 25 + 1);
      const int fd = test::connect_from(from.c_str(), port);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::send(fd, "G", 1, MSG_NOSIGNAL), 1);
      tricklers.push_back(fd);
    }
    const int fd = send_request("list");
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string answer = test::read_to_end(fd);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << c.files;
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(child.listing().size()) + "\r\nConnection: close\r\n\r\n" +
                          child.listing())
        << c.files;
    ::close(fd);
    for (int t : tricklers) {
      // Still trickling after the phone's answer.
      (void)::send(t, "E", 1, MSG_NOSIGNAL);
      ::close(t);
    }
    body = test::read_to_end(download);
    ::close(download);
    EXPECT_EQ(body.size(), data.size()) << c.files;
    EXPECT_TRUE(body == data) << c.files;
  }
}

// An address that has shown the token opens 300 connections and sends nothing on them (its
// browser, another program on it, or machines behind one shared address), in a process limited
// to 256 open files as a desktop app often is. Its next file request and a second phone's
// listing are still answered, the process can still open files of its own, and the download
// that was under way from that address goes on to its end.
TEST(PhoneConnectionCap, TrustedIdleConnectionsLeaveRoomForPhonesAndTheLauncher) {
  test::TempDir tmp;
  const std::string data = pseudo_random(16 * 1024 * 1024);
  write_file(tmp / "big.bin", data);
  LimitedServer child(tmp.path(), 256);
  ASSERT_FALSE(child.url().empty());
  const unsigned port = test::url_port(child.url());
  const std::string token = child.url().substr(child.url().size() - 33, 32);
  // A request from source; the answer, or what came before the test's own generous limit.
  auto ask = [&](const char* source, std::string_view rest) {
    const int fd = test::connect_from(source, port);
    if (fd < 0) return std::string("not connected");
    timeval guard{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    const std::string r = "GET /" + token + "/" + std::string(rest) + " HTTP/1.1\r\n\r\n";
    std::string answer = "not sent";
    if (::send(fd, r.data(), r.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(r.size()))
      answer = test::read_to_end(fd);
    ::close(fd);
    return answer;
  };
  const std::string listing =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(child.listing().size()) + "\r\nConnection: close\r\n\r\n" + child.listing();
  ASSERT_EQ(ask("127.0.0.1", "list"), listing);
  // A download from it has begun: its head has come back, the body waits to be read.
  const int download = test::connect_from("127.0.0.1", port);
  ASSERT_GE(download, 0);
  const std::string r = "GET /" + token + "/f/big.bin HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(download, r.data(), r.size(), MSG_NOSIGNAL), static_cast<ssize_t>(r.size()));
  std::string head;
  char ch;
  while (!head.ends_with("\r\n\r\n") && ::recv(download, &ch, 1, 0) == 1) head.push_back(ch);
  ASSERT_TRUE(head.starts_with("HTTP/1.1 200 OK")) << head;

  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    const int fd = test::connect_from("127.0.0.1", port);
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  EXPECT_TRUE(ask("127.0.0.1", "f/big.bin") ==
              "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                  std::to_string(data.size()) +
                  "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n" + data);
  EXPECT_EQ(ask("127.0.0.4", "list"), listing);
  EXPECT_EQ(child.files_it_can_open(32), 32);
  const std::string body = test::read_to_end(download);
  ::close(download);
  EXPECT_EQ(body.size(), data.size());
  EXPECT_TRUE(body == data);
  for (int fd : idle) ::close(fd);
}

// Connections admitted to a server's record over socket pairs, for the admission tables.
class Admissions {
 public:
  ~Admissions() {
    for (int fd : ends_) ::close(fd);
  }
  phone::Shared shared;
  std::vector<std::shared_ptr<phone::Connection>> conns;

  // Admits a connection from machine; with token, its request is token-valid.
  void admit(char machine, bool token) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ends_.insert(ends_.end(), {pair[0], pair[1]});
    auto conn = shared.admit(pair[0], std::string(1, machine));
    ASSERT_TRUE(conn);
    conns.push_back(conn);
    if (token) {
      EXPECT_TRUE(shared.trust(*conn));
    }
  }
  // The dropped ones close.
  void release_dropped() {
    for (const auto& c : conns)
      if (c->state.load() == phone::Connection::dropped) shared.release(*c);
  }
  // The state of each connection: r reading, g guarded, d dropped, and a answering when asked.
  std::string states(bool answering = false) const {
    std::string out;
    for (const auto& c : conns)
      out += answering && c->answering.load() ? 'a' : "rgd"[c->state.load()];
    return out;
  }

 private:
  std::vector<int> ends_;
};

// The bounds of trusted addresses, step by step on the server's own record: at most two
// connections per trusted address, two per address without the token, three without the token
// in all, and a budget of five connections (twelve descriptors). After each step the states of
// all connections admitted so far: r reading, g guarded and idle, a answering a token-valid
// request, d dropped.
TEST(PhoneAdmission, TrustedAddressesMakeRoomOnlyFromTheirOwnIdleOnes) {
  Admissions a;
  a.shared.options.max_connections = 3;
  a.shared.options.max_per_address = 2;
  a.shared.options.max_per_trusted = 2;
  a.shared.options.max_files = 12;
  struct Step {
    // A machine's letter: admit a connection from it; in upper case, and its request is
    // token-valid (trust). X: the dropped ones close.
    char what;
    const char* want;
    bool room_coming;  // the server holds its budget and some of it is closing
  };
  const Step steps[] = {
      {'P', "a", false},
      {'p', "ag", false},
      {'p', "adg", false},   // p's oldest idle one goes, never the one answering
      {'P', "adda", false},  // the newcomer counts as idle until its request is token-valid
      {'p', "addad", true},  // all of p's others are answering: the newcomer goes
      {'X', "addad", false},
      {'a', "addadr", false},
      {'b', "addadrr", false},
      {'Q', "addadrra", false},    // five: the budget
      {'q', "addaddrag", true},    // beyond it, one without the token goes
      {'q', "addaddradg", true},   // q's own oldest idle one
      {'c', "addadddadgr", true},  // b and c hold one each: b's is older
      {'S', "addadddadgda", true},
      {'z', "addadddadgdad", true},   // all five are trusted: the newcomer without the token goes
      {'s', "addadddadgdadd", true},  // nor is q's idle one closed for s: s's own newcomer goes
      {'X', "addadddadgdadd", false},
  };
  for (const Step& step : steps) {
    if (step.what == 'X') {
      a.release_dropped();
    } else {
      const auto machine = static_cast<unsigned char>(step.what);
      a.admit(static_cast<char>(std::tolower(machine)), std::isupper(machine));
    }
    EXPECT_EQ(a.states(true), step.want) << step.what;
    EXPECT_EQ(a.shared.room_coming(), step.room_coming) << step.what << " " << step.want;
  }
}

// Which connection makes room, step by step, on the server's own record: at most three
// connections without the token per machine and six in all. After each step the states of all
// connections admitted so far: r reading, g guarded, d dropped.
TEST(PhoneAdmission, TheMachineWithTheMostMakesRoomAndTrustedOnesNever) {
  Admissions a;
  a.shared.options.max_connections = 6;
  a.shared.options.max_per_address = 3;
  struct Step {
    // A machine's letter: admit a connection from it. T: admit one from p and trust it.
    // R, N: ask for room, which is (R) or is not (N) made. X: the dropped ones close.
    char what;
    const char* want;
  };
  const Step steps[] = {
      {'a', "r"},           {'a', "rr"},          {'a', "rrr"},
      {'a', "drrr"},                                                 // a's fourth: a's oldest goes
      {'b', "drrrr"},       {'b', "drrrrr"},      {'p', "drrrrrr"},  // six without the token
      {'c', "ddrrrrrr"},                                             // at the cap: a holds the most
      {'p', "dddrrrrrr"},    // a and b hold two each: a's oldest is older
      {'T', "dddrdrgrgg"},   // b and p hold two each: b's goes; then all of p's are guarded
      {'p', "dddrdrgrggg"},  // a trusted machine's connections are guarded and do not count
      {'R', "dddrdrgrggg"},  // room is coming: the dropped ones have not closed yet
      {'X', "dddrdrgrggg"}, {'R', "dddddrgrggg"},  // a, b and c hold one each: a's is the oldest
      {'X', "dddddrgrggg"}, {'R', "ddddddgrggg"}, {'R', "ddddddgrggg"},  // still closing
      {'X', "ddddddgrggg"}, {'R', "ddddddgdggg"}, {'X', "ddddddgdggg"},
      {'N', "ddddddgdggg"},  // only trusted ones are left
  };
  for (const Step& step : steps) {
    if (step.what == 'R' || step.what == 'N') {
      EXPECT_EQ(a.shared.make_room(), step.what == 'R') << step.want;
    } else if (step.what == 'X') {
      a.release_dropped();
    } else {
      a.admit(step.what == 'T' ? 'p' : step.what, step.what == 'T');
    }
    EXPECT_EQ(a.states(), step.want) << step.what;
  }
  // A dropped connection does not make its machine trusted.
  EXPECT_FALSE(a.shared.trust(*a.conns[0]));
}

// Another machine on the network that keeps opening connections and sends nothing on them:
// each thread holds its last `hold` connections and closes the oldest beyond that. Bounded in
// connections per thread and in time; stopped and joined when it goes out of scope.
class Flood {
 public:
  Flood(unsigned port, std::vector<std::string> sources, int threads, std::size_t hold) {
    for (int i = 0; i < threads; ++i) {
      const std::string source = sources[static_cast<std::size_t>(i) % sources.size()];
      threads_.emplace_back([this, port, source, hold] { run(port, source, hold); });
    }
  }
  ~Flood() { stop(); }
  void stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  long opened() const { return opened_.load(); }
  long finished() const { return finished_.load(); }

 private:
  static constexpr long PER_THREAD = 20000;
  static constexpr auto TIME_LIMIT = 60s;

  void run(unsigned port, const std::string& source, std::size_t hold) {
    const auto end = std::chrono::steady_clock::now() + TIME_LIMIT;
    std::deque<int> held;
    // Closed with a reset, so that no local port is kept in TIME_WAIT.
    auto drop = [](int fd) {
      linger now{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
      ::close(fd);
    };
    for (long n = 0; n < PER_THREAD && !stop_ && std::chrono::steady_clock::now() < end; ++n) {
      const int fd = test::connect_from(source.c_str(), port);
      if (fd < 0) continue;
      opened_.fetch_add(1);
      held.push_back(fd);
      if (held.size() > hold) {
        drop(held.front());
        held.pop_front();
      }
    }
    for (int fd : held) drop(fd);
    finished_.fetch_add(1);
  }

  std::atomic<bool> stop_{false};
  std::atomic<long> opened_{0};
  std::atomic<long> finished_{0};
  std::vector<std::thread> threads_;
};

// A phone on a poor wireless link: it connects from its own address and takes 300 ms before it
// sends its request head. Returns everything the server sent back.
std::string slow_phone_request(unsigned port, const std::string& request) {
  const int fd = test::connect_from("127.0.0.3", port);
  if (fd < 0) return "not connected";
  timeval guard{10, 0};  // the test's own limit, far beyond what an answer takes
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  std::this_thread::sleep_for(300ms);
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return "not sent";
  }
  std::string answer = test::read_to_end(fd);
  ::close(fd);
  return answer;
}

// Other machines that flood the server with connections that send nothing do not drop the
// phone's requests: not its first one, before its address has shown the token, nor the later
// ones. One flooding machine with eight threads; and sixteen machines at once, which together
// hold more connections than the server keeps for addresses without the token.
TEST(PhoneSharedNetwork, FloodFromOtherMachinesDropsNothingOfThePhone) {
  test::TempDir tmp;
  std::vector<std::pair<std::string, std::string>> files;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    files.emplace_back("f" + std::to_string(i) + ".bin", pseudo_random(1000 + 200000 * i));
    write_file(tmp / files.back().first, files.back().second);
    total += files.back().second.size();
  }
  struct Case {
    int machines;
    int threads;
  };
  for (const Case c : {Case{1, 8}, Case{16, 16}}) {
    // Listening on all addresses: the flood and the phone reach it from addresses of their own.
    auto server = phone::PhoneServer::start_on(tmp.path(), "127.0.0.1");
    ASSERT_TRUE(server) << server.error().full();
    const unsigned port = test::url_port(server->url());
    const std::string& token = server->shared()->token;
    auto request = [&](const std::string& rest) {
      return "GET /" + token + "/" + rest + " HTTP/1.1\r\nHost: x\r\n\r\n";
    };

    std::vector<std::string> sources;
    for (int m = 0; m < c.machines; ++m) sources.push_back("127.0.1." + std::to_string(m + 2));
    if (c.machines == 1) sources = {"127.0.0.2"};
    const std::size_t hold = 20;
    Flood flood(port, sources, c.threads, hold);
    // The flood holds all its connections before the phone starts.
    ASSERT_TRUE(eventually([&] { return flood.opened() >= 2 * c.threads * long(hold); }))
        << flood.opened();
    const long before = flood.opened();

    int dropped = 0;
    const std::string list = slow_phone_request(port, request("list"));
    if (list != "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(server->shared()->listing.size()) +
                    "\r\nConnection: close\r\n\r\n" + server->shared()->listing)
      ++dropped;
    for (const auto& [name, body] : files) {
      const std::string answer = slow_phone_request(port, request("f/" + name));
      if (answer !=
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
          "Content-Length: " +
              std::to_string(body.size()) +
              "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n" + body)
        ++dropped;
    }
    // The flood went on for the whole of the phone's session.
    EXPECT_EQ(flood.finished(), 0) << c.machines;
    EXPECT_GT(flood.opened(), before + c.threads * long(hold)) << c.machines;
    flood.stop();
    EXPECT_EQ(dropped, 0) << c.machines << " flooding machine(s), of " << files.size() + 1;
    EXPECT_EQ(server->progress().sent, total) << c.machines;
  }
}

TEST_F(PhoneServerTest, DestroyingClosesThePort) {
  start(10);
  ASSERT_FALSE(test::port_refuses(port));
  auto shared = server->shared();
  const auto t0 = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_TRUE(shared->stop.load());
  ASSERT_TRUE(eventually([&] { return test::port_refuses(port); }));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST_F(PhoneServerTest, IdleRuleFromStartWhileNobodyCalls) {
  start(10);
  clock->seconds += 1800;
  let_loop_run();
  EXPECT_TRUE(server->progress().running);
  EXPECT_EQ(server->progress().idle, std::nullopt);
  clock->seconds += 1;
  ASSERT_TRUE(eventually([&] { return !server->progress().running; }));
  EXPECT_EQ(server->progress().idle, std::nullopt);
  ASSERT_TRUE(eventually([&] { return test::port_refuses(port); }));
}

TEST_F(PhoneServerTest, IdleRuleCountsFromTheLastActivity) {
  start(10);
  clock->seconds += 1000;
  // A wrong token is no activity.
  EXPECT_EQ(raw_request(port, "GET /" + std::string(32, '0') + "/list HTTP/1.1\r\n\r\n").size(),
            64u);
  EXPECT_EQ(server->shared()->last_seen.load(), 0u);
  EXPECT_EQ(server->progress().idle, std::nullopt);
  EXPECT_EQ(raw_request(port, request("nothing")).substr(0, 22), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(server->shared()->last_seen.load(), 1000u);
  EXPECT_EQ(server->progress().idle, 0u);
  clock->seconds += 1500;
  EXPECT_EQ(server->progress().idle, 1500u);
  EXPECT_NE(raw_request(port, request("f/big.bin")).find("\r\n\r\n" + data), std::string::npos);
  EXPECT_EQ(server->progress().idle, 0u);
  clock->seconds += 1800;
  let_loop_run();
  EXPECT_TRUE(server->progress().running);
  EXPECT_EQ(server->progress().idle, 1800u);
  clock->seconds += 1;
  ASSERT_TRUE(eventually([&] { return !server->progress().running; }));
  EXPECT_EQ(server->progress().idle, 1801u);
}

}  // namespace
}  // namespace varnok
