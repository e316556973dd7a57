// The HTTP engine: libcurl's set-up, the request loop on one multi handle, attempts and their
// pauses, the redirect rule and the body's way to memory, a sink or a file.
#include "varnok/http/engine.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "varnok/base/digest.hpp"
#include "varnok/base/text.hpp"
#include "varnok/http/redirects.hpp"

namespace varnok::http {

namespace {

using Clock = std::chrono::steady_clock;

bool is_2xx(long status) {
  return status >= 200 && status <= 299;
}

// A transfer that starts at an https address follows redirects to https only (what it
// fetches has no protection but the transport); one that starts at http may go to either.
void restrict_redirects(CURL* easy, std::string_view url) {
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, is_https(url) ? "https" : "http,https");
}

// The address not followed when the transfer of url ended with code because a redirect would
// have left https for http; none when it ended otherwise.
std::optional<std::string> refused_redirect(CURL* easy, CURLcode code, std::string_view url) {
  if (code != CURLE_UNSUPPORTED_PROTOCOL || !is_https(url)) return std::nullopt;
  long redirects = 0;
  const char* target = nullptr;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &target);
  // After a refused redirect the effective address is the one that was not followed.
  if (redirects == 0 || !target || ascii_lower(std::string_view(target).substr(0, 7)) != "http://")
    return std::nullopt;
  return std::string(target);
}

// One request while it runs.
struct Transfer {
  const Request* req = nullptr;
  std::size_t index = 0;
  Response res;
  std::optional<Error> callback_error;
  std::chrono::steady_clock::time_point wake{};
  CURL* easy = nullptr;
  // The parsed address; none when it is handed over as given.
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed{nullptr, curl_url_cleanup};
  bool parse_tried = false;
  bool location = false;     // the head being read has a Location line
  bool head_taken = false;   // the final head was classified
  bool discard = false;      // body of a non-2xx answer
  bool too_long = false;     // the body passed max_body
  bool over_length = false;  // the body passed its announced length
  std::uint64_t received = 0;
  char errbuf[CURL_ERROR_SIZE] = {};
};

// The final answer's status and announced length, once per attempt: the body of a non-2xx
// answer is dropped, and a 2xx one announced longer than max_body is refused before any of
// it arrives. False when the attempt is to end.
bool take_head(Transfer& t) {
  t.head_taken = true;
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  t.res.status = status;
  t.discard = !is_2xx(status);
  if (t.discard) return true;
  curl_off_t length = -1;
  curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) t.res.length = static_cast<std::uint64_t>(length);
  if (length > 0 && static_cast<std::uint64_t>(length) > t.req->max_body) {
    t.too_long = true;
    return false;
  }
  // Announced lengths only size the first allocation; a bogus one must not exhaust memory.
  if (!t.req->sink && length > 0 && length <= (curl_off_t{64} << 20))
    t.res.body.reserve(static_cast<std::size_t>(length));
  if (t.req->on_head) {
    if (auto r = t.req->on_head(Head{status, t.res.length}); !r) {
      t.callback_error = std::move(r.error());
      return false;
    }
  }
  return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t len = size * count;
  if (!t.head_taken && !take_head(t)) return CURL_WRITEFUNC_ERROR;
  if (t.discard) return len;
  t.received += len;
  if (t.res.length && t.received > *t.res.length) {
    t.over_length = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (t.received > t.req->max_body) {
    t.too_long = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!t.req->sink) {
    t.res.body.append(data, len);
    return len;
  }
  if (auto r = t.req->sink(std::string_view(data, len)); !r) {
    t.callback_error = std::move(r.error());
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

// Header lines of every answer (redirects and interim answers included); the empty line ends
// a head, the final one when it is neither interim nor a redirect being followed.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t len = size * count;
  const std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    t.res.head = false;
    t.location = false;
  } else if (line.size() >= 9 && (line[0] == 'L' || line[0] == 'l') &&
             curl_strnequal(line.data(), "location:", 9)) {
    t.location = true;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    const bool interim = code < 200 || (code >= 300 && code < 400 && t.location);
    t.res.head = !interim;
    if (!interim && !t.head_taken && !take_head(t)) return 0;
  }
  return len;
}

// libcurl's process-wide set-up, run once on first use and thread-safely; true when it
// succeeded. Later calls only report the first outcome.
bool global_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace

struct Engine::Impl {
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  std::vector<CURL*> idle;
  std::mutex mutex;  // one run at a time: the handles belong to one thread while it runs

  CURL* acquire(const Request& r);
  void release(Transfer& t);
  Failure start_attempt(Transfer& t);
  bool attempt_ended(Transfer& t, CURLcode code);
};

Engine::Engine() : impl_(std::make_unique<Impl>()) {
  if (!global_ready()) return;
  impl_->multi = curl_multi_init();
  impl_->share = curl_share_init();
  if (!impl_->share) return;
  // Connections, DNS answers and TLS sessions are shared by every request of this engine.
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

Engine::~Engine() {
  for (CURL* e : impl_->idle) curl_easy_cleanup(e);
  if (impl_->multi) curl_multi_cleanup(impl_->multi);
  if (impl_->share) curl_share_cleanup(impl_->share);
}

bool Engine::ready() const {
  return impl_->multi && impl_->share;
}

CURL* Engine::Impl::acquire(const Request& r) {
  CURL* e = nullptr;
  if (!idle.empty()) {
    e = idle.back();
    idle.pop_back();
    curl_easy_reset(e);  // keeps live connections and caches
  } else {
    e = curl_easy_init();
    if (!e) return nullptr;
  }
  curl_easy_setopt(e, CURLOPT_SHARE, share);
  curl_easy_setopt(e, CURLOPT_USERAGENT, r.user_agent.c_str());
  if (r.connect_timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
  if (r.total_timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout.count()));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, r.max_redirects);
  if (!r.ca_file.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, r.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  // A server that accepts and then sends nothing, or drips, ends the attempt.
  if (r.stall.rate > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, r.stall.rate);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(r.stall.time.count()));
  }
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's 200 is no answer
  return e;
}

Failure Engine::Impl::start_attempt(Transfer& t) {
  const Request& r = *t.req;
  t.res.failure = Failure::none;
  t.res.error.reset();
  t.res.detail.clear();
  t.res.body.clear();
  t.res.head = false;
  t.res.status = 0;
  t.res.length.reset();
  t.callback_error.reset();
  t.location = t.head_taken = t.discard = t.too_long = t.over_length = false;
  t.received = 0;
  t.errbuf[0] = '\0';
  ++t.res.attempts;
  if (!t.parse_tried && r.url_form != UrlForm::as_given) {
    t.parse_tried = true;
    t.parsed.reset(curl_url());
    const unsigned flags =
        r.url_form == UrlForm::spaces_encoded ? CURLU_ALLOW_SPACE | CURLU_URLENCODE : 0;
    const CURLUcode uc = t.parsed
                             ? curl_url_set(t.parsed.get(), CURLUPART_URL, r.url.c_str(), flags)
                             : CURLUE_OUT_OF_MEMORY;
    if (uc != CURLUE_OK) {
      t.parsed.reset();
      // Only an absolute address is sent in that form: libcurl would otherwise guess a scheme.
      if (r.url_form == UrlForm::absolute) {
        t.res.detail = curl_url_strerror(uc);
        return Failure::bad_url;
      }
    }
  }
  t.easy = acquire(r);
  if (!t.easy) return Failure::setup;
  restrict_redirects(t.easy, r.url);
  if (t.parsed)
    curl_easy_setopt(t.easy, CURLOPT_CURLU, t.parsed.get());
  else
    curl_easy_setopt(t.easy, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(t.easy, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(t.easy, CURLOPT_ERRORBUFFER, t.errbuf);
  // A transfer that is not added never ends on its own: the request fails instead.
  if (const CURLMcode mc = curl_multi_add_handle(multi, t.easy); mc != CURLM_OK) {
    t.res.detail = curl_multi_strerror(mc);
    release(t);
    return Failure::setup;
  }
  return Failure::none;
}

// The idle handle keeps no pointer into the request, which ends before the handle does.
void Engine::Impl::release(Transfer& t) {
  curl_easy_setopt(t.easy, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(t.easy, CURLOPT_CURLU, nullptr);
  curl_easy_setopt(t.easy, CURLOPT_PRIVATE, nullptr);
  curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, nullptr);
  idle.push_back(t.easy);
  t.easy = nullptr;
}

bool Engine::Impl::attempt_ended(Transfer& t, CURLcode code) {
  const Request& r = *t.req;
  Response& res = t.res;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &res.status);
  res.detail.clear();
  if (code != CURLE_OK)
    res.detail = t.errbuf[0] ? std::string(t.errbuf) : std::string(curl_easy_strerror(code));
  bool final = true;
  // Neither a refused redirect, nor the caller's error, nor a body over its limit passes
  // with another attempt.
  if (auto refused = refused_redirect(t.easy, code, r.url)) {
    res.failure = Failure::refused_redirect;
    res.detail = std::move(*refused);
  } else if (t.callback_error) {
    res.failure = Failure::sink;
    res.error = std::move(t.callback_error);
  } else if (t.too_long) {
    res.failure = Failure::too_large;
  } else if (t.over_length) {
    res.failure = Failure::longer_than_announced;
  } else if (res.status != 0 && !is_2xx(res.status)) {
    // The status decides once the answer's head has arrived, whatever happens to its body.
    res.failure = Failure::status;
    final = std::ranges::find(r.retry.final_statuses, res.status) != r.retry.final_statuses.end();
  } else if (code != CURLE_OK) {
    res.failure = Failure::transport;
    final = false;
  } else {
    res.failure = Failure::none;
  }
  if (res.failure == Failure::none) return true;
  res.body.clear();
  res.body.shrink_to_fit();
  if (final || r.retry.attempts <= 1) return true;
  t.wake = Clock::now() + r.retry.first_pause * (1L << (res.attempts - 1));
  return false;
}

void Engine::run(std::span<const Request* const> requests, std::size_t parallel,
                 const std::function<void(std::size_t, Response&)>& on_done) {
  Impl& m = *impl_;
  std::lock_guard lock(m.mutex);
  if (parallel == 0) parallel = 1;
  std::vector<Transfer> transfers(requests.size());
  std::size_t next = 0;
  std::vector<Transfer*> paused;
  std::size_t in_flight = 0;

  auto finish = [&](Transfer& t) {
    --in_flight;
    on_done(t.index, t.res);
  };
  // Starts an attempt; one that cannot start ends the request at once.
  auto start = [&](Transfer& t) {
    const Failure f = ready() ? m.start_attempt(t) : Failure::setup;
    if (f == Failure::none) return;
    t.res.failure = f;
    finish(t);
  };

  while (next < transfers.size() || in_flight > 0) {
    while (in_flight < parallel && next < transfers.size()) {
      Transfer& t = transfers[next];
      t.req = requests[next];
      t.index = next++;
      ++in_flight;
      start(t);
    }

    // Pauses that have run out: the next attempt, or the end after the last one.
    const auto now = Clock::now();
    for (std::size_t i = 0; i < paused.size();) {
      Transfer& t = *paused[i];
      if (t.wake > now) {
        ++i;
        continue;
      }
      paused.erase(paused.begin() + static_cast<std::ptrdiff_t>(i));
      if (t.res.attempts < t.req->retry.attempts) {
        start(t);
      } else {
        finish(t);
      }
    }

    int running = 0;
    if (m.multi) curl_multi_perform(m.multi, &running);
    int left = 0;
    while (CURLMsg* msg = m.multi ? curl_multi_info_read(m.multi, &left) : nullptr) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode code = msg->data.result;
      Transfer* t = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      curl_multi_remove_handle(m.multi, easy);
      const bool finished = m.attempt_ended(*t, code);
      m.release(*t);
      if (finished)
        finish(*t);
      else
        paused.push_back(t);
    }
    if (next < transfers.size() && in_flight < parallel) continue;
    if (next >= transfers.size() && in_flight == 0) break;

    long wait_ms = 1000;
    if (!paused.empty()) {
      auto soonest = paused.front()->wake;
      for (auto* t : paused) soonest = std::min(soonest, t->wake);
      auto d = std::chrono::ceil<std::chrono::milliseconds>(soonest - Clock::now()).count();
      wait_ms = std::clamp<long>(d, 0, wait_ms);
    }
    long curl_ms = -1;
    curl_multi_timeout(m.multi, &curl_ms);
    if (curl_ms >= 0) wait_ms = std::min(wait_ms, curl_ms);
    if (wait_ms > 0) curl_multi_poll(m.multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
  }
}

Response Engine::perform(const Request& request) {
  Response out;
  const Request* one[] = {&request};
  run(one, 1, [&](std::size_t, Response& r) { out = std::move(r); });
  return out;
}

Response download_to(Engine& engine, NewFile& file, Request request, digest::Sha256Stream* hash) {
  auto open = [&]() -> Result<void> {
    if (file.fd) return {};
    auto made = file.open();
    if (!made) return std::unexpected(std::move(made.error()));
    file.fd = std::move(*made);
    return {};
  };
  auto then_head = std::move(request.on_head);
  auto then_piece = std::move(request.sink);
  request.on_head = [&](const Head& head) -> Result<void> {
    if (auto r = open(); !r) return r;
    return then_head ? then_head(head) : Result<void>{};
  };
  request.sink = [&](std::string_view piece) -> Result<void> {
    if (auto r = open(); !r) return r;
    if (hash) hash->update(piece);
    if (auto r = files::write_all(file.fd.get(), piece); !r) return r;
    return then_piece ? then_piece(piece) : Result<void>{};
  };
  return engine.perform(request);
}

}  // namespace varnok::http
