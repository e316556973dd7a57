#pragma once
// The Syncer's HTTP client: one libcurl multi handle that runs every transfer of the Syncer
// in the calling thread, with connection reuse across transfers and retry pauses as timers.
#include <curl/curl.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "varnok/chunk.hpp"
#include "varnok/error.hpp"
#include "varnok/platform.hpp"
#include "varnok/sync.hpp"

namespace varnok::sync {

// One object to fetch. With `retry`, the schedule of Syncer::get: three attempts with pauses
// of 400, 800 and 1600 ms after each failed one, 403 and 429 refused at once. Without it, one
// attempt whose non-2xx status is an error naming the status and the URL. Either way a body
// over max_body and a redirect from https to http end the transfer at once.
struct Transfer {
  std::string url;
  bool retry = true;
  // Receives the body piece by piece as it arrives; an error aborts the transfer with it.
  // Without a sink the body is collected in `body`.
  std::function<Result<void>(std::string_view)> sink;
  // Called once when the head of a 2xx answer has arrived, before any of its body; an error
  // aborts the transfer with it.
  std::function<Result<void>()> on_head;

  std::string body;
  // Without a sink: a longer body (or a longer announced length) fails the transfer.
  std::uint64_t max_body = MAX_MANIFEST_BODY;
  Result<void> outcome;  // set when the transfer has ended

  // Private to the loop.
  int attempt = 0;
  std::optional<Error> last_error;
  std::optional<Error> sink_error;
  std::chrono::steady_clock::time_point wake{};
  CURL* easy = nullptr;
  // The parsed URL, spaces written as %20; none when the URL cannot be parsed (the attempt
  // then fails with libcurl's own error).
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed{nullptr, curl_url_cleanup};
  bool parse_tried = false;
  bool status_checked = false;
  bool head_seen = false;
  bool discard = false;   // body of a non-2xx answer
  bool too_long = false;  // the body passed max_body
  char errbuf[CURL_ERROR_SIZE] = {};
};

// "HTTP {}" errors and the refusal text of 403/429.
std::string refusal_message(long status, std::string_view url);
// A body (or an announced length) over the transfer's limit; not retried.
std::string too_large_message(std::uint64_t limit, std::string_view url);

}  // namespace varnok::sync

namespace varnok {

struct Syncer::Http {
  Http();
  ~Http();
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  // Runs the transfers with at most `parallel` in flight (a transfer in its retry pause counts
  // as in flight); each new one starts as soon as one ends. on_done is called in this thread in
  // completion order, once per transfer, with its outcome set.
  void run(std::span<sync::Transfer* const> transfers, std::size_t parallel,
           const std::function<void(sync::Transfer&)>& on_done);

  std::chrono::seconds stall_timeout = sync::STALL_TIMEOUT;
  fs::path ca_file;  // empty: the system's roots

  // The plan's index of a local copy, kept for the rebuild of the same file so that it is read
  // and hashed once. Given back only while the file is the one indexed (same device, inode,
  // size and modification time as fd).
  void keep_index(const fs::path& file, const struct stat& st, chunk::Index index);
  std::optional<chunk::Index> take_index(const fs::path& file, int fd);
  // A copy of the kept index while the file is still the one indexed (st: its metadata now).
  std::optional<chunk::Index> peek_index(const fs::path& file, const struct stat& st);

 private:
  CURL* acquire();
  void release(CURL* easy);
  void start_attempt(sync::Transfer& t);
  // Classifies an ended attempt; true when the transfer is finished.
  bool attempt_ended(sync::Transfer& t, CURLcode code);

  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;
  std::vector<CURL*> idle_;
  std::string user_agent_;
  struct KnownIndex {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime;
    chunk::Index index;
    bool same(const struct stat& st) const {
      return st.st_dev == dev && st.st_ino == ino && st.st_size == size &&
             platform::mtime_of(st).tv_sec == mtime.tv_sec &&
             platform::mtime_of(st).tv_nsec == mtime.tv_nsec;
    }
  };
  std::mutex index_mutex_;
  std::unordered_map<std::string, KnownIndex> indexes_;
  std::mutex mutex_;  // one run at a time: the handles belong to one thread while it runs
};

namespace sync {

// The update server's chunk objects, at most six downloads in flight on the Syncer's client.
class HttpChunkSource final : public ChunkSource {
 public:
  HttpChunkSource(const Syncer& syncer, Syncer::Http& http) : syncer_(syncer), http_(http) {}
  void fetch(std::span<const ChunkRef* const> wanted,
             const std::function<void(std::size_t, Result<std::string>&)>& got) override;

 private:
  static constexpr std::size_t PARALLEL = 6;
  const Syncer& syncer_;
  Syncer::Http& http_;
};

}  // namespace sync

}  // namespace varnok
