#include "varnok/http/redirects.hpp"

namespace varnok::http {

std::string redirect_refusal_text(std::string_view target) {
  return "şifresiz adrese yönlendirme reddedildi: " + std::string(target);
}

}  // namespace varnok::http
