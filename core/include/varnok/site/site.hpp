#pragma once
// The shard website's small JSON interface: the latest announcements and the server status.
// Both are decoration: every failure gives an empty answer, never an error.
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varnok/base/json.hpp"

namespace varnok::http {
class Engine;
}

namespace varnok::site {

// One announcement; written back with its keys in this order, absent ones as null.
struct Duyuru {
  std::string date;  // YYYY-MM-DD
  std::string title;
  std::optional<std::string> summary;
  std::optional<std::string> image;
  std::optional<std::string> url;
};

// The news endpoint's answer (read only); no "items" is an empty list.
struct DuyuruYaniti {
  std::vector<Duyuru> items;
};

// The status endpoint's answer; written back as {"online":…,"up":…}, absent ones as null.
struct Durum {
  std::optional<std::uint32_t> online;
  std::optional<bool> up;  // false when the website's reading of the game server is stale
};

Result<void> read_json(json::Reader& r, Duyuru& v);
Result<void> read_json(json::Reader& r, DuyuruYaniti& v);
Result<void> read_json(json::Reader& r, Durum& v);
void to_json(nlohmann::ordered_json& j, const Duyuru& v);
void to_json(nlohmann::ordered_json& j, const Durum& v);

// An HTTP client for one request: user agent "varnok-launcher/<version>", 3 s in total.
class Client {
 public:
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  struct Response {
    bool head = false;  // a complete answer head arrived
    long status = 0;
    std::string body;
    std::string error;  // empty on success
  };
  // GET url; error holds the client's text when sending, waiting or reading failed.
  Response get(const std::string& url);

 private:
  friend std::optional<Client> istemci(const std::filesystem::path& ca_file);
  Client(std::unique_ptr<http::Engine> engine, std::filesystem::path ca_file);
  std::unique_ptr<http::Engine> engine_;
  std::filesystem::path ca_file_;
};

// A fresh client, or none when one cannot be built. Tests give a certificate authority file
// of their own to trust instead of the system's roots.
std::optional<Client> istemci(const std::filesystem::path& ca_file = {});

// "{site}/api/news?lang={dil}&limit=4" with site's trailing slashes removed.
std::string news_url(std::string_view site, std::string_view dil);
// "{site}/api/status?lang={dil}".
std::string status_url(std::string_view site, std::string_view dil);

// "404 Not Found": the status number and its standard reason phrase.
std::string status_text(long status);

// At most the first four announcements; a failure writes one line to err and gives none.
std::vector<Duyuru> duyurular(std::string_view site, std::string_view dil,
                              std::ostream& err = std::cerr,
                              const std::filesystem::path& ca_file = {});
// The server status, or none on any failure (silently).
std::optional<Durum> sunucu_durumu(std::string_view site, std::string_view dil,
                                   const std::filesystem::path& ca_file = {});

}  // namespace varnok::site
