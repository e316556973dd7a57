#pragma once
// In-process HTTP update server for tests and benchmarks, on 127.0.0.1 with an ephemeral port.
//
//   varnok::test::HttpServer server(release_dir);      // serves release_dir/<path> on GET /<path>
//   server.put("/live/manifest.json", bytes);          // or an in-memory object
//   server.fault("/chunks/ab/ab….zst", Fault::answer(500, 2));  // two failures, then the object
//   server.fault("/client.zip", Fault::cut_after(100));  // whole length announced, 100 bytes sent
//   server.fault("/a", Fault::moved("http://127.0.0.1:81/b"));  // 302 to another address
//   HttpServer tls(root, TestCa::make(dir));            // the same over HTTPS (test_ca.hpp)
//   Syncer s(server.base_url());
//   ...
//   EXPECT_EQ(server.requests("/live/manifest.json"), 1);
//
// A fault applies to the first `times` requests of its path (all of them when times < 0); the
// requests of a path are counted whatever they were answered with. Safe to use from any thread.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnok::test {

struct Fault {
  int status = 0;                  // answer this status (with a short body) instead of the object
  std::optional<std::size_t> cut;  // send only this many bytes of the object, then close
  std::chrono::milliseconds piece_delay{0};  // slow body: wait before each piece
  std::size_t piece_size = 64 * 1024;        // size of the pieces of a slow or served body
  int times = -1;                            // requests the fault applies to; < 0: all
  bool stall = false;      // accept the request and answer nothing until release_stalled()
  bool endless = false;    // a chunked body that never ends (until the client gives up)
  bool head_only = false;  // the head with the object's length, then nothing until released
  std::string location;    // answer 302 with this Location instead of the object

  // The head (with the object's whole length) goes out, then nothing until release_stalled().
  static Fault stalled_body(int times = -1) {
    Fault f;
    f.head_only = true;
    f.times = times;
    return f;
  }
  // 302 Found with location as the Location header.
  static Fault moved(std::string location, int times = -1) {
    Fault f;
    f.location = std::move(location);
    f.times = times;
    return f;
  }

  // The request is read and then nothing is sent, not even the head.
  static Fault stalled(int times = -1) {
    Fault f;
    f.stall = true;
    f.times = times;
    return f;
  }
  // 200 with a chunked body of endless pieces of `piece` bytes.
  static Fault endless_body(std::size_t piece = 64 * 1024, int times = -1) {
    Fault f;
    f.endless = true;
    f.piece_size = piece;
    f.times = times;
    return f;
  }

  static Fault answer(int status, int times = -1) {
    Fault f;
    f.status = status;
    f.times = times;
    return f;
  }
  static Fault cut_after(std::size_t bytes, int times = -1) {
    Fault f;
    f.cut = bytes;
    f.times = times;
    return f;
  }
  static Fault slow(std::chrono::milliseconds delay, std::size_t piece, int times = -1) {
    Fault f;
    f.piece_delay = delay;
    f.piece_size = piece;
    f.times = times;
    return f;
  }
};

struct TestCa;

class HttpServer {
 public:
  // Serves the files below root (none when root is empty); starts listening at once.
  explicit HttpServer(std::filesystem::path root = {});
  // The same over HTTPS with the server certificate of ca.
  HttpServer(std::filesystem::path root, const TestCa& ca);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" ("https://" with a CA), no trailing slash.
  std::string base_url() const;

  // An object served at path (starting with '/'), taking precedence over the folder.
  void put(std::string path, std::string body);
  void fault(std::string path, Fault f);
  void clear_faults();

  // Lets every stalled request and held body go on to its normal answer (later stalls wait
  // again only for faults set after this call).
  void release_stalled();
  // Waits until path has had at least n requests; false when timeout passes first.
  bool wait_requests(std::string_view path, int n, std::chrono::milliseconds timeout) const;

  // Requests received for path so far, and for all paths.
  int requests(std::string_view path) const;
  int total_requests() const;
  // When each request for path arrived, in arrival order.
  std::vector<std::chrono::steady_clock::time_point> request_times(std::string_view path) const;
  // The most object bodies that were being sent at the same time.
  int max_in_flight() const;
  // Distinct client connections seen so far (by remote port).
  int connections() const;
  // A header of the last request for path; empty when there was none.
  std::string last_header(std::string_view path, std::string_view name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  void start();
};

}  // namespace varnok::test
