#pragma once
// The page files as the build must embed them, read from ui/ independently of the embed tool.
#include <string>

namespace varnok::test {

// The bytes of ui/<name>; dil.js with the build's site domain put in for its token.
std::string expected_page_file(const std::string& name);

// A script-source hash in the policy's form: 'sha256-<base64>'.
std::string policy_hash(const std::string& bytes);

// The page's whole Content-Security-Policy header value: the policy of app/page.json and the
// script sources.
std::string expected_page_policy();

}  // namespace varnok::test
