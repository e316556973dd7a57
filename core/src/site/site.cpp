// The shard website client: announcements and server status over the HTTP engine.
#include "varnok/site/site.hpp"

#include <memory>
#include <utility>

#include "varnok/base/json_write.hpp"
#include "varnok/build_config.hpp"
#include "varnok/http/engine.hpp"
#include "varnok/http/redirects.hpp"

namespace varnok::site {

Result<void> read_json(json::Reader& r, Duyuru& v) {
  return r.record("Duyuru", {json::req("date", v.date), json::req("title", v.title),
                             json::opt("summary", v.summary), json::opt("image", v.image),
                             json::opt("url", v.url)});
}

// The items are read through the Duyuru overload above, so one reader defines what an announcement
// must contain.
Result<void> read_json(json::Reader& r, DuyuruYaniti& v) {
  return r.record("DuyuruYaniti", {json::opt("items", v.items)});
}

Result<void> read_json(json::Reader& r, Durum& v) {
  return r.record("Durum", {json::opt("online", v.online), json::opt("up", v.up)});
}

// Optional fields are written through or_null instead of being left out, so the set of keys is the
// same for each announcement.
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

namespace {

// Handed to the engine as the total time of a request, not as a limit for connecting alone.
constexpr std::chrono::milliseconds TIMEOUT{3000};
// Serves both as the limit parameter of the news address and as the cap on the list that
// duyurular() returns.
constexpr std::size_t NEWS_LIMIT = 4;
// News and status answers are a few KiB; an endless one ends the request here.
constexpr std::uint64_t MAX_BODY = 16 << 20;

// Removes every slash at the end, since the added paths bring their own: "host/" and "host" lead
// to the same address.
std::string base_of(std::string_view site) {
  while (site.ends_with('/')) site.remove_suffix(1);
  return std::string(site);
}

}  // namespace

// Takes over the engine. The CA file is kept beside it because it travels with each request and is
// not a setting of the engine.
Client::Client(std::unique_ptr<http::Engine> engine, std::filesystem::path ca_file)
    : engine_(std::move(engine)), ca_file_(std::move(ca_file)) {}
// Defaulted in this file, where http::Engine is complete, as unique_ptr needs for destroying it. A
// moved-from client holds no engine, so get() must not be called on it.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

// Gives nullopt when the engine does not report itself ready, so a client that exists starts out
// with a usable engine.
std::optional<Client> istemci(const std::filesystem::path& ca_file) {
  auto engine = std::make_unique<http::Engine>();
  if (!engine->ready()) return std::nullopt;
  return Client(std::move(engine), ca_file);
}

// Translates between the engine's request and response and the smaller Response of this client.
// Failures come back as text in error, never as an exception raised here.
Client::Response Client::get(const std::string& url) {
  static const std::string agent = std::string("varnok-launcher/") + APP_VERSION;
  http::Request req;
  req.url = url;
  // Asks for an absolute address, as the site address comes from the caller and may lack a scheme.
  req.url_form = http::UrlForm::absolute;
  req.user_agent = agent;
  req.total_timeout = TIMEOUT;
  req.max_redirects = 10;
  req.ca_file = ca_file_;
  req.max_body = MAX_BODY;
  http::Response answer = engine_->perform(req);
  Response out;
  // Head and status are passed on even after a failure, so that callers can tell a server that
  // never answered from a body that broke off.
  out.head = answer.head;
  out.status = answer.status;
  out.body = std::move(answer.body);
  // A refused redirect gets its own wording around the detail. For other failures an empty detail
  // is replaced by a fixed text, because callers recognise a failed body only by error not being
  // empty.
  if (answer.failure == http::Failure::refused_redirect)
    out.error = http::redirect_refusal_text(answer.detail);
  else if (answer.failure != http::Failure::none)
    out.error = answer.detail.empty() ? "http istemcisi" : answer.detail;
  return out;
}

// "host//" and "tr" give "host/api/news?lang=tr&limit=4".
std::string news_url(std::string_view site, std::string_view dil) {
  return base_of(site) + "/api/news?lang=" + std::string(dil) +
         "&limit=" + std::to_string(NEWS_LIMIT);
}

std::string status_url(std::string_view site, std::string_view dil) {
  return base_of(site) + "/api/status?lang=" + std::string(dil);
}

std::string status_text(long status) {
  // A plain list walked in full for each lookup; rows may be added anywhere, but a repeated code
  // would let the later row win.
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
  // The answer for codes missing above, so 299 becomes "299 <unknown status code>" and the number
  // is not lost.
  const char* reason = "<unknown status code>";
  for (const auto& [code, text] : reasons)
    if (code == status) reason = text;
  return std::to_string(status) + " " + reason;
}

// Never fails towards the caller: whatever goes wrong gives an empty list and, except when no
// client could be made, one line on err that says at which step.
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
  // Comes before the status check because without a final head the status does not describe a
  // usable answer.
  if (!answer.head) {
    say("duyurulara ulaşılamadı: " + answer.error + "\n");
    return {};
  }
  if (answer.status < 200 || answer.status > 299) {
    say("duyurular: " + status_text(answer.status) + " " + url + "\n");
    return {};
  }
  // The status was already found to be 2xx, so an error at this point concerns the body. A partial
  // body is dropped and not parsed.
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
  // A server may ignore the requested limit, and callers get no more than four items either way.
  if (items.size() > NEWS_LIMIT) items.resize(NEWS_LIMIT);
  // The move is needed because items only refers to a part of parsed; a plain return would copy
  // the list.
  return std::move(items);
}

// Asks once and silently. nullopt stands for any failure on the way and does not say that the
// server is down; that can only be read from a Durum that arrived.
std::optional<Durum> sunucu_durumu(std::string_view site, std::string_view dil,
                                   const std::filesystem::path& ca_file) {
  auto client = istemci(ca_file);
  if (!client) return std::nullopt;
  const auto answer = client->get(status_url(site, dil));
  // All four conditions are needed: a 200 with a body cut short passes the first three and is
  // caught only by its error text.
  if (!answer.head || answer.status < 200 || answer.status > 299 || !answer.error.empty())
    return std::nullopt;
  auto parsed = json::from_bytes<Durum>(answer.body);
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace varnok::site
