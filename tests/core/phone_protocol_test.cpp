/*
 * Sends hand-written HTTP requests to a running PhoneServer and compares its answers byte for
 * byte, header order included. The fixture fills a folder, starts a server on it and keeps the
 * port and the token that get puts into each path; raw_request is used where the request itself is
 * malformed. The server lists its files at the start, so tests that change the folder afterwards
 * check what happens when the list and the disk disagree. Some tests also read or preset the flags
 * and counters in shared(), which the server updates while it answers.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "phone/internal.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace varnok {
namespace {

using test::raw_request;
using test::write_file;

// A wrong token, a wrong method and an unknown path all get these same bytes, so the answer does
// not tell which it was.
const std::string NOT_FOUND =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Repeats every 23 bytes, so a slice that starts one byte off does not match: offset 400 is 9 past
// a multiple of 23 and must begin with j.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// The head of a whole-file answer, for an empty file too. Content-Length is the size at the time
// of the answer, which may differ from the listed one.
std::string whole_head(std::size_t size) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
         std::to_string(size) + "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n";
}

class PhoneProtocol : public ::testing::Test {
 protected:
  // Default options. A test that needs others resets the server and calls start again, which also
  // renews port and token.
  void SetUp() override { start({}); }

  void start(phone::Options options) {
    root = tmp / "client";
    std::filesystem::create_directories(root / "sub");
    write_file(root / "a.bin", body);
    write_file(root / "empty.bin", "");
    write_file(root / "my file.txt", "space");
    write_file(root / "ğ.txt", "g-breve");
    write_file(root / "sub" / "x.txt", "nested");
    // Beside the served folder, not in it: the target for attempts to get out.
    write_file(tmp / "secret", "outside");
    auto s = phone::PhoneServer::start_on(root, "127.0.0.1", std::move(options));
    ASSERT_TRUE(s) << s.error().full();
    server.emplace(std::move(*s));
    port = test::url_port(server->url());
    token = server->shared()->token;
  }

  std::string get(std::string_view rest, std::string_view headers = "") {
    return raw_request(port, "GET /" + token + "/" + std::string(rest) +
                                 " HTTP/1.1\r\nHost: x\r\n" + std::string(headers) + "\r\n");
  }

  // Declared before the server, so it is destroyed after it and the folder outlives the server
  // that reads it.
  test::TempDir tmp;
  std::filesystem::path root;
  std::string body = pattern(1000);
  std::optional<phone::PhoneServer> server;
  unsigned port = 0;
  std::string token;
};

// The total is 1000 + 0 + 5 + 6 + 7 = 1018. Paths are sorted by their bytes, which puts ğ (0xC4
// 0x9F) after every ASCII name.
TEST_F(PhoneProtocol, ListingDoneAndExactAnswers) {
  const std::string listing = R"({"version":1,"total":1018,"files":[{"path":"a.bin","size":1000},)"
                              R"({"path":"empty.bin","size":0},{"path":"my file.txt","size":5},)"
                              R"({"path":"sub/x.txt","size":6},{"path":"ğ.txt","size":7}]})";
  // Preset to values that a fresh server does not have, to show that asking for the list resets
  // both.
  server->shared()->done = true;
  server->shared()->sent = 99;
  EXPECT_EQ(get("list"), "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(listing.size()) + "\r\nConnection: close\r\n\r\n" +
                             listing);
  auto p = server->progress();
  EXPECT_EQ(p.sent, 0u);
  EXPECT_FALSE(p.done);
  EXPECT_EQ(p.total, 1018u);
  EXPECT_EQ(server->files(), 5u);

  const std::string done = get("done");
  EXPECT_EQ(done, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(done.size(), 57u);
  EXPECT_TRUE(server->progress().done);
  EXPECT_EQ(NOT_FOUND.size(), 64u);
}

// Activity needs the right method and token followed by a slash; the path after it may be wrong. A
// query string is not cut off, so list?x=1 is simply an unknown path.
TEST_F(PhoneProtocol, RefusalsAreNotFoundAndOnlyTokenValidOnesCount) {
  const std::string other = std::string(32, '0');
  struct Case {
    std::string request;
    bool activity;
  };
  const Case cases[] = {
      {"GET /" + other + "/list HTTP/1.1\r\n\r\n", false},
      {"POST /" + token + "/list HTTP/1.1\r\n\r\n", false},
      {"get /" + token + "/list HTTP/1.1\r\n\r\n", false},
      {"GET\r\n\r\n", false},
      {"\r\n", false},
      {"", false},
      {"GET /" + token + " HTTP/1.1\r\n\r\n", false},
      {"GET /" + token + "/list?x=1 HTTP/1.1\r\n\r\n", true},
      {"GET /" + token + "/ HTTP/1.1\r\n\r\n", true},
      {"GET /" + token + "/list/ HTTP/1.1\r\n\r\n", true},
      {"GET /" + token + "/f HTTP/1.1\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    // The flag stays set once raised, so it is lowered before each case.
    server->shared()->contacted = false;
    EXPECT_EQ(raw_request(port, c.request), NOT_FOUND) << c.request;
    EXPECT_EQ(server->shared()->contacted.load(), c.activity) << c.request;
    EXPECT_EQ(server->progress().idle.has_value(), c.activity) << c.request;
  }
}

// Only the open form bytes=N- is honoured; closed, suffix and malformed ranges give the whole
// file. The header name ignores case but the unit does not. Of several Range lines the last one
// counts, even a malformed one, which cancels a good one before it.
TEST_F(PhoneProtocol, RangeTable) {
  struct Case {
    std::string file, headers, answer;
  };
  // From 400 to the end is 1000 - 400 = 600 bytes; the range names the last byte, 999, not the
  // size.
  const std::string partial =
      "HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\n"
      "Content-Length: 600\r\nContent-Range: bytes 400-999/1000\r\nAccept-Ranges: bytes\r\n"
      "Connection: close\r\n\r\n" +
      body.substr(400);
  // A range from 0 is still answered as partial, although its body is the whole file.
  const std::string from0 =
      "HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\n"
      "Content-Length: 1000\r\nContent-Range: bytes 0-999/1000\r\nAccept-Ranges: bytes\r\n"
      "Connection: close\r\n\r\n" +
      body;
  // A start equal to the size is already out of range. So is 18446744073709551615, the largest
  // 64-bit value; one more does not fit, so that header is ignored and the whole file is sent.
  const std::string unsatisfiable =
      "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1000\r\n"
      "Content-Length: 0\r\nConnection: close\r\n\r\n";
  const std::string whole = whole_head(1000) + body;
  const Case cases[] = {
      {"a.bin", "", whole},
      {"a.bin", "Range: bytes=400-\r\n", partial},
      {"a.bin", "range:   bytes=400-  \r\n", partial},
      {"a.bin", "RANGE:bytes=400-\r\n", partial},
      {"a.bin", "Range: bytes=1000-\r\n", unsatisfiable},
      {"a.bin", "Range: bytes=18446744073709551615-\r\n", unsatisfiable},
      {"a.bin", "Range: bytes=18446744073709551616-\r\n", whole},
      {"a.bin", "Range: bytes=0-\r\n", from0},
      {"a.bin", "Range: bytes=0-99\r\n", whole},
      {"a.bin", "Range: bytes=-100\r\n", whole},
      {"a.bin", "Range: Bytes=5-\r\n", whole},
      {"a.bin", "Range: bytes=-\r\n", whole},
      {"a.bin", "Range: bytes=400-\r\nRange: bytes=x-\r\n", whole},
      {"a.bin", "Range: bytes=5-\r\nX: y\r\nRange: bytes=400-\r\n", partial},
      {"empty.bin", "Range: bytes=0-\r\n", whole_head(0)},
      {"empty.bin", "Range: bytes=7-\r\n", whole_head(0)},
  };
  std::uint64_t bodies = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(get("f/" + c.file, c.headers), c.answer) << c.file << " " << c.headers;
    // Counts what follows the blank line; the test data has no line breaks that could be taken for
    // it.
    bodies += c.answer.size() - (c.answer.find("\r\n\r\n") + 4);
  }
  EXPECT_EQ(server->progress().sent, bodies);
  // Four partial answers and eight full-length ones; the refused ranges and the empty file add
  // nothing. Heads are not counted and repeated bytes count again, so sent can exceed the total.
  EXPECT_EQ(bodies, 4u * 600 + 8u * 1000);
}

// The path is decoded first and looked up afterwards, so %2F works as a slash. A plus sign stays a
// plus, a cut-off or non-hex escape is refused, as are bytes that are not UTF-8, and the lookup
// respects case.
TEST_F(PhoneProtocol, PercentDecodingOfFilePaths) {
  struct Case {
    std::string rest, body;  // empty body: Not found
  };
  const Case cases[] = {
      {"f/my%20file.txt", "space"},
      {"f/sub%2fx.txt", "nested"},
      {"f/sub%2Fx.txt", "nested"},
      {"f/sub/x.txt", "nested"},
      {"f/%C4%9F.txt", "g-breve"},
      {"f/ğ.txt", "g-breve"},
      {"f/my+file.txt", ""},
      {"f/a.bin%4", ""},
      {"f/a.bin%", ""},
      {"f/%zza.bin", ""},
      {"f/%C4.txt", ""},
      {"f/%ff.txt", ""},
      {"f/A.BIN", ""},
  };
  for (const auto& c : cases) {
    const std::string want = c.body.empty() ? NOT_FOUND : whole_head(c.body.size()) + c.body;
    EXPECT_EQ(get(c.rest), want) << c.rest;
  }
}

// Decoding lets ".." through; it is the lookup in the file table that refuses it. The result must
// be valid UTF-8: in %C3%28 the first byte needs a continuation byte and gets a bracket.
TEST(PercentDecode, Cases) {
  EXPECT_EQ(phone::percent_decode("a%20b+c"), "a b+c");
  EXPECT_EQ(phone::percent_decode("%2e%2E"), "..");
  EXPECT_EQ(phone::percent_decode(""), "");
  EXPECT_EQ(phone::percent_decode("%4"), std::nullopt);
  EXPECT_EQ(phone::percent_decode("%g0"), std::nullopt);
  EXPECT_EQ(phone::percent_decode("%C3%28"), std::nullopt);
  EXPECT_EQ(phone::percent_decode("\xff"), std::nullopt);
}

// Paths must equal a listed one exactly and are not tidied up first, so even ./a.bin and
// sub//x.txt, which would lead to listed files, are refused.
TEST_F(PhoneProtocol, NothingOutsideTheFileTable) {
  const std::string abs = (root / "a.bin").string();
  for (const std::string& rest : std::vector<std::string>{
           "f/../secret", "f/%2e%2e/secret", "f/%2E%2E%2Fsecret", "f//etc/passwd", "f/sub//x.txt",
           "f/./a.bin", "f/" + abs, "f/" + abs.substr(1), "f/sub", "f/", "f/.%2fa.bin"})
    EXPECT_EQ(get(rest), NOT_FOUND) << rest;
}

// A listed file or folder swapped for a link after the start, or for something that is not a
// regular file, is not served; the target's bytes never leave.
TEST_F(PhoneProtocol, LinksAndOtherFilesSwappedInAfterTheStartAreNotServed) {
  const std::filesystem::path outside = tmp / "outside";
  std::filesystem::create_directories(outside);
  // The same name as the listed sub/x.txt, so that the linked folder below does lead to a file.
  write_file(outside / "x.txt", "outside folder");

  std::filesystem::remove(root / "a.bin");
  std::filesystem::create_symlink(tmp / "secret", root / "a.bin");
  EXPECT_EQ(get("f/a.bin"), NOT_FOUND);

  // Here the link is a folder on the way, not the last part of the path; checking only the file
  // itself would miss it.
  std::filesystem::remove_all(root / "sub");
  std::filesystem::create_symlink(outside, root / "sub");
  EXPECT_EQ(get("f/sub/x.txt"), NOT_FOUND);

  // Nor a pipe, which is not even opened for long.
  std::filesystem::remove(root / "empty.bin");
  // Nobody writes to this pipe, so an ordinary blocking open would hang the request instead of
  // answering it.
  ASSERT_EQ(::mkfifo((root / "empty.bin").c_str(), 0600), 0);
  EXPECT_EQ(get("f/empty.bin"), NOT_FOUND);

  EXPECT_EQ(server->progress().sent, 0u);

  // The listed file itself, rewritten in place, is still served at its new size.
  write_file(root / "ğ.txt", "rewritten in place");
  // 18 bytes now, against 7 in the list.
  EXPECT_EQ(get("f/ğ.txt"), whole_head(18) + "rewritten in place");

  // A hard link is a regular file like any other (the game folder's base files are linked).
  std::filesystem::remove(root / "my file.txt");
  std::filesystem::create_hard_link(tmp / "secret", root / "my file.txt");
  EXPECT_EQ(get("f/my%20file.txt"), whole_head(7) + "outside");
}

// An update rebuilds a file while the server runs the usual way: written aside, then renamed
// over the listed one. The listed path serves the new file, at its size now, whole and in part.
TEST_F(PhoneProtocol, AFileRenamedOverAListedOneIsServedWithItsNewBytes) {
  // Starting 7 bytes into the pattern makes every byte differ from the old file at the same
  // offset, so a mix of old and new content would show.
  const std::string rebuilt = pattern(1500).substr(7);  // 1493 bytes, longer than the listed 1000
  write_file(root / "a.bin.part", rebuilt);
  std::filesystem::rename(root / "a.bin.part", root / "a.bin");
  write_file(root / "sub" / "x.txt.part", "ok");
  // This one shrinks, from 6 bytes to 2, so the listed size would promise too much.
  std::filesystem::rename(root / "sub" / "x.txt.part", root / "sub" / "x.txt");

  struct Case {
    std::string rest, headers, answer;
  };
  const Case cases[] = {
      {"f/a.bin", "", whole_head(1493) + rebuilt},
      // Beyond the listed size, within the new one.
      {"f/a.bin", "Range: bytes=1200-\r\n",
       "HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\n"
       "Content-Length: 293\r\nContent-Range: bytes 1200-1492/1493\r\nAccept-Ranges: bytes\r\n"
       "Connection: close\r\n\r\n" +
           rebuilt.substr(1200)},
      {"f/a.bin", "Range: bytes=1493-\r\n",
       "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1493\r\n"
       "Content-Length: 0\r\nConnection: close\r\n\r\n"},
      {"f/sub/x.txt", "", whole_head(2) + "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.rest, c.headers), c.answer) << c.rest << c.headers;
  // The whole file, the 1493 - 1200 = 293 bytes of the range, and the 2 of x.txt; the refused
  // range adds none.
  EXPECT_EQ(server->progress().sent, 1493u + 293 + 2);
}

TEST_F(PhoneProtocol, HeadBeyondSixteenKibIsNotRead) {
  const std::string line = "GET /" + token + "/f/a.bin HTTP/1.1\r\n";
  const std::string range = "Range: bytes=400-\r\n";
  // A header line that brings the head so far to exactly `upto` bytes.
  auto pad = [](std::size_t so_far, std::size_t upto) {
    // The 9 is "X-Pad: " and the line end. From 100 to 200 bytes it takes 91 p's. upto must be at
    // least 9 more than so_far, or the unsigned subtraction wraps.
    return "X-Pad: " + std::string(upto - so_far - 9, 'p') + "\r\n";
  };
  const std::size_t limit = phone::HEAD_LIMIT;
  // Exactly 16 KiB with its blank line: read whole, the Range line inside counts.
  EXPECT_EQ(raw_request(port, line + range + pad(line.size() + range.size(), limit - 2) + "\r\n")
                .substr(0, 28),
            "HTTP/1.1 206 Partial Content");
  // The Range line lies past the limit: never read, so the whole file comes back.
  EXPECT_EQ(raw_request(port, line + pad(line.size(), limit - 2) + range + "\r\n"),
            whole_head(1000) + body);
  // Here the limit falls inside the padding line, so the head is cut in the middle of a header.
  EXPECT_EQ(raw_request(port, line + pad(line.size(), limit + 4000) + range + "\r\n"),
            whole_head(1000) + body);
}

// Unlike a refusal, this gets no bytes back at all. The token and path are valid, so the checks
// below show that the request was dropped before it could count as contact or set done.
TEST_F(PhoneProtocol, BadBytesInTheHeadCloseWithoutAnswer) {
  EXPECT_EQ(raw_request(port, "GET /" + token + "/done HTTP/1.1\xff\r\n\r\n"), "");
  EXPECT_EQ(raw_request(port, "GET /" + token + "/done HTTP/1.1\r\nX: \xc3\r\n\r\n"), "");
  EXPECT_FALSE(server->progress().done);
  EXPECT_FALSE(server->shared()->contacted.load());
}

TEST_F(PhoneProtocol, SilentClientIsCutAfterTheReadTimeout) {
  // The server from SetUp has the default time-out, so it is replaced by one with 200 ms.
  server.reset();
  phone::Options o;
  o.read_timeout = std::chrono::milliseconds(200);
  start(o);
  const int fd = test::connect_local(port);
  ASSERT_GE(fd, 0);
  timeval guard{5, 0};  // the test's own limit, far beyond the server's
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  const std::string head = "GET /" + token + "/done HTTP/1.1\r\nHost: x\r\n";  // no blank line
  // Without MSG_NOSIGNAL, sending to a connection the server had already closed would end the test
  // process with SIGPIPE.
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  const auto t0 = std::chrono::steady_clock::now();
  char c;
  // 0 means that the server closed the connection in order; if the test's own limit ran out, this
  // would be -1.
  const ssize_t n = ::recv(fd, &c, 1, 0);
  const auto waited = std::chrono::steady_clock::now() - t0;
  ::close(fd);
  EXPECT_EQ(n, 0) << "the server closes without an answer";
  // Below the 5 second guard and well above the 200 ms time-out, to leave room for a slow machine.
  EXPECT_LT(waited, std::chrono::seconds(4));
  EXPECT_FALSE(server->progress().done);
}

}  // namespace
}  // namespace varnok
