// The shard website client: announcements and server status over libcurl.
#include "varnok/site.hpp"

#include <curl/curl.h>

#include <utility>

#include "varnok/build_config.hpp"
#include "varnok/curl_global.hpp"
#include "varnok/json_write.hpp"
#include "varnok/redirects.hpp"

namespace varnok {

Result<void> read_json(json::Reader& r, Duyuru& v) {
  return r.record("Duyuru", {json::req("date", v.date), json::req("title", v.title),
                             json::opt("summary", v.summary), json::opt("image", v.image),
                             json::opt("url", v.url)});
}

Result<void> read_json(json::Reader& r, DuyuruYaniti& v) {
  return r.record("DuyuruYaniti", {json::opt("items", v.items)});
}

Result<void> read_json(json::Reader& r, Durum& v) {
  return r.record("Durum", {json::opt("online", v.online), json::opt("up", v.up)});
}

// The ordered object keeps the keys in the order they are written here, and optional fields get
// their key even when they hold nothing.
void to_json(nlohmann::ordered_json& j, const Duyuru& v) {
  j = nlohmann::ordered_json::object();
  j["date"] = v.date;
  j["title"] = v.title;
  j["summary"] = json::or_null(v.summary);
  j["image"] = json::or_null(v.image);
  j["url"] = json::or_null(v.url);
}

void to_json(nlohmann::ordered_json& j, const Durum& v) {
  j = nlohmann::ordered_json::object();
  j["online"] = json::or_null(v.online);
  j["up"] = json::or_null(v.up);
}

namespace site {

namespace {

// Covers the whole request, from connecting through redirects to the last byte of the body.
constexpr long TIMEOUT_MS = 3000;
// Used twice: news_url() asks the server for this many items, and duyurular() cuts a longer answer
// down to it.
constexpr std::size_t NEWS_LIMIT = 4;

CURL* easy(void* p) {
  return static_cast<CURL*>(p);
}

// What the two curl callbacks share during one request. It lives on the stack of get() and points
// at the response being filled.
struct Transfer {
  CURL* curl;
  Client::Response* out;
  // Whether the header block being read has had a Location line; each status line clears it.
  bool location = false;
};

// News and status answers are a few KiB; an endless one ends the request here.
constexpr std::size_t MAX_BODY = 16 << 20;

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto& body = static_cast<Transfer*>(user)->out->body;
  // Checked before appending, so the body never grows past 16777216 bytes. The error return makes
  // curl end the transfer as failed, and get() then fills in the error text.
  if (body.size() + size * n > MAX_BODY) return CURL_WRITEFUNC_ERROR;
  body.append(data, size * n);
  return size * n;
}

// Tells when the head of the final answer is complete (not a redirect that curl follows).
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  // Curl hands over the header lines of every answer on the way, interim ones and redirects
  // included, so each status line starts the bookkeeping again.
  if (line.starts_with("HTTP/")) {
    t.out->head = false;
    t.location = false;
  } else if (line.size() >= 9 && (line[0] == 'L' || line[0] == 'l') &&
             curl_strnequal(line.data(), "location:", 9)) {
    t.location = true;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    // A 100 is interim, and so is a 302 with a Location, because curl goes on to another answer. A
    // 304 without a Location is final and sets head. If the redirect limit runs out, the last
    // answer was still a redirect and head stays false.
    const bool interim = code < 200 || (code >= 300 && code < 400 && t.location);
    t.out->head = !interim;
  }
  // Curl takes any other count than the one it passed in as an error and stops the transfer.
  return size * n;
}

// Drops all trailing slashes, so that the paths added by the URL builders, which start with one,
// do not double it: "host//" becomes "host".
std::string base_of(std::string_view site) {
  while (site.ends_with('/')) site.remove_suffix(1);
  return std::string(site);
}

}  // namespace

// The source is left with a null handle, so exactly one client cleans it up.
Client::Client(Client&& o) noexcept : curl_(std::exchange(o.curl_, nullptr)) {}
Client& Client::operator=(Client&& o) noexcept {
  // On self-assignment the cleanup below would free the handle that the client then goes on
  // holding.
  if (this != &o) {
    if (curl_) curl_easy_cleanup(easy(curl_));
    curl_ = std::exchange(o.curl_, nullptr);
  }
  return *this;
}
Client::~Client() {
  if (curl_) curl_easy_cleanup(easy(curl_));
}

// Makes a client whose handle carries the options that stay the same for all its requests; get()
// adds those of the single request. Any option that curl rejects gives nullopt rather than a
// half-configured client.
std::optional<Client> istemci(const std::filesystem::path& ca_file) {
  if (!curl_global_ready()) return std::nullopt;
  CURL* c = curl_easy_init();
  if (!c) return std::nullopt;
  // Owned from here on, so the early returns below free the handle through the destructor.
  Client client(c);
  static const std::string agent = std::string("varnok-launcher/") + APP_VERSION;
  // NOSIGNAL keeps curl from using signals for its timeouts, which matters when requests run on
  // several threads.
  if (curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str()) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, TIMEOUT_MS) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L) != CURLE_OK)
    return std::nullopt;
  // With a CA file given, the certificate directory is switched off, so that only the file decides
  // which servers are accepted. An empty path leaves curl's defaults as they are.
  if (!ca_file.empty() && (curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str()) != CURLE_OK ||
                           curl_easy_setopt(c, CURLOPT_CAPATH, nullptr) != CURLE_OK))
    return std::nullopt;
  return client;
}

// Makes one blocking GET and reports each outcome through the Response instead of throwing an
// error of its own. A body that breaks off after a complete head leaves head true and error
// filled, so callers have to look at both.
Client::Response Client::get(const std::string& url) {
  Response out;
  CURL* c = easy(curl_);
  // Only an absolute address is sent: curl would otherwise guess a scheme.
  CURLU* u = curl_url();
  if (!u) {
    out.error = "out of memory";
    return out;
  }
  // Flags of 0 demand a scheme: "host/api/news" ends here with the parser's text, before anything
  // is sent.
  if (CURLUcode uc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK) {
    out.error = curl_url_strerror(uc);
    curl_url_cleanup(u);
    return out;
  }
  Transfer t{c, &out};
  char errbuf[CURL_ERROR_SIZE] = {};
  // Curl keeps only the pointer to the parsed address, so it has to live until the transfer is
  // over and is detached below before it is freed.
  curl_easy_setopt(c, CURLOPT_CURLU, u);
  // Needs the address the request starts from, since its scheme decides which redirects are
  // allowed.
  redirects::restrict(c, url);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  const CURLcode rc = curl_easy_perform(c);
  // Read whatever the result code says: a body cut off after a 200 still reports 200, and 0 means
  // that no answer came.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  // Tested first because curl's own text for this case would not name the refused target. For
  // other failures the error buffer is more exact than the general text of the code, but it can be
  // empty.
  if (auto refused = redirects::refusal(c, rc, url))
    out.error = std::move(*refused);
  else if (rc != CURLE_OK)
    out.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  // The handle outlives this call while the parsed address and the buffer do not, so both are
  // detached before they go away.
  curl_easy_setopt(c, CURLOPT_CURLU, nullptr);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_url_cleanup(u);
  return out;
}

// With "host/" and "tr" the result is "host/api/news?lang=tr&limit=4".
std::string news_url(std::string_view site, std::string_view dil) {
  return base_of(site) + "/api/news?lang=" + std::string(dil) +
         "&limit=" + std::to_string(NEWS_LIMIT);
}

std::string status_url(std::string_view site, std::string_view dil) {
  return base_of(site) + "/api/status?lang=" + std::string(dil);
}

std::string status_text(long status) {
  // Searched from end to end on each call, so the order of the rows does not matter as long as no
  // code appears twice.
  static constexpr std::pair<long, const char*> reasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // Stays in place for a code not in the table: 299 gives "299 <unknown status code>".
  const char* reason = "<unknown status code>";
  for (const auto& [code, text] : reasons)
    if (code == status) reason = text;
  return std::to_string(status) + " " + reason;
}

// Every failure gives an empty list, the same as a server without news; the difference shows only
// in the line written to err. A client that cannot be created writes no line.
std::vector<Duyuru> duyurular(std::string_view site, std::string_view dil, std::ostream& err,
                              const std::filesystem::path& ca_file) {
  // One write per line, so lines of requests running at the same time do not interleave.
  auto say = [&err](const std::string& line) {
    err.write(line.data(), std::streamsize(line.size())).flush();
  };
  auto client = istemci(ca_file);
  if (!client) return {};
  const std::string url = news_url(site, dil);
  const auto answer = client->get(url);
  // The order of the checks picks the message: without a head the server counts as unreachable,
  // then a bad status is named, even if its body also broke off.
  if (!answer.head) {
    say("duyurulara ulaşılamadı: " + answer.error + "\n");
    return {};
  }
  if (answer.status < 200 || answer.status > 299) {
    say("duyurular: " + status_text(answer.status) + " " + url + "\n");
    return {};
  }
  // Reached only with a 2xx head, so here the body failed on its way, for example by the time
  // limit or by MAX_BODY.
  if (!answer.error.empty()) {
    say("duyurular okunamadı: " + answer.error + "\n");
    return {};
  }
  auto parsed = json::from_bytes<DuyuruYaniti>(answer.body);
  if (!parsed) {
    say("duyurular çözümlenemedi: " + parsed.error().message() + "\n");
    return {};
  }
  auto& items = parsed->items;
  // The limit in the address is only a request. Of seven items sent anyway, the first four are
  // kept.
  if (items.size() > NEWS_LIMIT) items.resize(NEWS_LIMIT);
  // items is a reference into parsed, so without the move the list would be copied.
  return std::move(items);
}

// Takes the same path as duyurular() but writes no messages: an unreachable server, a non-2xx
// status, a broken body and unreadable JSON all give nullopt.
std::optional<Durum> sunucu_durumu(std::string_view site, std::string_view dil,
                                   const std::filesystem::path& ca_file) {
  auto client = istemci(ca_file);
  if (!client) return std::nullopt;
  const auto answer = client->get(status_url(site, dil));
  if (!answer.head || answer.status < 200 || answer.status > 299 || !answer.error.empty())
    return std::nullopt;
  auto parsed = json::from_bytes<Durum>(answer.body);
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace site
}  // namespace varnok
