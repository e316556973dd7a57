#pragma once
// The HTTP engine of every client of the program (the update server's, the shard site's and
// the self-updater's): one request description, run on one libcurl multi handle in the calling
// thread with connection reuse across requests and retry pauses as timers. It words nothing:
// a failed request ends with a kind and its data, and each caller writes its own message.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "varnok/base/digest.hpp"
#include "varnok/base/error.hpp"
#include "varnok/base/files.hpp"

namespace varnok::http {

enum class Failure {
  none,
  setup,                  // libcurl could not set up or start the request (detail: its text)
  bad_url,                // the address cannot be parsed (detail: libcurl's text)
  transport,              // connecting, sending or receiving failed (detail: libcurl's text)
  status,                 // the final answer's status is not 2xx (status)
  refused_redirect,       // a redirect would have left https for http (detail: its address)
  too_large,              // the body, or the length its head announced, passes max_body
  longer_than_announced,  // more body arrived than the head announced
  sink,                   // the sink or the head callback gave an error (error)
};

// Attempts of one request. After a failed attempt the next one follows a pause of
// first_pause, doubled for every attempt before; a final status, a refused redirect, a body
// over its limit and an error of the caller's callbacks end the request at once.
struct Retry {
  int attempts = 1;
  std::chrono::milliseconds first_pause{0};
  std::vector<long> final_statuses;
};

// How the address is handed to libcurl.
enum class UrlForm {
  as_given,        // as it is, libcurl guessing a missing scheme
  absolute,        // parsed strictly; one that is not absolute fails as bad_url
  spaces_encoded,  // spaces and other unsafe bytes %-encoded; unparsable: as it is
};

inline constexpr std::uint64_t NO_LIMIT = std::numeric_limits<std::uint64_t>::max();

// The final answer's head.
struct Head {
  long status = 0;
  std::optional<std::uint64_t> length;  // announced
};

struct Request {
  std::string url;
  UrlForm url_form = UrlForm::absolute;
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's own
  std::chrono::milliseconds total_timeout{0};    // each attempt; 0: none
  // An attempt that receives less than rate bytes a second for `time` fails; rate 0: no rule.
  struct Stall {
    long rate = 0;
    std::chrono::seconds time{0};
  } stall;
  long max_redirects = 10;  // followed; https never to http (transport-only protection)
  Retry retry;
  std::filesystem::path ca_file;  // a certificate authority to trust alone; empty: the system's
  // A longer body of a 2xx answer (or a longer announced length) fails the request.
  std::uint64_t max_body = NO_LIMIT;
  // Receives a 2xx answer's body piece by piece; without one it is collected in memory.
  std::function<Result<void>(std::string_view)> sink;
  // Called once an attempt's 2xx head has arrived, before any of its body.
  std::function<Result<void>(const Head&)> on_head;
};

struct Response {
  Failure failure = Failure::none;
  bool head = false;  // the final answer's head arrived whole
  long status = 0;
  std::optional<std::uint64_t> length;
  std::string body;    // without a sink
  std::string detail;  // transport, bad_url, setup: libcurl's text; refused_redirect: the address
  std::optional<Error> error;  // sink: the callback's error
  int attempts = 0;
  bool ok() const { return failure == Failure::none; }
};

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // False when libcurl could not be set up; every request then fails with Failure::setup.
  bool ready() const;

  // Runs the requests with at most `parallel` in flight (one in its retry pause counts as in
  // flight); each new one starts as soon as one ends. on_done(i, response) is called in this
  // thread in completion order, once per request. One run at a time.
  void run(std::span<const Request* const> requests, std::size_t parallel,
           const std::function<void(std::size_t, Response&)>& on_done);
  Response perform(const Request& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A new file that download_to fills: made by `open` once a 2xx head has arrived (unless fd is
// open already), so that a refused request leaves nothing behind.
struct NewFile {
  std::function<Result<files::Fd>()> open;
  files::Fd fd;
};

// Streams the 2xx body of request into file as it arrives, each piece hashed into *hash when
// given; request.sink, when set, sees each piece after it is written. A failed write ends the
// request as Failure::sink with the write's error (its errnum kept).
Response download_to(Engine& engine, NewFile& file, Request request, digest::Sha256Stream* hash);

}  // namespace varnok::http
