// The update server's client: URL joining, the request settings and their wording, the
// manifest and the chunk source.
#include <zstd.h>

#include <algorithm>

#include "varnok/base/text.hpp"
#include "varnok/build_config.hpp"
#include "varnok/http/redirects.hpp"
#include "varnok/update/sync.hpp"

namespace varnok::sync {

namespace {

// Turns paths below one base URL into requests with common settings, runs them on an engine the
// client owns, and words a failed response as an Error. The manifest goes through get as one
// retried request held in memory, while the chunk source builds a request per wanted chunk and
// hands the whole batch to the same engine. Both paths end in error_of, which takes the request
// beside the response because the URL, the body limit and the retry setting shape the message.
constexpr int ATTEMPTS = 3;
constexpr std::chrono::milliseconds FIRST_PAUSE{400};
constexpr std::chrono::milliseconds CONNECT_TIMEOUT{15000};

// Status error of a single request, naming the status and the URL.
std::string status_message(long status, std::string_view url) {
  // Tested from the top down, so 503 is "server", 404 is "client", and anything below 400 that
  // still counts as a failure is "unexpected".
  const char* kind = status >= 500 ? "server" : status >= 400 ? "client" : "unexpected";
  return std::string("HTTP status ") + kind + " error (" + std::to_string(status) + ") for url (" +
         std::string(url) + ")";
}

// "HTTP {}" errors and the refusal text of 403/429.
std::string refusal_message(long status, std::string_view url) {
  return "Güncelleme sunucusu isteği reddetti (HTTP " + std::to_string(status) +
         "). CDN'in bot koruması ya da hız sınırı engelliyor olabilir.\n" + std::string(url);
}

// A body (or an announced length) over the request's limit; not retried.
std::string too_large_message(std::uint64_t limit, std::string_view url) {
  return "Güncelleme sunucusunun yanıtı çok büyük (en çok " + size_limit_text(limit) + ").\n" +
         std::string(url);
}

}  // namespace

// The client is made whatever libcurl says: an engine it could not set up fails every request
// with the set-up error, which error_of words.
Client::Client(std::string base_url) : engine_(std::make_unique<http::Engine>()) {
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  base_url_ = std::move(base_url);
}

Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

// The constructor strips trailing slashes from the base and this strips leading ones from the
// path, so exactly one joins them: base "x//" and path "/a/b" give "x/a/b".
std::string Client::url(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string out;
  out.reserve(base_url_.size() + 1 + path.size());
  out += base_url_;
  out += '/';
  out += path;
  return out;
}

http::Request Client::request(std::string url, bool retry) const {
  static const std::string agent = std::string("VarnokLauncher/") + APP_VERSION;
  http::Request r;
  r.url = std::move(url);
  r.url_form = http::UrlForm::spaces_encoded;
  r.user_agent = agent;
  r.connect_timeout = CONNECT_TIMEOUT;
  r.stall = {STALL_RATE, stall_timeout_};
  r.max_redirects = 10;
  r.ca_file = ca_file_;
  // error_of recognises a retried request by attempts above 1, so ATTEMPTS has to stay at 2 or
  // more for its wording to hold.
  if (retry) r.retry = {ATTEMPTS, FIRST_PAUSE, {403, 429}};
  return r;
}

// Call it once per response: a sink's error is moved out, not copied. A response without a failure
// gives an empty Error.
Error Client::error_of(const http::Request& request, http::Response& response) const {
  const std::string& url = request.url;
  const bool retry = request.retry.attempts > 1;
  // Only retried requests get the URL as context here; a single request returns the bare cause.
  auto given_up = [&](Error e) {
    return retry ? std::move(e).context("indirilemedi: " + url) : std::move(e);
  };
  switch (response.failure) {
    case http::Failure::none:
      break;
    case http::Failure::setup: {
      Error e = response.detail.empty()
                    ? Error("http istemcisi açılamadı")
                    : Error(response.detail).context("http istemcisi açılamadı");
      return std::move(e).context("indirilemedi: " + url);
    }
    case http::Failure::refused_redirect:
      return Error(http::redirect_refusal_text(response.detail)).context("indirilemedi: " + url);
    case http::Failure::sink:
      return std::move(*response.error);
    case http::Failure::too_large:
      return Error(too_large_message(request.max_body, url));
    case http::Failure::status:
      // This text and the 403/429 one already contain the URL, so neither passes through given_up.
      // A retried 503 does, as "HTTP 503" under the URL context.
      if (!retry) return Error(status_message(response.status, url));
      if (response.status == 403 || response.status == 429)
        return Error(refusal_message(response.status, url));
      return given_up(Error("HTTP " + std::to_string(response.status)));
    case http::Failure::longer_than_announced:
      return given_up(Error("body longer than its announced length"));
    case http::Failure::bad_url:
    case http::Failure::transport:
      return given_up(Error(response.detail));
  }
  return Error();
}

Result<std::string> Client::get(std::string_view path) {
  http::Request req = request(url(path), true);
  req.max_body = MAX_MANIFEST_BODY;
  http::Response res = engine_->perform(req);
  if (!res.ok()) return fail(error_of(req, res));
  return std::move(res.body);
}

Result<Manifest> Client::fetch_manifest(std::string_view channel) {
  auto body = get(std::string(channel) + "/manifest.json");
  if (!body) return std::unexpected(std::move(body.error()));
  return Manifest::parse(*body);
}

void HttpChunkSource::fetch(std::span<const ChunkRef* const> wanted,
                            const std::function<void(std::size_t, Result<std::string>&)>& got) {
  std::vector<http::Request> requests;
  std::vector<const http::Request*> order;
  // order points into requests, so the full capacity is reserved first; a reallocation during the
  // loop would leave the earlier pointers dangling.
  requests.reserve(wanted.size());
  order.reserve(wanted.size());
  for (const ChunkRef* c : wanted) {
    requests.push_back(client_.request(client_.url(chunk::object_path(c->h)), true));
    // No honest object of a chunk is much longer than the chunk's largest compressed form.
    requests.back().max_body =
        ZSTD_compressBound(std::max<std::uint64_t>(c->n, chunk::MAX_SIZE)) + (1 << 20);
    order.push_back(&requests.back());
  }
  client_.engine().run(order, PARALLEL, [&](std::size_t i, http::Response& res) {
    Result<std::string> object = std::move(res.body);
    // A moved-from string may still hold storage; the swap releases it before got runs.
    std::string().swap(res.body);
    if (!res.ok()) object = std::unexpected(client_.error_of(requests[i], res));
    // i is the position in wanted, since requests were added in that order. A failed chunk is
    // reported here too, carrying its error instead of a body.
    got(i, object);
  });
}

}  // namespace varnok::sync
