#include "varnok/error.hpp"

#include <cstring>

namespace varnok {

std::string sys_message(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* s = strerror_r(errnum, buf, sizeof buf);
  return s;
}

}  // namespace varnok
