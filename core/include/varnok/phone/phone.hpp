#pragma once
// Phone transfer: a small HTTP server on the local network that offers the game folder to the
// shard's phone app under a random token, shown to the player as a QR code.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "varnok/base/error.hpp"

namespace varnok::phone {

namespace fs = std::filesystem;

// What `PhoneServer::progress` reports; as JSON its keys are sent, total, running, done, idle.
struct PhoneProgress {
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
  bool running = false;
  bool done = false;
  std::optional<std::uint64_t> idle;  // null until a phone has made a token-valid request
};
void to_json(nlohmann::ordered_json& j, const PhoneProgress& p);

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Tunables of a server; tests swap in a clock they can move forward and a short read time-out.
struct Options {
  Clock clock = [] { return std::chrono::steady_clock::now(); };
  // The whole request head must arrive within this time of the connection's accept.
  std::chrono::milliseconds read_timeout{30000};
  // A phone that takes fewer than MIN_PROGRESS bytes in this long is dropped, so that its
  // connection thread and open file do not stay behind (also after the server has stopped).
  std::chrono::milliseconds write_timeout{30000};
  // Connections from addresses that have not made a token-valid request, open at once; beyond
  // it the oldest of the address that holds the most of them is closed. Connections of trusted
  // addresses do not count. Well below the usual 1,024 open files, with room for a file per
  // transfer and for the rest of the program.
  std::size_t max_connections = 64;
  // Connections open at once from one address without the token; beyond it that address's
  // oldest is closed, so that one machine cannot crowd out the others.
  std::size_t max_per_address = 8;
  // Connections open at once from one trusted address (the phone, or whatever else shares its
  // address); beyond it that address's oldest idle one (not yet answering a token-valid request)
  // is closed, or the newcomer when all of them are answering.
  std::size_t max_per_trusted = 16;
  // Descriptors the server may hold, all its connections together (each counts two: its socket
  // and the file it sends). 0: the process's open-file limit less a reserve that the server
  // never takes from the rest of the launcher. At it, a connection without the token is closed
  // to make room, else a trusted newcomer's own address's oldest idle one, else the newcomer.
  std::size_t max_files = 0;
};

// The state that a server's threads share (phone/internal.hpp).
struct Shared;

// A running phone transfer server. Destroying it stops the server: the accept thread closes the
// port within about 100 ms, transfers end before their next block.
class PhoneServer {
 public:
  // Serves root on the local network address ("no_wifi" when there is none).
  static Result<PhoneServer> start(const fs::path& root, Options options = {});
  // Serves root, with ip (IPv4 or IPv6 text) as the address in the URL and QR code.
  static Result<PhoneServer> start_on(const fs::path& root, std::string_view ip,
                                      Options options = {});

  PhoneServer(PhoneServer&&) noexcept = default;
  PhoneServer& operator=(PhoneServer&& other) noexcept;
  PhoneServer(const PhoneServer&) = delete;
  PhoneServer& operator=(const PhoneServer&) = delete;
  ~PhoneServer();

  const std::string& url() const { return url_; }
  const std::string& svg() const { return svg_; }
  std::uint64_t total() const { return total_; }
  std::size_t files() const { return files_; }
  // For tests, which reach its members through the private header.
  const std::shared_ptr<Shared>& shared() const { return shared_; }

  PhoneProgress progress() const;
  // What the phone tab shows: {"files":…,"svg":…,"total":…,"url":…} (keys ascending).
  nlohmann::json summary() const;

 private:
  PhoneServer() = default;
  void stop();

  std::string url_;
  std::string svg_;
  std::shared_ptr<Shared> shared_;
  std::uint64_t total_ = 0;
  std::size_t files_ = 0;
};

}  // namespace varnok::phone
