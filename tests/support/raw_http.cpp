/*
 * Opens blocking IPv4 sockets to loopback and runs whole request-and-response exchanges over them.
 * Both connecting functions make the socket and leave the connect, and the close when it fails, to
 * connect_fd; a descriptor they return is the caller's to close.
 */
#include "support/raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace varnok::test {

namespace {

// Connects fd to 127.0.0.1:port; closes it and gives -1 on failure.
int connect_fd(int fd, unsigned port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int connect_local(unsigned port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  return connect_fd(fd, port);
}

int connect_from(const char* source, unsigned port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The port is chosen at connect, per destination, so that many short connections from one
  // address do not use up the local ports.
  int one = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = 0;
  // inet_pton gives 1 only for a well-formed IPv4 address, so a host name ends here, before bind.
  if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    ::close(fd);
    return -1;
  }
  return connect_fd(fd, port);
}

std::string read_to_end(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal that interrupts the read is not the end of the stream.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string raw_request(unsigned port, std::string_view request) {
  const int fd = connect_local(port);
  if (fd < 0) throw std::runtime_error("cannot connect");
  std::size_t off = 0;
  while (off < request.size()) {
    // send may take only part of the request, so off marks where to go on. MSG_NOSIGNAL turns a
    // connection the peer closed into an error; SIGPIPE would end the test program.
    const ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A failed send still goes on to the read, which picks up whatever the server answered before.
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);  // nothing more comes; an empty request is then seen at once
  std::string out = read_to_end(fd);
  ::close(fd);
  return out;
}

unsigned url_port(std::string_view url) {
  const auto host = url.find("://");
  const auto colon = url.find(':', host + 3);
  const auto slash = url.find('/', colon);
  return static_cast<unsigned>(std::stoul(std::string(url.substr(colon + 1, slash - colon - 1))));
}

bool port_refuses(unsigned port) {
  const int fd = connect_local(port);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

}  // namespace varnok::test
