#pragma once
// The phone server's inside, shared by its sources and reached by its tests.
//
// Plain threads and POSIX sockets: one accept thread per server, one thread per connection.
// The threads share only the `Shared` record (atomics plus data written once at start, and the
// table of open connections under its own lock). Nobody without the token can keep the phone
// out: a request head has a deadline from the accept; an address that has shown the token is
// trusted and its connections are never closed for another address's; connections without the
// token are limited per address, and beyond a cap on them the oldest of the address that holds
// the most is closed to make room. A trusted address is limited too, but only by its own idle
// connections; and all connections together stay within a budget of descriptors that leaves a
// reserve to the rest of the launcher.
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "varnok/base/error.hpp"
#include "varnok/phone/phone.hpp"

namespace varnok::phone {

// One offered file: its path below the game folder ("/"-joined) and its size at listing time.
struct FileEntry {
  std::string path;
  std::uint64_t size = 0;
};

inline constexpr std::uint64_t MIN_PROGRESS = 65536;
// Descriptors left to the rest of the launcher (at most half the limit, for small limits).
inline constexpr std::uint64_t RESERVED_FILES = 64;

inline constexpr std::uint64_t IDLE_LIMIT_SECONDS = 1800;
inline constexpr std::size_t HEAD_LIMIT = 16384;
inline constexpr std::size_t BLOCK_SIZE = 262144;  // file data per send, stop looked at between

// One accepted connection, as the server keeps it while the connection's thread runs.
struct Connection {
  enum State : int {
    reading,  // from an address without a token-valid request yet: may be closed to make room
    guarded,  // the phone's (its address is trusted): never closed for another address's
    dropped,  // closed to make room
  };
  int fd = -1;
  std::uint64_t id = 0;  // accept order
  std::string address;   // the peer's address bytes (no port): one machine
  std::chrono::steady_clock::time_point accepted;
  std::atomic<int> state{reading};  // changed under the server's connection lock only
  // Its request was token-valid and is being answered (a body may be on its way): never closed
  // to make room. Changed under the server's connection lock only.
  std::atomic<bool> answering{false};
};

// State of one server, held jointly by its handle, its accept thread and its connections.
struct Shared {
  std::string token;
  std::string listing;  // the listing document, built once
  // The only paths that can be downloaded. What is served is the regular file found at the path
  // when it is asked for, so that a file an update has rebuilt since (written aside, renamed
  // over) is the one sent.
  std::set<std::string> files;
  int root = -1;  // the served folder, open for the server's life; files are opened below it
  Options options;
  std::chrono::steady_clock::time_point started;

  std::atomic<std::uint64_t> sent{0};       // file bytes written since the last listing request
  std::atomic<std::uint64_t> last_seen{0};  // seconds since start of the latest activity
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::atomic<bool> contacted{false};
  // Write waits that ended with the phone still within the progress rule; tests wait on it to
  // know that a stalled connection has looked at the clock.
  std::atomic<std::uint64_t> write_waits{0};

  Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared();

  // Takes in a connection accepted from address. A trusted address's connection is guarded at
  // once; when its address holds max_per_trusted already, the address's oldest idle one is
  // dropped, or the newcomer itself when none is idle. Any other one is counted against its
  // address and the cap: the address's oldest is dropped when it holds max_per_address already,
  // else at the cap the oldest of the address that holds the most. Then, beyond the budget of
  // descriptors, one more goes: the oldest unguarded one of the address that holds the most,
  // else the oldest idle one of the newcomer's own trusted address (the newcomer, at worst).
  // Never null; the record says whether the newcomer was dropped.
  std::shared_ptr<Connection> admit(int fd, std::string address = {});
  // Room for one more descriptor is coming: a connection dropped earlier has not closed yet,
  // or the oldest one of the address with the most unguarded connections is dropped now. False
  // when neither.
  bool make_room();
  // The server holds its whole budget, counting connections dropped that have not closed yet,
  // and some of those are closing: the next accept had better wait for them.
  bool room_coming() const;
  // The connection's request is token-valid: its address is trusted from now on, all its
  // connections are guarded, and this one is answering. False when it has been dropped already.
  bool trust(Connection& c);
  // The connection's thread is done with it; it closes the descriptor next.
  void release(const Connection& c);

  // Whole seconds since `started` on the server's clock.
  std::uint64_t seconds_since_start() const;
  // Seconds since start minus `last_seen`, never below 0.
  std::uint64_t idle() const;
  // A token-valid request or a block of file data: the idle count starts again.
  void touch() {
    last_seen.store(seconds_since_start());
    contacted.store(true);
  }

 private:
  // The rest need connections_mutex_.
  // Drops the oldest unguarded connection of the address that holds the most of them (of
  // equals, the one whose oldest is oldest); false when there is none.
  bool drop_from_largest();
  // Drops the unguarded connection id.
  void drop(std::uint64_t id);
  // Drops the oldest of ids (one trusted address's) that is not answering; false when none.
  bool drop_idle(const std::set<std::uint64_t>& ids);
  // Takes the connection out of its address's unguarded or guarded ones, where it is.
  void forget(const Connection& c);
  // Connections the budget of descriptors holds.
  std::size_t connection_budget() const;

  mutable std::mutex connections_mutex_;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections_;  // by accept order
  std::map<std::string, std::set<std::uint64_t>> unguarded_;          // reading ones, by address
  std::map<std::string, std::set<std::uint64_t>> guarded_;  // of trusted addresses, by address
  std::size_t unguarded_count_ = 0;
  std::set<std::string> trusted_;  // addresses that have made a token-valid request
  std::uint64_t next_connection_ = 0;
  std::size_t dropping_ = 0;  // dropped and not yet released
};

// The local network address: the IPv4 address the system would send from to the Internet,
// unless it is 0.0.0.0 or a loopback address. Nothing is sent.
std::optional<std::string> lan_ip();

// The offered files below root, depth first, names in byte order; dot-names (and everything
// inside dot-folders), symbolic links, non-regular files, Windows executables and paths that
// are not UTF-8 are passed over. A folder or entry that cannot be read fails the listing.
Result<std::vector<FileEntry>> list_files(const fs::path& root);

// 16 random bytes as 32 lower-case hex digits.
Result<std::string> new_token();

// The listing document: {"version":1,"total":…,"files":[{"path":…,"size":…},…]}, compact.
std::string listing_json(const std::vector<FileEntry>& files, std::uint64_t total);

// The QR code of text (error correction M, smallest version) as an SVG document:
// black modules on white, a 4-module quiet zone, at least 220 × 220 pixels.
Result<std::string> qr_svg(std::string_view text);

// Decodes %XX escapes ("+" stays "+"); none for a broken escape or a result that is not UTF-8.
std::optional<std::string> percent_decode(std::string_view text);

// Serves one request on a connected TCP socket and returns; the caller closes fd. conn, when
// given, is the connection's record: its accept time starts the head's deadline, and a
// token-valid request guards it and trusts its address.
Result<void> handle(int fd, const std::shared_ptr<Shared>& shared, Connection* conn = nullptr);

// Accepts connections on a non-blocking listener until `stop` is set or the server has been
// idle for more than 1800 seconds; closes the listener before returning.
void accept_loop(int listener, std::shared_ptr<Shared> shared);

// The machine a peer address stands for: its IP address bytes, without the port.
std::string peer_machine(const sockaddr_storage& peer);
// Sends up to len bytes of file from offset to a socket, in the kernel where it can
// (platform::send_file), else through a buffer; moves offset on by what was sent. 0 at the end
// of the file; -1 with errno like send.
ssize_t send_file_some(int fd, int file, std::uint64_t& offset, std::size_t len);
// Keeps SIGPIPE from the calling thread's own writes (sendfile has no MSG_NOSIGNAL): it stays
// pending for the thread and is dropped with it.
void block_sigpipe();

// Length of the Unicode white-space character at the start of s, 0 when there is none.
std::size_t space_at(std::string_view s);

}  // namespace varnok::phone
