/*
 * Spots redirects that go from https to anything else and words their refusal.
 */
#include "varnok/http/redirects.hpp"

#include "varnok/base/text.hpp"

namespace varnok::http {

bool is_https(std::string_view url) {
  // A URL shorter than eight characters simply compares unequal.
  return ascii_lower(url.substr(0, 8)) == "https://";
}

bool leaves_https(std::string_view from, std::string_view to) {
  return is_https(from) && !is_https(to);
}

std::string redirect_refusal_text(std::string_view target) {
  return "şifresiz adrese yönlendirme reddedildi: " + std::string(target);
}

}  // namespace varnok::http
