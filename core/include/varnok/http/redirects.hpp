#pragma once
// The redirect rule that every HTTP request of the program follows (the engine applies it to
// redirects, varnok/http/engine.hpp), its wording, and its test for the addresses that a
// document names: a request that starts at an https address follows redirects to https only.
#include <string>
#include <string_view>

namespace varnok::http {

// Whether url is an https address (the scheme in any letter case).
bool is_https(std::string_view url);

// Whether the rule forbids going from `from` to `to`: from an https address to one that is not
// https (a package that a description fetched from `from` names, for example).
bool leaves_https(std::string_view from, std::string_view to);

// The cause text of a request that ended because its redirect to target would have left
// https for http.
std::string redirect_refusal_text(std::string_view target);

}  // namespace varnok::http
