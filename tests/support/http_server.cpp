#include "support/http_server.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/test_ca.hpp"

namespace varnok::test {

namespace {

// A served object: in memory, or a file read piece by piece.
struct Object {
  // find() sets either bytes or fd, and read() tells the two kinds apart by testing bytes.
  std::shared_ptr<const std::string> bytes;
  std::shared_ptr<int> fd;  // closed when the last response using it is done
  std::size_t size = 0;

  bool read(std::size_t offset, char* out, std::size_t len) const {
    if (bytes) {
      bytes->copy(out, len, offset);
      return true;
    }
    // pread may give less than asked, so the loop runs until len bytes are in. An early end, as
    // when the file shrank after its size was taken, counts as failure.
    std::size_t got = 0;
    while (got < len) {
      ssize_t n = ::pread(*fd, out + got, len - got, static_cast<off_t>(offset + got));
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }
};

// Compares whole path components: "/a/../b" climbs, "/a..b" does not.
bool climbs(std::string_view path) {
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(pos, end - pos) == "..") return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

struct HttpServer::Impl {
  std::filesystem::path root;
  std::unique_ptr<httplib::Server> owned;
  // Bound to *owned, so owned must stay declared before it. The base type lets the plain and the
  // TLS server share all code below.
  httplib::Server& server;
  bool tls = false;

  explicit Impl(std::unique_ptr<httplib::Server> s) : owned(std::move(s)), server(*owned) {}
  std::thread thread;
  // Tells the destructor that the loop has already returned, since is_running() would then stay
  // false.
  std::atomic<bool> loop_ended{false};
  int port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // a request arrived, stalls released, stopping
  bool stopping = false;
  int released = 0;  // generation of release_stalled() calls
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> objects;
  std::map<std::string, Fault, std::less<>> faults;
  std::map<std::string, int, std::less<>> counts;
  std::map<std::string, std::vector<std::chrono::steady_clock::time_point>, std::less<>> times;
  int total = 0;
  std::set<int> remote_ports;
  int in_flight = 0;
  int max_in_flight = 0;
  std::map<std::string, httplib::Headers, std::less<>> last_headers;

  std::optional<Object> find(const std::string& path) {
    {
      // The lock covers only the lookup. The shared pointer keeps these bytes alive if put()
      // replaces the object during a response.
      std::lock_guard lock(mutex);
      if (auto it = objects.find(path); it != objects.end())
        return Object{it->second, nullptr, it->second->size()};
    }
    if (root.empty() || climbs(path)) return std::nullopt;
    // relative_path() drops the leading slash; joining an absolute path would discard root.
    std::filesystem::path file = root / std::filesystem::path(path).relative_path();
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Takes over the descriptor at once, so the early return below closes it too.
    auto owner = std::shared_ptr<int>(new int(fd), [](int* p) {
      ::close(*p);
      delete p;
    });
    struct stat st {};
    // Opening a folder read-only succeeds, so it is turned away here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Object{nullptr, owner, static_cast<std::size_t>(st.st_size)};
  }

  // Waits for the next release_stalled(); false when the server stops first.
  bool wait_released() {
    std::unique_lock lock(mutex);
    // Remembers the count at entry: a waiter that came in at 2 leaves at 3. Earlier releases do
    // not let it through, and no flag needs resetting.
    const int generation = released;
    changed.wait(lock, [&] { return stopping || released != generation; });
    return !stopping;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    std::optional<Fault> fault;
    {
      std::lock_guard lock(mutex);
      // The number of earlier requests for this path, including those made before the fault was
      // set. With times = 2, only requests with seen 0 and 1 are hit; a negative times hits every
      // one.
      int seen = counts[req.path]++;
      times[req.path].push_back(std::chrono::steady_clock::now());
      ++total;
      remote_ports.insert(req.remote_port);
      last_headers[req.path] = req.headers;
      if (auto it = faults.find(req.path); it != faults.end()) {
        if (it->second.times < 0 || seen < it->second.times) fault = it->second;
      }
    }
    // Comes before the stall, so wait_requests() can report a request that is still being held.
    changed.notify_all();
    if (fault && fault->stall) {
      if (!wait_released()) return;
      // Once released, the request is answered as if it had no fault. The checks below run in
      // order, so endless wins over location, and location over status.
      fault.reset();
    }
    if (fault && fault->endless) {
      const std::size_t piece = fault->piece_size > 0 ? fault->piece_size : 64 * 1024;
      res.status = 200;
      // Chunked, because there is no length to announce. Spaces may precede a JSON value, so a
      // parser finds no error and keeps reading. The stream ends when the server stops or a write
      // fails.
      res.set_chunked_content_provider("application/json",
                                       [this, piece](std::size_t, httplib::DataSink& sink) {
                                         const std::string buf(piece, ' ');
                                         {
                                           std::lock_guard lock(mutex);
                                           if (stopping) return false;
                                         }
                                         return sink.write(buf.data(), buf.size());
                                       });
      return;
    }
    if (fault && !fault->location.empty()) {
      res.set_redirect(fault->location, 302);
      return;
    }
    if (fault && fault->status != 0) {
      res.status = fault->status;
      res.set_content("injected failure\n", "text/plain");
      return;
    }
    auto obj = find(req.path);
    if (!obj) {
      res.status = 404;
      res.set_content("not found\n", "text/plain");
      return;
    }
    const std::size_t size = obj->size;
    // The announced length stays at size even when cut is smaller: with size 1000 and cut 300, the
    // client is promised 1000 bytes and gets 300.
    const std::size_t send = fault && fault->cut ? std::min(*fault->cut, size) : size;
    const std::size_t piece = fault && fault->piece_size > 0 ? fault->piece_size : 64 * 1024;
    const auto delay = fault ? fault->piece_delay : std::chrono::milliseconds(0);
    const bool hold = fault && fault->head_only;
    res.status = 200;
    {
      std::lock_guard lock(mutex);
      max_in_flight = std::max(max_in_flight, ++in_flight);
    }
    // Counted out just before the last piece goes out (the client cannot finish earlier),
    // or when the response ends otherwise.
    auto counted = std::make_shared<std::atomic<bool>>(true);
    auto count_out = [this, counted] {
      // Both callbacks below hold a copy of this lambda but share one flag, so the first call
      // lowers the count and later ones do nothing.
      if (!counted->exchange(false)) return;
      std::lock_guard lock(mutex);
      --in_flight;
    };
    res.set_content_provider(
        size, "application/octet-stream",
        [this, obj = std::move(*obj), send, piece, delay, hold, count_out](
            std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // The head is out; the body waits for release_stalled() (or the server's end).
          if (hold && offset == 0 && !wait_released()) return false;
          if (offset >= send) return false;  // cut short: the connection is dropped here
          // With the default piece, 200000 bytes go out as three pieces of 65536 and one of 3392.
          // A cut at 100000 gives 65536, then 34464.
          std::size_t len = std::min({length, piece, send - offset});
          if (delay.count() > 0) std::this_thread::sleep_for(delay);
          std::string buf(len, '\0');
          if (!obj.read(offset, buf.data(), len)) return false;
          if (offset + len == send) count_out();
          return sink.write(buf.data(), len);
        },
        [count_out](bool) { count_out(); });
  }
};

HttpServer::HttpServer(std::filesystem::path root)
    : impl_(std::make_unique<Impl>(std::make_unique<httplib::Server>())) {
  impl_->root = std::move(root);
  start();
}

HttpServer::HttpServer(std::filesystem::path root, const TestCa& ca)
    : impl_(std::make_unique<Impl>(
          std::make_unique<httplib::SSLServer>(ca.cert_file.c_str(), ca.key_file.c_str()))) {
  if (!impl_->server.is_valid()) throw std::runtime_error("test server: bad TLS identity");
  impl_->root = std::move(root);
  impl_->tls = true;
  start();
}

void HttpServer::start() {
  impl_->server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    impl_->handle(req, res);
  });
  // Headers and body go out as separate writes; without this each answer on a kept-alive
  // connection would wait for the client's delayed ACK (about 40 ms).
  impl_->server.set_tcp_nodelay(true);
  // Listening starts with the bind, so clients may connect before the accept loop runs.
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  // Thrown before the thread exists. A throwing constructor skips the destructor, so nothing would
  // join a running thread.
  if (impl_->port <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
  impl_->thread = std::thread([this] {
    impl_->server.listen_after_bind();
    impl_->loop_ended = true;
  });
}

HttpServer::~HttpServer() {
  {
    // Set under the mutex so that no waiter misses the change between its check and its sleep.
    // Held handlers must be woken before the join below, because the accept loop returns only
    // after its workers have finished.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  // stop() only reaches an accept loop that is already running.
  while (!impl_->server.is_running() && !impl_->loop_ended) std::this_thread::yield();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int HttpServer::port() const {
  return impl_->port;
}

std::string HttpServer::base_url() const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

void HttpServer::put(std::string path, std::string body) {
  std::lock_guard lock(impl_->mutex);
  impl_->objects.insert_or_assign(std::move(path),
                                  std::make_shared<const std::string>(std::move(body)));
}

void HttpServer::fault(std::string path, Fault f) {
  std::lock_guard lock(impl_->mutex);
  // Replaces the path's earlier fault but leaves its request count alone, so times still counts
  // from the server's start.
  impl_->faults.insert_or_assign(std::move(path), f);
}

void HttpServer::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

void HttpServer::release_stalled() {
  {
    std::lock_guard lock(impl_->mutex);
    // Lets go the requests held at this moment; later ones wait for the next call.
    ++impl_->released;
  }
  impl_->changed.notify_all();
}

bool HttpServer::wait_requests(std::string_view path, int n,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // Counts from the server's start, so it returns at once if n requests have already come. False
  // means the timeout passed first.
  return impl_->changed.wait_for(lock, timeout, [&] {
    auto it = impl_->counts.find(path);
    return it != impl_->counts.end() && it->second >= n;
  });
}

int HttpServer::requests(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->counts.find(path);
  return it == impl_->counts.end() ? 0 : it->second;
}

std::vector<std::chrono::steady_clock::time_point> HttpServer::request_times(
    std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->times.find(path);
  return it == impl_->times.end() ? std::vector<std::chrono::steady_clock::time_point>{}
                                  : it->second;
}

int HttpServer::total_requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->total;
}

int HttpServer::max_in_flight() const {
  std::lock_guard lock(impl_->mutex);
  // Covers only responses that send an object; redirects, injected statuses, endless streams and
  // 404 answers are not counted.
  return impl_->max_in_flight;
}

int HttpServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  // A kept-alive connection keeps its client port, so several requests over it add one entry.
  return static_cast<int>(impl_->remote_ports.size());
}

std::string HttpServer::last_header(std::string_view path, std::string_view name) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->last_headers.find(path);
  if (it == impl_->last_headers.end()) return {};
  // httplib compares header names without regard to case. A missing header and an empty one both
  // give an empty string.
  auto h = it->second.find(std::string(name));
  return h == it->second.end() ? std::string() : h->second;
}

}  // namespace varnok::test
