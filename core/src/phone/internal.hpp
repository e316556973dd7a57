#pragma once
// Helpers shared by the phone server's sources.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace varnok::phone {

// Closes a file descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Platform pieces (Linux here; macOS has no SOCK_CLOEXEC, accept4 or MSG_NOSIGNAL).
// A socket that is closed on exec.
int open_socket(int domain, int type);
// The next waiting connection of a listener, closed on exec; -1 with errno on failure. peer
// receives the address it comes from.
int accept_connection(int listener, sockaddr_storage& peer);
// The machine a peer address stands for: its IP address bytes, without the port.
std::string peer_machine(const sockaddr_storage& peer);
// Writes to a socket without raising SIGPIPE when the peer has gone.
ssize_t send_some(int fd, const char* data, std::size_t len);
// Sends up to len bytes of file from offset to a socket, in the kernel where it can (sendfile);
// moves offset on by what was sent. 0 at the end of the file; -1 with errno like send.
ssize_t send_file_some(int fd, int file, std::uint64_t& offset, std::size_t len);
// Keeps SIGPIPE from the calling thread's own writes (sendfile has no MSG_NOSIGNAL): it stays
// pending for the thread and is dropped with it.
void block_sigpipe();

// Length of the Unicode white-space character at the start of s, 0 when there is none.
std::size_t space_at(std::string_view s);

}  // namespace varnok::phone
