#pragma once
// The scripts every page of the program's own origin gets before its own scripts run, in the
// top frame only:
// - the bridge, in an isolated script world of its own: it alone holds the WebKit message handler
//   "shell", which exists in that world only, so neither the page's scripts nor any frame
//   inside the page (about:blank, srcdoc, sandboxed or foreign) has a handler to post to;
// - the interface, in the page's world: the global `window.shell` (invoke, listen, window
//   operations, the folder picker), which hands its calls to the bridge over DOM events on the
//   top document whose names carry a random token agreed between the two at document start.
// Platform-neutral: WKWebView offers the same handler and content-world interface.
#include <string_view>

namespace varnok::shell {

// The handler name the bridge posts to.
inline constexpr std::string_view bridge_handler = "shell";

// The isolated script world the bridge and its handler live in.
inline constexpr std::string_view bridge_world = "varnok-shell-bridge";

// The page's entry point for a batch of events: `<name>([[event, payload_json], ...])`.
inline constexpr std::string_view deliver_function = "__varnokShellDeliver";

// Runs in the bridge world.
extern const std::string_view bridge_script;
// Runs in the page's world.
extern const std::string_view page_interface_script;

}  // namespace varnok::shell
