// Starting, running and stopping the phone transfer server.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>  // getentropy
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include "phone/internal.hpp"
#include "varnok/base/digest.hpp"
#include "varnok/base/files.hpp"
#include "varnok/base/platform.hpp"
#include "varnok/base/text.hpp"

namespace varnok::phone {

// The idle key is written even when there is no value, as null, so a reader finds the same five
// keys in each answer, in the order set here.
void to_json(nlohmann::ordered_json& j, const PhoneProgress& p) {
  j = nlohmann::ordered_json::object();
  j["sent"] = p.sent;
  j["total"] = p.total;
  j["running"] = p.running;
  j["done"] = p.done;
  j["idle"] = p.idle ? nlohmann::ordered_json(*p.idle) : nlohmann::ordered_json(nullptr);
}

namespace {

// Any address outside the local network serves; the UDP "connection" sends nothing.
constexpr const char* PROBE_ADDRESS = "1.1.1.1";

// Judged by what follows the last dot, in lower case: "Setup.EXE" gives "exe" and is skipped,
// "a.exe.zip" gives "zip" and is kept. A name without a dot, or with its last dot in front, has no
// extension here.
bool is_windows_program(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = ascii_lower(name.substr(dot + 1));
  static constexpr std::string_view skipped[] = {"exe", "dll", "msi", "bat", "cmd", "lnk", "url"};
  return std::ranges::find(skipped, ext) != std::end(skipped);
}

// The path as lossy UTF-8, so that the message can always be shown and written as JSON.
Error walk_error(const fs::path& path, int err) {
  return Error(path_text(path) + ": " + sys_message(err));
}

// One folder of the walk: dir is open on path; rel holds the components up to here and
// rel_ok whether all of them are UTF-8.
Result<void> walk(int dir, const fs::path& path, const std::string& rel, bool rel_ok,
                  std::vector<FileEntry>& out) {
  // A successful fdopendir takes the descriptor over, so closedir closes it later; after a failure
  // it is still ours to close. Either way the caller must not use dir again. errno is saved first
  // because close may change it.
  DIR* d = ::fdopendir(dir);
  if (!d) {
    const int err = errno;
    ::close(dir);
    return fail(walk_error(path, err));
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error; clearing errno before the call is what
    // tells the two apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) {
        const int err = errno;
        ::closedir(d);
        return fail(walk_error(path, err));
      }
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  // The order holds within one folder, not over whole paths: folder "a" sorts before "a.txt", so
  // "a/x" is listed first, although "a.txt" is the smaller string.
  std::ranges::sort(names);  // byte order: char_traits<char> compares as unsigned char

  Result<void> result;
  for (const auto& name : names) {
    if (name.starts_with('.')) continue;  // hidden, and a hidden folder is not entered
    const fs::path child = path / name;
    struct stat st {};
    // Asked relative to the open folder and without following links, so a link shows up as a link
    // and falls out at the regular-file test below.
    if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result = fail(walk_error(child, errno));
      break;
    }
    // A folder whose name is not UTF-8 is still walked, and an error inside it still ends the
    // walk, but nothing below it can be listed, since ok stays false all the way down.
    const bool ok = rel_ok && valid_utf8(name);
    const std::string child_rel = rel.empty() ? name : rel + "/" + name;
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW covers the gap since fstatat: if a link has taken the folder's place meanwhile,
      // the open fails instead of leading out of the tree.
      const int sub =
          ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        result = fail(walk_error(child, errno));
        break;
      }
      // The call takes sub over and closes it. An error leaves the loop by break rather than
      // return, so that this level's closedir still runs.
      result = walk(sub, child, child_rel, ok, out);
      if (!result) break;
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;  // links, devices, sockets, pipes
    if (is_windows_program(name)) continue;
    if (!ok) continue;  // not representable in the listing
    out.push_back({child_rel, static_cast<std::uint64_t>(st.st_size)});
  }
  ::closedir(d);
  return result;
}

}  // namespace

// Runs when the last holder lets go, be it the PhoneServer, the accept thread or a connection's
// thread, so the folder stays open as long as one of them remains.
Shared::~Shared() {
  if (root >= 0) ::close(root);
}

// Registers a new connection and keeps the numbers within the limits. A trusted address has its
// connections in guarded_, others in unguarded_, and room is made by dropping older ones rather
// than by refusing the newcomer outright. Everything after the clock reading happens under the
// lock.
std::shared_ptr<Connection> Shared::admit(int fd, std::string address) {
  auto conn = std::make_shared<Connection>();
  conn->fd = fd;
  conn->address = std::move(address);
  conn->accepted = options.clock();
  std::lock_guard lock(connections_mutex_);
  conn->id = next_connection_++;
  connections_.emplace(conn->id, conn);
  const bool trusted = trusted_.contains(conn->address);
  if (trusted) {
    conn->state.store(Connection::guarded);
    auto& mine = guarded_[conn->address];
    mine.insert(conn->id);
    // Its own idle ones make room, the newcomer at worst: never one that is answering.
    if (mine.size() > std::max<std::size_t>(options.max_per_trusted, 1)) (void)drop_idle(mine);
  } else {
    // A limit of 0 works as 1. With per_address 2 and two connections open, a third from the same
    // address pushes out the first id of that address's set.
    const std::size_t per_address = std::max<std::size_t>(options.max_per_address, 1);
    const std::size_t cap = std::max<std::size_t>(options.max_connections, 1);
    auto& mine = unguarded_[conn->address];
    if (mine.size() >= per_address)
      drop(*mine.begin());
    else if (unguarded_count_ >= cap)
      drop_from_largest();
    // Looked up again: a drop may have taken the address's entry away.
    unguarded_[conn->address].insert(conn->id);
    // Counted after the drops above, which therefore saw only the others: the newcomer was not in
    // the set yet and could not be their victim. The count equals the sum of the sizes of the sets
    // in unguarded_.
    ++unguarded_count_;
  }
  // Those dropped are closing already; beyond the budget one more of the others goes.
  if (connections_.size() - dropping_ > connection_budget() && !drop_from_largest() && trusted)
    if (const auto it = guarded_.find(conn->address); it != guarded_.end())
      (void)drop_idle(it->second);
  // The newcomer itself may have been dropped by now. It is returned all the same, because its
  // thread still has to release the record and close the descriptor.
  return conn;
}

// A connection that is already closing counts as room, so repeated failures to accept do not drop
// one more each time. False means that there are only guarded connections, which are not given up
// here.
bool Shared::make_room() {
  std::lock_guard lock(connections_mutex_);
  return dropping_ > 0 || drop_from_largest();
}

// Dropped connections keep their records, and their descriptors, until their threads are through.
// With a budget of 10, ten records and one of them dropping, this is true; with none dropping it
// is false, and admit makes the room itself.
bool Shared::room_coming() const {
  std::lock_guard lock(connections_mutex_);
  return dropping_ > 0 && connections_.size() >= connection_budget();
}

// Marks the address as trusted and moves its connections, not just c, from unguarded_ to guarded_.
// False means that c was dropped before it got here; its address then gains nothing.
bool Shared::trust(Connection& c) {
  std::lock_guard lock(connections_mutex_);
  if (c.state.load() == Connection::dropped) return false;
  trusted_.insert(c.address);
  // Set under the lock that admit holds when it calls drop_idle, so c cannot be picked as idle
  // between becoming guarded and starting its answer.
  c.answering.store(true);
  const auto it = unguarded_.find(c.address);
  if (it == unguarded_.end()) return true;
  auto& guarded = guarded_[c.address];
  for (const std::uint64_t id : it->second) {
    connections_.at(id)->state.store(Connection::guarded);
    guarded.insert(id);
  }
  // Has to come before the erase, which ends the life of the set that it points to.
  unguarded_count_ -= it->second.size();
  unguarded_.erase(it);
  return true;
}

// Needs the lock held by the caller. The address with the most connections loses its first one; on
// a tie the smaller first id decides. With A {3, 7}, B {5, 9} and C {8}, A and B tie at two and
// connection 3 goes.
bool Shared::drop_from_largest() {
  auto largest = unguarded_.end();
  for (auto it = unguarded_.begin(); it != unguarded_.end(); ++it) {
    if (it->second.empty()) continue;
    if (largest == unguarded_.end() || it->second.size() > largest->second.size() ||
        (it->second.size() == largest->second.size() &&
         *it->second.begin() < *largest->second.begin()))
      largest = it;
  }
  if (largest == unguarded_.end()) return false;
  drop(*largest->second.begin());
  return true;
}

// Needs the lock held by the caller. Ids are given out in rising order and the set is sorted, so
// the oldest idle connection goes first. If all are answering, none is dropped and the address may
// stand above its limit.
bool Shared::drop_idle(const std::set<std::uint64_t>& ids) {
  for (const std::uint64_t id : ids) {
    if (connections_.at(id)->answering.load()) continue;
    drop(id);  // changes ids: not looked at again
    return true;
  }
  return false;
}

// Needs the lock, and an id that still has a record, or at() throws. The record stays in
// connections_ until release, but the id leaves the address sets, so the same connection is not
// chosen twice.
void Shared::drop(std::uint64_t id) {
  const auto& conn = connections_.at(id);
  conn->state.store(Connection::dropped);
  // Wakes the connection's thread in its read; the descriptor stays open until the thread has
  // released the record, which needs the lock held here.
  ::shutdown(conn->fd, SHUT_RDWR);
  ++dropping_;
  forget(*conn);
}

// An id is in one of the two maps at most, hence the early return. Sets that become empty are
// removed with their address. trusted_ is not touched: an address stays trusted after its last
// connection has gone.
void Shared::forget(const Connection& c) {
  if (const auto it = unguarded_.find(c.address);
      it != unguarded_.end() && it->second.erase(c.id) != 0) {
    --unguarded_count_;
    if (it->second.empty()) unguarded_.erase(it);
    return;
  }
  if (const auto it = guarded_.find(c.address); it != guarded_.end() && it->second.erase(c.id) != 0)
    if (it->second.empty()) guarded_.erase(it);
}

// Reckons with two descriptors per connection, after two for the server itself: 64 files give (64
// - 2) / 2 = 31 connections. Four files or fewer still give 1, so the result is never 0.
std::size_t Shared::connection_budget() const {
  std::uint64_t files = options.max_files;
  if (files == 0) {
    const std::uint64_t limit = platform::open_file_limit();
    // The reserve takes at most half of the limit, so a low limit still leaves something for
    // connections and the subtraction cannot wrap.
    files = limit - std::min(RESERVED_FILES, limit / 2);
  }
  // The listener and the served folder are the server's too.
  const std::uint64_t connections = files > 4 ? (files - 2) / 2 : 1;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(connections, std::numeric_limits<std::size_t>::max()));
}

// A second call for the same connection finds no record and does nothing. A dropped one has
// already left the address sets, so only the dropping_ count remains to be settled. The caller
// must hold its own pointer to c, as the erase may give up the map's.
void Shared::release(const Connection& c) {
  std::lock_guard lock(connections_mutex_);
  if (connections_.erase(c.id) == 0) return;
  if (c.state.load() == Connection::dropped)
    --dropping_;
  else
    forget(c);
}

// Whole seconds, rounded down: 1.9 s counts as 1. A clock standing before started gives 0, not a
// huge unsigned number.
std::uint64_t Shared::seconds_since_start() const {
  const auto d = options.clock() - started;
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

// last_seen may move on after now was read: with now 40 and seen 41 the plain difference would
// wrap around, so the answer is 0.
std::uint64_t Shared::idle() const {
  const std::uint64_t now = seconds_since_start();
  const std::uint64_t seen = last_seen.load();
  return now > seen ? now - seen : 0;
}

// Connecting a datagram socket makes the system choose a route and with it a local address, which
// getsockname then reads. No route, or no usable address, gives no value, and start reports that
// as "no_wifi".
std::optional<std::string> lan_ip() {
  files::Fd sock(platform::open_socket(AF_INET, SOCK_DGRAM));
  if (sock.get() < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  sockaddr_in probe{};
  probe.sin_family = AF_INET;
  probe.sin_port = htons(80);
  ::inet_pton(AF_INET, PROBE_ADDRESS, &probe.sin_addr);
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&probe), sizeof probe) != 0)
    return std::nullopt;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0)
    return std::nullopt;
  if (local.ss_family != AF_INET) return std::nullopt;
  const auto& v4 = reinterpret_cast<const sockaddr_in&>(local);
  // Put in host order so that the top byte is the first number of the address. Zero means that
  // none was chosen, and one starting with 127 leads back to this machine, where a phone could not
  // reach it.
  const std::uint32_t host = ntohl(v4.sin_addr.s_addr);
  if (host == 0 || (host >> 24) == 127) return std::nullopt;
  char text[INET_ADDRSTRLEN];
  if (!::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text)) return std::nullopt;
  return std::string(text);
}

// All or nothing: the first folder or entry that cannot be read turns the whole listing into an
// error. The root itself may be a link, since it is opened without O_NOFOLLOW; links below it are
// left out.
Result<std::vector<FileEntry>> list_files(const fs::path& root) {
  const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(walk_error(root, errno));
  std::vector<FileEntry> out;
  auto r = walk(dir, root, "", true, out);
  if (!r) return std::unexpected(r.error());
  return out;
}

// Asks the system for 16 random bytes, 128 bits, in one call; a failure is passed on, with no
// weaker source to fall back to. Hex text can stand in the URL's path without escaping.
Result<std::string> new_token() {
  std::uint8_t bytes[16];
  if (::getentropy(bytes, sizeof bytes) != 0)
    return fail("rastgele sayı alınamadı: " + sys_message(errno));
  return digest::hex(bytes);
}

// dump throws on text that is not UTF-8, so the paths must be valid already; walk sees to that by
// leaving the others out.
std::string listing_json(const std::vector<FileEntry>& files, std::uint64_t total) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["version"] = 1;
  doc["total"] = total;
  // A reference into doc. ordered_json keeps its members in a vector, so adding another key to doc
  // while list is in use could leave it dangling; the other keys are set first.
  auto& list = doc["files"] = nlohmann::ordered_json::array();
  for (const auto& f : files) {
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    e["path"] = f.path;
    e["size"] = f.size;
    list.push_back(std::move(e));
  }
  return doc.dump();
}

// Owns the listener and closes it on return. It runs detached and holds shared, so it does not
// depend on the PhoneServer still existing.
void accept_loop(int listener, std::shared_ptr<Shared> shared) {
  files::Fd lis(listener);
  for (;;) {
    if (shared->stop.load()) return;
    // Giving up for idleness sets the same flag as stop(), so progress() reports the server as no
    // longer running.
    if (shared->idle() > IDLE_LIMIT_SECONDS) {
      shared->stop.store(true);
      return;
    }
    // At the budget with connections closing: they go before another comes in.
    if (shared->room_coming()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // Waiting in poll rather than a plain sleep lets a connection in at once while still
    // looking at stop and the idle limit every 100 ms.
    pollfd p{lis.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready <= 0) continue;
    sockaddr_storage peer{};
    const int fd = platform::accept_connection(lis.get(), peer);
    if (fd < 0) {
      const int err = errno;
      // The listener does not block, so a client that vanished between poll and accept gives
      // EAGAIN here: nothing has failed, and there is no need to sleep.
      if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) continue;
      // Out of descriptors: a connection without the token makes room for the one waiting,
      // which may be the phone's; its thread closes it in a moment.
      const bool room = (err == EMFILE || err == ENFILE) && shared->make_room();
      // The waiting connection keeps poll ready, so without a pause a lasting error would turn
      // this loop into a busy one.
      std::this_thread::sleep_for(std::chrono::milliseconds(room ? 1 : 100));
      continue;
    }
    auto conn = shared->admit(fd, peer_machine(peer));
    try {
      // The thread keeps its own pointers to both records, so the raw pointer passed to handle
      // stays valid until it returns.
      std::thread([conn, shared] {
        block_sigpipe();
        (void)handle(conn->fd, shared, conn.get());
        // Release comes before close. Once the record is gone no drop can reach this descriptor;
        // the other way round, its number could already belong to a new connection when drop shuts
        // it down.
        shared->release(*conn);
        ::close(conn->fd);
      }).detach();
    } catch (const std::system_error&) {
      shared->release(*conn);
      ::close(fd);  // no thread for it: dropped without an answer
    }
  }
}

Result<PhoneServer> PhoneServer::start(const fs::path& root, Options options) {
  auto ip = lan_ip();
  if (!ip) return fail("no_wifi");
  return start_on(root, *ip, std::move(options));
}

// ip only goes into the URL; the listener takes connections on every IPv4 interface. The listing
// and the set of paths are built once, here. The thread starts last, so an earlier failure has
// only local objects to clean up.
Result<PhoneServer> PhoneServer::start_on(const fs::path& root, std::string_view ip,
                                          Options options) {
  auto entries = list_files(root);
  if (!entries) return std::unexpected(entries.error());
  std::uint64_t total = 0;
  for (const auto& e : *entries) total += e.size;

  auto shared = std::make_shared<Shared>();
  shared->listing = listing_json(*entries, total);
  for (const auto& e : *entries) shared->files.insert(e.path);
  shared->root = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (shared->root < 0) return fail(sys_error(errno).context(path_text(root)));

  files::Fd lis(platform::open_socket(AF_INET, SOCK_STREAM));
  if (lis.get() < 0) return fail(sys_error(errno).context("sunucu açılamadı"));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the system pick a free one; getsockname below finds out which it was.
  any.sin_port = 0;
  if (::bind(lis.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
      ::listen(lis.get(), SOMAXCONN) != 0)
    return fail(sys_error(errno).context("sunucu açılamadı"));
  const int flags = ::fcntl(lis.get(), F_GETFL);
  if (flags < 0 || ::fcntl(lis.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return fail(sys_error(errno));
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(lis.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0)
    return fail(sys_error(errno));
  const unsigned port = ntohs(local.sin_port);

  auto token = new_token();
  if (!token) return std::unexpected(token.error());
  shared->token = *token;

  // An address with colons needs brackets, or its last part could not be told from the port: "::1"
  // with port 8080 becomes "[::1]:8080".
  const bool v6 = ip.find(':') != std::string_view::npos;
  const std::string host = v6 ? "[" + std::string(ip) + "]" : std::string(ip);
  std::string url = "http://" + host + ":" + std::to_string(port) + "/" + *token + "/";
  auto svg = qr_svg(url);
  if (!svg) return std::unexpected(svg.error());

  // Must be in place before the thread starts: its first round calls idle(), which reads the clock
  // and started.
  shared->options = std::move(options);
  shared->started = shared->options.clock();

  // lis keeps the listener until the thread exists, so a failed start closes it on return.
  try {
    std::thread(accept_loop, lis.get(), shared).detach();
  } catch (const std::system_error& e) {
    return fail(Error(e.what()).context("sunucu başlatılamadı"));
  }
  (void)lis.release();  // the accept thread owns it now

  PhoneServer server;
  server.url_ = std::move(url);
  server.svg_ = std::move(*svg);
  server.shared_ = std::move(shared);
  server.total_ = total;
  server.files_ = entries->size();
  return server;
}

// The server held so far is stopped first; nothing else would end it before its idle limit. Moving
// shared_ leaves other empty, so its destructor does not stop the server that now lives here.
PhoneServer& PhoneServer::operator=(PhoneServer&& other) noexcept {
  if (this != &other) {
    stop();
    url_ = std::move(other.url_);
    svg_ = std::move(other.svg_);
    shared_ = std::move(other.shared_);
    total_ = other.total_;
    files_ = other.files_;
  }
  return *this;
}

PhoneServer::~PhoneServer() {
  stop();
}

// Sets the flag and does not wait: the accept loop sees it after its current wait, about 100 ms at
// most. A moved-from server has nothing to stop.
void PhoneServer::stop() {
  if (shared_) shared_->stop.store(true);
}

// Plain json sorts its keys, unlike the ordered_json used for the listing.
nlohmann::json PhoneServer::summary() const {
  return nlohmann::json{{"files", files_}, {"svg", svg_}, {"total", total_}, {"url", url_}};
}

// The values are read one after another, not as one snapshot. idle has no value until the server
// has been contacted, and a moved-from server reports just its total.
PhoneProgress PhoneServer::progress() const {
  PhoneProgress p;
  p.total = total_;
  if (!shared_) return p;
  p.sent = shared_->sent.load();
  p.running = !shared_->stop.load();
  p.done = shared_->done.load();
  if (shared_->contacted.load()) p.idle = shared_->idle();
  return p;
}

}  // namespace varnok::phone
