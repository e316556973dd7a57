/*
 * Low-level helpers for the phone server that keep no state of their own. A peer address is
 * reduced to its machine, and file data goes out through the kernel or, failing that, a buffer.
 * White space is matched on UTF-8 bytes without decoding them.
 */
#include "phone/internal.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "varnok/base/platform.hpp"

namespace varnok::phone {

std::string peer_machine(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    return std::string(reinterpret_cast<const char*>(&v4.sin_addr), sizeof v4.sin_addr);
  }
  if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    const auto* bytes = reinterpret_cast<const char*>(&v6.sin6_addr);
    // An IPv4 address written as IPv6 is the same machine.
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) return std::string(bytes + 12, 4);
    return std::string(bytes, sizeof v6.sin6_addr);
  }
  return {};
}

ssize_t send_file_some(int fd, int file, std::uint64_t& offset, std::size_t len) {
  const ssize_t n = platform::send_file(fd, file, offset, len);
  if (n >= 0 || !platform::send_file_unsupported(errno)) return n;
  // Where the kernel cannot send this file: copied through a buffer instead.
  char buf[65536];
  const ssize_t got = ::pread(file, buf, std::min(len, sizeof buf), static_cast<off_t>(offset));
  if (got <= 0) return got;
  const ssize_t n2 = platform::send_some(fd, buf, static_cast<std::size_t>(got));
  // Only what the socket took counts: if 65536 bytes were read and 1000 sent, the next call reads
  // again from offset + 1000.
  if (n2 > 0) offset += static_cast<std::uint64_t>(n2);
  return n2;
}

void block_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::size_t space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // At most one sequence can match at the start of s, so adding two results gives that one's
  // length or 0.
  auto is = [&](std::string_view seq) { return s.starts_with(seq) ? seq.size() : 0; };
  // U+0085, U+00A0
  if (std::size_t k = is("\xC2\x85") + is("\xC2\xA0")) return k;
  // U+1680
  if (std::size_t k = is("\xE1\x9A\x80")) return k;
  // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
  if (s.size() >= 3 && c == 0xE2) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    const auto b2 = static_cast<unsigned char>(s[2]);
    // The b2 >= 0x80 test keeps out bytes below the continuation range, which b2 <= 0x8A alone
    // would let in.
    if (b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) && b2 >= 0x80)
      return 3;
    if (b1 == 0x81 && b2 == 0x9F) return 3;
  }
  // U+3000
  return is("\xE3\x80\x80");
}

}  // namespace varnok::phone
