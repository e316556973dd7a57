#pragma once
// A bare TCP client on 127.0.0.1 for byte-exact HTTP tests.
#include <chrono>
#include <string>
#include <string_view>

namespace varnok::test {

// Connects to 127.0.0.1:port; -1 on failure.
int connect_local(unsigned port);

// Connects to 127.0.0.1:port from another loopback address (source, e.g. "127.0.0.2"), so that
// the server sees a machine of its own; -1 on failure.
int connect_from(const char* source, unsigned port);

// Sends request, ends the sending side, then reads until the server closes the connection; returns
// all bytes read. A connection reset after some bytes keeps what arrived.
std::string raw_request(unsigned port, std::string_view request);

// Reads from fd (a socket or a pipe) until end of stream or error.
std::string read_to_end(int fd);

// The port of an address like http://127.0.0.1:8080/….
unsigned url_port(std::string_view url);

// Whether a TCP connection to 127.0.0.1:port is refused now.
bool port_refuses(unsigned port);

}  // namespace varnok::test
