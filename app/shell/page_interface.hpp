#pragma once
// The script every page of the window gets before its own scripts run: the global
// `window.shell` (invoke, listen, window operations, the folder picker) over the WebKit message
// handler "shell". Platform-neutral: WKWebView offers the same handler interface.
#include <string_view>

namespace varnok::shell {

// The handler name the script posts to.
inline constexpr std::string_view bridge_handler = "shell";

// The page's entry point for a batch of events: `<name>([[event, payload_json], ...])`.
inline constexpr std::string_view deliver_function = "__varnokShellDeliver";

extern const std::string_view page_interface_script;

}  // namespace varnok::shell
