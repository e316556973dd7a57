/*
 * Keeps a curl transfer that begins on https from following a redirect to plain http: restrict()
 * sets the allowed schemes before the request, and refusal() recognises the resulting failure
 * afterwards and words it for the user.
 */
#include "varnok/redirects.hpp"

#include "varnok/text.hpp"

namespace varnok::redirects {

namespace {

bool is_https(std::string_view url) {
  return ascii_lower(url.substr(0, 8)) == "https://";
}

}  // namespace

void restrict(CURL* easy, std::string_view url) {
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, is_https(url) ? "https" : "http,https");
}

std::optional<std::string> refusal(CURL* easy, CURLcode code, std::string_view url) {
  // Curl gives the same code for an unsupported scheme in the first address, so the redirect count
  // and the target are checked too.
  if (code != CURLE_UNSUPPORTED_PROTOCOL || !is_https(url)) return std::nullopt;
  long redirects = 0;
  const char* target = nullptr;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &target);
  // After a refused redirect the effective address is the one that was not followed.
  if (redirects == 0 || !target || ascii_lower(std::string_view(target).substr(0, 7)) != "http://")
    return std::nullopt;
  return "şifresiz adrese yönlendirme reddedildi: " + std::string(target);
}

}  // namespace varnok::redirects
