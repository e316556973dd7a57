#pragma once
// The redirect rule of every HTTP client of the program: a transfer that starts at an https
// address follows redirects to https only (what it fetches has no protection but the
// transport); one that starts at http may be sent to either.
#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace varnok::redirects {

// Sets the protocols that a transfer of url may use and follow redirects to.
void restrict(CURL* easy, std::string_view url);

// The cause text when the transfer of url ended with code because a redirect would have left
// https for http; none when it ended otherwise.
std::optional<std::string> refusal(CURL* easy, CURLcode code, std::string_view url);

}  // namespace varnok::redirects
