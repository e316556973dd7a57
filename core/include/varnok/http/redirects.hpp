#pragma once
// The wording of the redirect rule that every HTTP request of the program follows (the rule
// itself is the engine's, varnok/http/engine.hpp): a request that starts at an https address
// follows redirects to https only.
#include <string>
#include <string_view>

namespace varnok::http {

// The cause text of a request that ended because its redirect to target would have left
// https for http.
std::string redirect_refusal_text(std::string_view target);

}  // namespace varnok::http
