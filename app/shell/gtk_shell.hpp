#pragma once
// The GTK 3 / WebKitGTK 4.1 window shell: the one window, the program's own origin served from
// the embedded files, the bridge behind `window.shell`, events to the page, drag regions and the
// folder picker. The command dispatcher is injected, so tests run the shell with a scripted one.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string_view>

#include "app_config.hpp"
#include "commands.hpp"
#include "varnok/error.hpp"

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

// Opens the display; the error is the reason when there is none.
Result<void> init_display();

class GtkShell {
 public:
  // Builds the window (not shown yet), starts loading the page and runs the setup hook.
  static Result<std::unique_ptr<GtkShell>> create(const app::AppConfig& config, Hooks hooks);
  ~GtkShell();
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  void show();
  GtkWindow* window() const;  // null once the window is destroyed
  WebKitWebView* view() const;
  app::Host& host();

  // What the shell refused or started, for tests.
  int refused_navigations() const;
  int drags_started() const;

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The whole window mode: display, window, setup hook, event loop. 0 when the window was
// closed, 101 without a display, 1 when the setup hook failed (its message on standard error).
int run_window(const app::AppConfig& config, Hooks hooks);

}  // namespace varnok::shell
