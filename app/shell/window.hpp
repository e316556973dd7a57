#pragma once
// What every window backend offers (GTK here; a macOS one would offer the same): the command
// entry it calls for the page, the hooks the program hands it, and the whole window mode.
#include <functional>
#include <string_view>

#include "app_config.hpp"
#include "commands.hpp"
#include "varnok/base/error.hpp"

namespace varnok::shell {

// The command entry: false when `name` is no command; otherwise `reply` is called once, on the
// main thread.
using Dispatch =
    std::function<bool(std::string_view name, std::string_view args_json, app::Reply reply)>;

struct Hooks {
  // Runs once the window exists and before any call of the page is answered. Its error ends
  // the program.
  std::function<Result<Dispatch>(app::Host& host)> setup;
  // Allows WebDriver automation and hands this window's view to the session.
  bool automation = false;
  // Tests: lets a navigation through that the shell would refuse.
  std::function<bool(std::string_view uri)> allow_navigation;
};

// The whole window mode: display, window, setup hook, event loop. 0 when the window was
// closed, 101 without a display, 1 when the setup hook failed (its message on standard error).
int run_window(const app::AppConfig& config, Hooks hooks);

}  // namespace varnok::shell
