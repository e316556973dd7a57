// Syncer construction, URL joining, fetching with retries, the manifest and the chunk source.
#include "sync/http.hpp"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "varnok/build_config.hpp"
#include "varnok/curl_global.hpp"
#include "varnok/redirects.hpp"
#include "varnok/text.hpp"

namespace varnok {

namespace {

using Clock = std::chrono::steady_clock;

// Counts every try, the first one included.
constexpr int ATTEMPTS = 3;
constexpr long CONNECT_TIMEOUT_MS = 15000;

// Used where curl cannot give a basic handle. The callers have no error to return at that point,
// so the process ends.
[[noreturn]] void no_http_client() {
  std::fputs("http istemcisi\n", stderr);
  std::abort();
}

bool is_2xx(long status) {
  return status >= 200 && status <= 299;
}

// Doubles with each failure: 400 ms after attempt 0, 800 after attempt 1 and 1600 after attempt 2.
std::chrono::milliseconds pause_after(int attempt) {
  return std::chrono::milliseconds(400L << attempt);
}

// Status error of a single request, naming the status and the URL.
std::string status_message(long status, std::string_view url) {
  // 503 is called server, 404 client, and anything below 400, such as 304, unexpected.
  const char* kind = status >= 500 ? "server" : status >= 400 ? "client" : "unexpected";
  return std::string("HTTP status ") + kind + " error (" + std::to_string(status) + ") for url (" +
         std::string(url) + ")";
}

// The final answer's status and announced length, once per attempt: the body of a non-2xx
// answer is dropped, and a 2xx one announced longer than max_body is refused before any of
// it arrives. False when the attempt is to end.
bool take_head(sync::Transfer& t) {
  // Set before anything else, since both callbacks may get here and only the first of them is to
  // do the work.
  t.status_checked = true;
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  t.discard = !is_2xx(status);
  // A sink takes the pieces as they come, so neither the limit nor the reservation applies to it.
  if (t.discard || t.sink) return true;
  // Curl gives -1 when no length was announced. Such an answer passes here and is measured in
  // on_body() as it grows.
  curl_off_t length = -1;
  curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length > 0 && static_cast<std::uint64_t>(length) > t.max_body) {
    t.too_long = true;
    return false;
  }
  // Announced lengths only size the first allocation; a bogus one must not exhaust memory.
  if (length > 0 && length <= (curl_off_t{64} << 20))
    t.body.reserve(static_cast<std::size_t>(length));
  return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<sync::Transfer*>(user);
  const std::size_t len = size * count;
  // on_header() leaves non-2xx answers alone, so the head of a 404 is first taken here, which
  // marks its body to be dropped.
  if (!t.status_checked && !take_head(t)) return CURL_WRITEFUNC_ERROR;
  // The bytes count as consumed although they are dropped; a smaller number would make curl fail
  // the transfer.
  if (t.discard) return len;
  if (!t.sink) {
    // Tested before the append, so the limit also holds for a body with no announced length.
    if (t.body.size() + len > t.max_body) {
      t.too_long = true;
      return CURL_WRITEFUNC_ERROR;
    }
    t.body.append(data, len);
    return len;
  }
  auto r = t.sink(std::string_view(data, len));
  if (!r) {
    // Curl will only report a write error, so the real cause is kept for attempt_ended().
    t.sink_error = std::move(r.error());
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

// Header lines of every answer (redirects included); the empty line ends a head.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<sync::Transfer*>(user);
  const std::size_t len = size * count;
  const std::string_view line(data, len);
  if (line != "\r\n" && line != "\n") return len;
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (!is_2xx(status)) return len;  // a redirect being followed, or a status error
  // Returning 0 for a line that is not empty makes curl end the transfer at once, before any of
  // the body.
  if (!t.status_checked && !take_head(t)) return 0;
  // Runs once per attempt, not once per transfer, because start_attempt() clears head_seen. It
  // also runs for an answer with an empty body, for which on_body() is never called.
  if (t.on_head && !t.head_seen) {
    t.head_seen = true;
    if (auto r = t.on_head(); !r) {
      t.sink_error = std::move(r.error());
      return 0;
    }
  }
  return len;
}

}  // namespace

namespace sync {

// The wording for 403 and 429 on transfers with retries; without retries they get the plain status
// error.
std::string refusal_message(long status, std::string_view url) {
  return "Güncelleme sunucusu isteği reddetti (HTTP " + std::to_string(status) +
         "). CDN'in bot koruması ya da hız sınırı engelliyor olabilir.\n" + std::string(url);
}

std::string too_large_message(std::uint64_t limit, std::string_view url) {
  return "Güncelleme sunucusunun yanıtı çok büyük (en çok " + size_limit_text(limit) + ").\n" +
         std::string(url);
}

}  // namespace sync

Syncer::Http::Http() {
  if (!curl_global_ready()) no_http_client();
  multi_ = curl_multi_init();
  share_ = curl_share_init();
  if (!multi_ || !share_) no_http_client();
  // Connections, DNS answers and TLS sessions are shared by every transfer of this client.
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  user_agent_ = std::string("VarnokLauncher/") + APP_VERSION;
}

// The easy handles go first because they use the share, which curl does not free while it is in
// use. run() releases its handles before it returns, so idle_ holds them all.
Syncer::Http::~Http() {
  for (CURL* e : idle_) curl_easy_cleanup(e);
  curl_multi_cleanup(multi_);
  curl_share_cleanup(share_);
}

// Hands out a handle with the common options set. The reset wipes every option, so a reused handle
// needs them all again, and nothing of its former transfer, such as a pointer to its buffers, is
// left.
CURL* Syncer::Http::acquire() {
  CURL* e = nullptr;
  if (!idle_.empty()) {
    e = idle_.back();
    idle_.pop_back();
    curl_easy_reset(e);  // keeps live connections and caches
  } else {
    e = curl_easy_init();
    if (!e) no_http_client();
  }
  curl_easy_setopt(e, CURLOPT_SHARE, share_);
  curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  if (!ca_file.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  // A server that accepts and then sends nothing, or drips, ends the attempt.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, sync::STALL_RATE);
  // There is no limit on the total time: a large download may take as long as it needs while it
  // stays above the rate, and fails once it has been slower for this many seconds.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall_timeout.count()));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's 200 is no answer
  return e;
}

// The handle must already be out of the multi handle. Its old options stay until acquire() resets
// it.
void Syncer::Http::release(CURL* easy) {
  idle_.push_back(easy);
}

// Clears what belongs to one attempt. The attempt count, the last error and the parsed address
// stay, because they belong to the whole transfer.
void Syncer::Http::start_attempt(sync::Transfer& t) {
  t.body.clear();
  t.sink_error.reset();
  t.status_checked = false;
  t.head_seen = false;
  t.discard = false;
  t.too_long = false;
  t.errbuf[0] = '\0';
  t.easy = acquire();
  redirects::restrict(t.easy, t.url);
  // The address is parsed once and reused by later attempts. The separate flag keeps a failed
  // parse from being repeated.
  if (!t.parse_tried) {
    t.parse_tried = true;
    // The flags let an address contain spaces and encode them, so "a b" is requested as "a%20b".
    // If parsing fails, the raw text is left for curl to judge.
    t.parsed.reset(curl_url());
    if (t.parsed && curl_url_set(t.parsed.get(), CURLUPART_URL, t.url.c_str(),
                                 CURLU_ALLOW_SPACE | CURLU_URLENCODE) != CURLUE_OK)
      t.parsed.reset();
  }
  if (t.parsed)
    curl_easy_setopt(t.easy, CURLOPT_CURLU, t.parsed.get());
  else
    curl_easy_setopt(t.easy, CURLOPT_URL, t.url.c_str());
  // Curl holds plain pointers to the transfer, so it must not move or be destroyed until run() has
  // finished with it.
  curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(t.easy, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(t.easy, CURLOPT_ERRORBUFFER, t.errbuf);
  // Only enlists the transfer; the network work happens in curl_multi_perform().
  curl_multi_add_handle(multi_, t.easy);
}

// Decides what a finished attempt means. True says that t.outcome is set and the transfer is over,
// false that a pause has been scheduled. It reads from t.easy, so it has to run before the handle
// is released.
bool Syncer::Http::attempt_ended(sync::Transfer& t, CURLcode code) {
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  std::optional<Error> err;
  // Neither a refused redirect nor a body over its limit passes with another attempt.
  if (auto refused = redirects::refusal(t.easy, code, t.url)) {
    t.outcome = fail(Error(std::move(*refused)).context("indirilemedi: " + t.url));
    return true;
  }
  // Comes before the status and the curl code, which for a failing sink would show only a 2xx and
  // a general write error.
  if (t.sink_error) {
    err = std::move(*t.sink_error);
  } else if (t.too_long) {
    t.outcome = fail(sync::too_large_message(t.max_body, t.url));
    return true;
  } else if (status != 0 && !is_2xx(status)) {
    // The status decides once the answer's head has arrived, whatever happens to its body.
    if (!t.retry) {
      err = Error(status_message(status, t.url));
    } else if (status == 403 || status == 429) {
      t.outcome = fail(sync::refusal_message(status, t.url));
      return true;
    } else {
      err = Error("HTTP " + std::to_string(status));
    }
  } else if (code != CURLE_OK) {
    err = Error(t.errbuf[0] ? std::string(t.errbuf) : std::string(curl_easy_strerror(code)));
  }
  if (!err) {
    t.outcome = {};
    return true;
  }
  // Gives back the memory of a partial body, which would otherwise be held through the pause.
  t.body.clear();
  t.body.shrink_to_fit();
  // A failed sink is not called again. Another attempt also starts from the first byte without
  // telling the sink, so a sink that cannot begin anew needs retry set to false, as the client
  // archive does.
  if (!t.retry || t.sink_error) {
    t.outcome = fail(std::move(*err));
    return true;
  }
  t.last_error = std::move(*err);
  // Uses the count before it is raised, so the first failure waits 400 ms.
  t.wake = Clock::now() + pause_after(t.attempt);
  ++t.attempt;
  return false;
}

// Drives all transfers on the calling thread and returns when each has an outcome. Up to parallel
// of them are open at once, and on_done is called once for each, in the order they end, while the
// lock is held.
void Syncer::Http::run(std::span<sync::Transfer* const> transfers, std::size_t parallel,
                       const std::function<void(sync::Transfer&)>& on_done) {
  std::lock_guard lock(mutex_);
  // With zero no transfer would ever start and the loop would not end.
  if (parallel == 0) parallel = 1;
  std::size_t next = 0;
  std::vector<sync::Transfer*> paused;
  // Counts paused transfers too, so a transfer keeps its place while it waits. With parallel at 1,
  // the second starts only after the first has used up its attempts or succeeded.
  std::size_t in_flight = 0;

  auto finish = [&](sync::Transfer& t) {
    --in_flight;
    on_done(t);
  };

  while (next < transfers.size() || in_flight > 0) {
    while (in_flight < parallel && next < transfers.size()) {
      sync::Transfer& t = *transfers[next++];
      // Reset here and not in start_attempt(), which also runs for the repeats.
      t.attempt = 0;
      t.last_error.reset();
      ++in_flight;
      start_attempt(t);
    }

    // Pauses that have run out: the next attempt, or the end after the last one.
    const auto now = Clock::now();
    // The index moves on only when an entry stays, since erasing one brings the next to the same
    // place.
    for (std::size_t i = 0; i < paused.size();) {
      sync::Transfer& t = *paused[i];
      if (t.wake > now) {
        ++i;
        continue;
      }
      paused.erase(paused.begin() + static_cast<std::ptrdiff_t>(i));
      // After the third failure the count is 3 and the transfer ends here, once its last pause is
      // over. Three failures therefore wait 400 + 800 + 1600 = 2800 ms in all.
      if (t.attempt < ATTEMPTS) {
        start_attempt(t);
      } else {
        t.outcome = fail(std::move(*t.last_error).context("indirilemedi: " + t.url));
        finish(t);
      }
    }

    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      // Copied out now because removing the handle makes msg invalid.
      const CURLcode code = msg->data.result;
      sync::Transfer* t = nullptr;
      // Gets back the transfer that start_attempt() stored in the handle.
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      curl_multi_remove_handle(multi_, easy);
      const bool finished = attempt_ended(*t, code);
      release(easy);
      t->easy = nullptr;
      if (finished)
        finish(*t);
      else
        paused.push_back(t);
    }
    // A place has become free, so the next transfer is started before any waiting.
    if (next < transfers.size() && in_flight < parallel) continue;
    if (next >= transfers.size() && in_flight == 0) break;

    long wait_ms = 1000;
    if (!paused.empty()) {
      auto soonest = paused.front()->wake;
      for (auto* t : paused) soonest = std::min(soonest, t->wake);
      // Rounded up: with 0.4 ms left the wait is 1 ms and not 0, which would spin until the pause
      // ends. A moment already past gives a negative number, which the clamp turns into 0.
      auto d = std::chrono::ceil<std::chrono::milliseconds>(soonest - Clock::now()).count();
      wait_ms = std::clamp<long>(d, 0, wait_ms);
    }
    long curl_ms = -1;
    curl_multi_timeout(multi_, &curl_ms);
    // A negative value means that curl has no timer of its own running.
    if (curl_ms >= 0) wait_ms = std::min(wait_ms, curl_ms);
    // Wakes early when a socket has something to do, and waits the full time even when no handle
    // is active, as when every transfer is paused.
    if (wait_ms > 0) curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait_ms), nullptr);
  }
}

// Trailing slashes go away here so that url() can put exactly one between base and path.
Syncer::Syncer(std::string base_url) : http_(std::make_unique<Http>()) {
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  base_url_ = std::move(base_url);
}

Syncer::~Syncer() = default;
Syncer::Syncer(Syncer&&) noexcept = default;
Syncer& Syncer::operator=(Syncer&&) noexcept = default;

// Remembers the index under the file's path together with its device, inode, size and modification
// time, by which a later lookup notices that the file has changed. The separate mutex keeps
// lookups from waiting for a running download.
void Syncer::Http::keep_index(const fs::path& file, const struct stat& st, chunk::Index index) {
  std::lock_guard lock(index_mutex_);
  indexes_.insert_or_assign(file.native(), KnownIndex{st.st_dev, st.st_ino, st.st_size,
                                                      platform::mtime_of(st), std::move(index)});
}

// Hands the index over and forgets it, even when it no longer fits the file.
std::optional<chunk::Index> Syncer::Http::take_index(const fs::path& file, int fd) {
  std::lock_guard lock(index_mutex_);
  auto it = indexes_.find(file.native());
  if (it == indexes_.end()) return std::nullopt;
  KnownIndex known = std::move(it->second);
  indexes_.erase(it);
  struct stat st {};
  // Compares the file that is actually open, not whatever the path may name by now.
  if (::fstat(fd, &st) != 0 || !known.same(st)) return std::nullopt;
  return std::move(known.index);
}

// Returns a copy and leaves the entry in place, against the file data that the caller has already
// read.
std::optional<chunk::Index> Syncer::Http::peek_index(const fs::path& file, const struct stat& st) {
  std::lock_guard lock(index_mutex_);
  auto it = indexes_.find(file.native());
  if (it == indexes_.end() || !it->second.same(st)) return std::nullopt;
  return it->second.index;
}

// Read when a handle is set up, so it applies to attempts started afterwards.
void Syncer::set_stall_timeout(std::chrono::seconds timeout) {
  http_->stall_timeout = timeout;
}

void Syncer::set_ca_file(std::filesystem::path file) {
  http_->ca_file = std::move(file);
}

// Leading slashes are dropped: base "host" with "//a/b" or "a/b" gives "host/a/b". An empty path
// gives "host/".
std::string Syncer::url(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string out;
  out.reserve(base_url_.size() + 1 + path.size());
  out += base_url_;
  out += '/';
  out += path;
  return out;
}

Result<std::string> Syncer::get(std::string_view path) {
  sync::Transfer t;
  t.url = url(path);
  sync::Transfer* one[] = {&t};
  // Nothing to do on completion, as run() blocks and the outcome is read right after it.
  http_->run(one, 1, [](sync::Transfer&) {});
  if (!t.outcome) return std::unexpected(std::move(t.outcome.error()));
  return std::move(t.body);
}

namespace sync {

void HttpChunkSource::fetch(std::span<const ChunkRef* const> wanted,
                            const std::function<void(std::size_t, Result<std::string>&)>& got) {
  // Sized once and never grown, because the order list and curl point into it.
  std::vector<Transfer> transfers(wanted.size());
  std::vector<Transfer*> order;
  order.reserve(wanted.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    transfers[i].url = syncer_.url(chunk::object_path(wanted[i]->h));
    // No honest object of a chunk is much longer than the chunk's largest compressed form.
    transfers[i].max_body =
        ZSTD_compressBound(std::max<std::uint64_t>(wanted[i]->n, chunk::MAX_SIZE)) + (1 << 20);
    order.push_back(&transfers[i]);
  }
  // Objects are handed on in the order they finish, which need not be the order of wanted; the
  // index tells which one it is.
  http_.run(order, PARALLEL, [&](Transfer& t) {
    Result<std::string> object = std::move(t.body);
    // Makes sure the buffer is released now, so finished bodies do not pile up until the whole
    // batch is done.
    std::string().swap(t.body);
    if (!t.outcome) object = std::unexpected(std::move(t.outcome.error()));
    // The position within the vector is the index into wanted, since both were filled in step.
    got(static_cast<std::size_t>(&t - transfers.data()), object);
  });
}

}  // namespace sync

// The channel is the folder: "stable" reads "stable/manifest.json". A failed download is returned
// unchanged and nothing is parsed.
Result<Manifest> Syncer::fetch_manifest(std::string_view channel) {
  auto body = get(std::string(channel) + "/manifest.json");
  if (!body) return std::unexpected(std::move(body.error()));
  return Manifest::parse(*body);
}

}  // namespace varnok
