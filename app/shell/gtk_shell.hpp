#pragma once
// The GTK 3 / WebKitGTK 4.1 window shell: the one window, the program's own origin served from
// the embedded files, the bridge behind `window.shell`, events to the page, drag regions and the
// folder picker. The command dispatcher is injected, so tests run the shell with a scripted one.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "window.hpp"

namespace varnok::shell {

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
  int recoveries() const;  // page loads after a dead web process

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnok::shell
