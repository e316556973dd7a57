/*
 * Turns an errno value into text through the platform layer.
 */
#include "varnok/base/error.hpp"

#include "varnok/base/platform.hpp"

namespace varnok {

std::string sys_message(int errnum) {
  return platform::error_text(errnum);
}

}  // namespace varnok
