/*
 * Runs libcurl's process-wide set-up once, on first call, and remembers whether it succeeded.
 */
#include "varnok/curl_global.hpp"

#include <curl/curl.h>

namespace varnok {

bool curl_global_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace varnok
