// One connection of the phone transfer server: one request, one answer, then close.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>

#include "phone/internal.hpp"
#include "varnok/base/files.hpp"
#include "varnok/base/platform.hpp"
#include "varnok/base/text.hpp"

namespace varnok::phone {

namespace {

constexpr std::string_view NOT_FOUND =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view DONE_OK =
    "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Socket waits are cut into slices of this length, so that the server's own clock decides the
// time-outs (tests move it) and a wait never outlasts them by more than a slice.
constexpr std::chrono::milliseconds WAIT_SLICE{100};

// Writes to the phone under the progress rule: within every write time-out, counted from the
// first write or from when it last did so, the phone must take MIN_PROGRESS bytes, or it is
// dropped. A phone on a slow network keeps going; one that reads a trickle or nothing does not.
class Writer {
 public:
  Writer(int fd, Shared& shared) : fd_(fd), shared_(shared), since_(shared.options.clock()) {}

  Result<void> write(std::string_view s) {
    auto done = push(s.size(), [&](std::size_t left) {
      return platform::send_some(fd_, s.data() + (s.size() - left), left);
    });
    if (!done) return std::unexpected(done.error());
    return {};
  }

  // Sends up to len bytes of file from offset; fewer when the file ends first.
  Result<std::size_t> send_file(int file, std::uint64_t offset, std::size_t len) {
    return push(len, [&](std::size_t left) { return send_file_some(fd_, file, offset, left); });
  }

 private:
  // Sends len bytes through send_part, which sends some of what is left as send does, or
  // gives 0 when there is nothing more to send; returns how many were sent.
  template <class SendPart>
  Result<std::size_t> push(std::size_t len, SendPart send_part) {
    std::size_t done = 0;
    while (done < len) {
      const ssize_t n = send_part(len - done);
      if (n < 0) {
        if (auto w = waited(); !w) return std::unexpected(w.error());
        continue;
      }
      if (n == 0) break;
      took(static_cast<std::size_t>(n));
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  void took(std::size_t n) {
    taken_ += n;
    if (taken_ >= MIN_PROGRESS) {
      taken_ = 0;
      since_ = shared_.options.clock();
    }
  }

  // After a failed send: a slice without room (or a signal) is waited out unless the phone has
  // now taken too little for too long; any other error ends the connection.
  Result<void> waited() {
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return fail(sys_error(errno));
    if (shared_.options.clock() - since_ >= shared_.options.write_timeout)
      return fail("the phone took too little in the write time-out");
    shared_.write_waits.fetch_add(1);
    return {};
  }

  int fd_;
  Shared& shared_;
  std::chrono::steady_clock::time_point since_;
  std::uint64_t taken_ = 0;
};

Result<void> set_timeout(int fd, int option, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return fail(sys_error(errno));
  return {};
}

// Buffered line reader that lets at most HEAD_LIMIT bytes of the connection through, and only
// until the head's deadline on the server's clock.
class HeadReader {
 public:
  HeadReader(int fd, const Shared& shared, std::chrono::steady_clock::time_point deadline,
             const Connection* conn)
      : fd_(fd), shared_(shared), deadline_(deadline), conn_(conn) {}

  // The next line with its line feed; shorter at the end of the stream or of the budget,
  // empty when nothing is left.
  Result<std::string> line() {
    std::string out;
    for (;;) {
      if (pos_ == len_) {
        auto n = fill();
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return out;
      }
      const char* start = buf_ + pos_;
      const auto* lf = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
      const std::size_t take = lf ? static_cast<std::size_t>(lf - start) + 1 : len_ - pos_;
      out.append(start, take);
      pos_ += take;
      if (lf) return out;
    }
  }

 private:
  Result<std::size_t> fill() {
    pos_ = len_ = 0;
    if (budget_ == 0) return 0;
    for (;;) {
      if (shared_.options.clock() >= deadline_) return fail("the request head came too slowly");
      const ssize_t n = ::recv(fd_, buf_, std::min(sizeof buf_, budget_), 0);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;  // a slice
        return fail(sys_error(errno));
      }
      // A connection closed to make room reads as ended: it is not a request.
      if (n == 0 && conn_ && conn_->state.load() == Connection::dropped)
        return fail("closed to make room");
      len_ = static_cast<std::size_t>(n);
      budget_ -= len_;
      return len_;
    }
  }

  int fd_;
  const Shared& shared_;
  std::chrono::steady_clock::time_point deadline_;
  const Connection* conn_;
  char buf_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::size_t budget_ = HEAD_LIMIT;
};

// "bytes=N-" with N decimal digits that fit 64 bits; anything else is no range.
std::optional<std::uint64_t> parse_range(std::string_view v) {
  if (!v.starts_with("bytes=") || !v.ends_with("-")) return std::nullopt;
  v = v.substr(6, v.size() - 7);
  if (v.empty()) return std::nullopt;
  for (char c : v)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return n;
}

// The next white-space-separated word of s from i on; empty when there is none.
std::string_view next_word(std::string_view s, std::size_t& i) {
  while (i < s.size()) {
    const std::size_t k = space_at(s.substr(i));
    if (k == 0) break;
    i += k;
  }
  const std::size_t start = i;
  while (i < s.size() && space_at(s.substr(i)) == 0) ++i;
  return s.substr(start, i - start);
}

// Opens the listed file at rel ("/"-joined) below the served folder without following a link
// anywhere on the way. Not opened (-1): a component is missing or a link, or the file found
// is not a regular file. st receives the open file's metadata.
Result<int> open_listed(const Shared& shared, std::string_view rel, struct stat& st) {
  int dir = shared.root;
  files::Fd held;  // the folder opened last, when it is not the root
  for (;;) {
    const auto slash = rel.find('/');
    const std::string name(rel.substr(0, slash));
    if (slash == std::string_view::npos) {
      // Non-blocking, so that a pipe put in the file's place cannot hold the open.
      const int file =
          ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (file < 0) return -1;
      files::Fd guard(file);
      if (::fstat(file, &st) != 0) return fail(sys_error(errno));
      if (!S_ISREG(st.st_mode)) return -1;
      // Reads from a regular file ignore the flag, but sendfile would pass it on to the socket.
      const int flags = ::fcntl(file, F_GETFL);
      if (flags < 0 || ::fcntl(file, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(sys_error(errno));
      return guard.release();
    }
    const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return -1;
    held = files::Fd(sub);
    dir = sub;
    rel.remove_prefix(slash + 1);
  }
}

Result<void> send_file(Writer& out, Shared& shared, std::string_view rel,
                       std::optional<std::uint64_t> range) {
  struct stat st {};
  auto opened = open_listed(shared, rel, st);
  if (!opened) return std::unexpected(opened.error());
  if (*opened < 0) return out.write(NOT_FOUND);
  files::Fd guard(*opened);
  const int file = guard.get();
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::string n = std::to_string(size);

  std::uint64_t start = 0;
  std::string head;
  if (range && size > 0 && *range >= size) {
    return out.write("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + n +
                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  } else if (range && size > 0) {
    start = *range;
    head =
        "HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\n"
        "Content-Length: " +
        std::to_string(size - start) + "\r\nContent-Range: bytes " + std::to_string(start) + "-" +
        std::to_string(size - 1) + "/" + n +
        "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n";
  } else {
    head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + n +
           "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n";
  }
  if (auto w = out.write(head); !w) return w;

  // The kernel copies the body (sendfile), a block at a time so that a stop is seen soon.
  std::uint64_t offset = start;
  std::uint64_t remaining = size - start;
  while (remaining > 0) {
    if (shared.stop.load()) return fail("the server stopped during the body");
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining, BLOCK_SIZE));
    auto got = out.send_file(file, offset, want);
    if (!got) return std::unexpected(got.error());
    if (*got > 0) {
      shared.sent.fetch_add(*got);
      shared.touch();
    }
    if (*got < want) return fail("the file became shorter during the body");
    offset += *got;
    remaining -= *got;
  }
  return {};
}

// After a whole answer: nothing more is sent (the end follows the bytes still queued), and the
// connection is closed once the phone has taken everything (its system has acknowledged every
// byte and the end) or has closed its end. Closing at once could lose the end of the answer:
// with bytes from the phone left unread (a head beyond the limit, a next request) the close
// resets the connection and drops what is still queued, and the system may also reset a closed
// socket that still has bytes to deliver. What the phone sends meanwhile is read and dropped.
// The wait goes on while the queued bytes go down, and ends after a write time-out without
// that, or at a stop.
void close_gently(int fd, Shared& shared) {
  if (::shutdown(fd, SHUT_WR) != 0) return;
  auto since = shared.options.clock();
  long queued = platform::unsent_bytes(fd);
  char drop[4096];
  while (queued != 0 && !shared.stop.load()) {
    const ssize_t n = ::recv(fd, drop, sizeof drop, 0);
    if (n == 0) return;  // the phone has closed its end
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return;
    if (const long now = platform::unsent_bytes(fd); now < queued) {
      queued = now;
      since = shared.options.clock();
    }
    if (shared.options.clock() - since >= shared.options.write_timeout) return;
  }
}

// Answers a request whose head has been read; an error when the answer could not be sent whole.
Result<void> answer(Writer& out, Shared& shared, Connection* conn, std::string_view request_line,
                    std::optional<std::uint64_t> range) {
  std::size_t pos = 0;
  const std::string_view method = next_word(request_line, pos);
  const std::string_view target = next_word(request_line, pos);
  if (method.empty() || target.empty() || method != "GET") return out.write(NOT_FOUND);

  const std::string prefix = "/" + shared.token + "/";
  if (!target.starts_with(prefix)) return out.write(NOT_FOUND);
  const std::string_view rest = target.substr(prefix.size());

  // The phone's request: from here on no other connection can close this one, nor any other
  // of its address.
  if (conn && !shared.trust(*conn)) return fail("closed to make room");
  shared.touch();

  if (rest == "list") {
    shared.done.store(false);
    shared.sent.store(0);
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(shared.listing.size()) + "\r\nConnection: close\r\n\r\n";
    reply += shared.listing;
    return out.write(reply);
  }
  if (rest == "done") {
    shared.done.store(true);
    return out.write(DONE_OK);
  }
  if (!rest.starts_with("f/")) return out.write(NOT_FOUND);

  const auto path = percent_decode(rest.substr(2));
  if (!path) return out.write(NOT_FOUND);
  const auto it = shared.files.find(*path);
  if (it == shared.files.end()) return out.write(NOT_FOUND);
  return send_file(out, shared, *it, range);
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (text.size() - i < 3) return std::nullopt;
    const int hi = hex(text[i + 1]);
    const int lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  if (!valid_utf8(out)) return std::nullopt;
  return out;
}

Result<void> handle(int fd, const std::shared_ptr<Shared>& shared_ptr, Connection* conn) {
  Shared& shared = *shared_ptr;
  const auto accepted = conn ? conn->accepted : shared.options.clock();

  // The listener is non-blocking; reads and writes here block, but one slice at a time.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(sys_error(errno));
  if (auto t = set_timeout(fd, SO_RCVTIMEO, WAIT_SLICE); !t) return t;
  if (auto t = set_timeout(fd, SO_SNDTIMEO, WAIT_SLICE); !t) return t;

  HeadReader reader(fd, shared, accepted + shared.options.read_timeout, conn);
  auto request_line = reader.line();
  if (!request_line) return std::unexpected(request_line.error());
  if (!valid_utf8(*request_line)) return fail("request line is not UTF-8");

  std::optional<std::uint64_t> range;
  for (;;) {
    auto line = reader.line();
    if (!line) return std::unexpected(line.error());
    if (line->empty() || *line == "\n" || *line == "\r\n") break;
    if (!valid_utf8(*line)) return fail("header line is not UTF-8");
    const std::string_view l = *line;
    const auto colon = l.find(':');
    if (colon == std::string_view::npos) continue;
    if (iequals_ascii(trim_space(l.substr(0, colon)), "range"))
      range = parse_range(trim_space(l.substr(colon + 1)));
  }

  Writer out(fd, shared);
  if (auto a = answer(out, shared, conn, *request_line, range); !a) return a;
  close_gently(fd, shared);
  return {};
}

}  // namespace varnok::phone
