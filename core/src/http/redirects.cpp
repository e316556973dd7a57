#include "varnok/redirects.hpp"

namespace varnok::redirects {

std::string refusal_text(std::string_view target) {
  return "şifresiz adrese yönlendirme reddedildi: " + std::string(target);
}

}  // namespace varnok::redirects
