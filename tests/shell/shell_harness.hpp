#pragma once
// Runs the real window shell in the test process, on an X server of its own (Xvfb), with a
// scripted command dispatcher, and drives its page through WebKit's own script calls.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app_config.hpp"
#include "gtk_shell.hpp"

namespace varnok::test {

// The display the test process's Xvfb serves (":N"), set by the test main.
const std::string& xvfb_display();

// Turns the main loop until `done()` holds; false once `timeout` has passed without it.
bool spin_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The outcome of a script in the page: ok with the JSON text of its value (a promise is
// awaited), or the exception's message.
struct JsResult {
  bool ok = false;
  std::string json;
  std::string error;
};

// A shell whose page has finished loading.
class ShellUnderTest {
 public:
  using Dispatch = shell::Dispatch;
  // `dispatch` answers the page's commands; `hooks_edit` may change the hooks further.
  explicit ShellUnderTest(Dispatch dispatch, std::function<void(shell::Hooks&)> hooks_edit = {});
  ~ShellUnderTest();

  shell::GtkShell& shell() { return *shell_; }
  app::Host& host() { return shell_->host(); }
  WebKitWebView* view() { return shell_->view(); }
  GtkWindow* window() { return shell_->window(); }
  const app::AppConfig& config() const { return config_; }
  unsigned long xid();

  // Runs `body` as an async function in the top frame, in the page's main world or in the
  // script world `world`.
  JsResult js(std::string_view body, const char* world = nullptr);
  // Runs `body` in the bridge's own world, as the bridge would (posting to the handler directly).
  JsResult js_in_bridge(std::string_view body);
  // Loads `html` as a page of `base_uri`, letting that one navigation through.
  bool load_foreign(std::string_view html, std::string_view base_uri);
  bool wait_loaded();

 private:
  app::AppConfig config_;
  std::unique_ptr<shell::GtkShell> shell_;
  bool loaded_ = false;
  std::string allowed_;
};

// A dispatcher that answers nothing: every name is unknown.
bool no_commands(std::string_view name, std::string_view args_json, app::Reply reply);

// The JSON value of a script's result (a failed script fails the test and gives null).
nlohmann::json parse_js(const JsResult& r);

// Runs a shell command line and returns its standard output.
std::string run_capture(const std::string& command);

}  // namespace varnok::test
