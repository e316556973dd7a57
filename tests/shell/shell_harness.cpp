/*
 * Gives the shell tests a display, a window and a way to wait. main starts Xvfb, points the
 * environment at a temporary home, opens the display and only then runs the tests. ShellUnderTest
 * creates the shell and returns from its constructor once the page has loaded or the wait has
 * timed out. GTK and WebKit answer through the main loop, so loading and scripts are made to look
 * synchronous by spin_until, which turns that loop until a flag set in a callback is seen.
 */
#include "shell_harness.hpp"

#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that gtest's templates would trip over.
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "page_interface.hpp"
#include "support/temp_dir.hpp"

namespace varnok::test {

namespace {

struct LoopWake {
  // G_SOURCE_CONTINUE keeps the timer repeating until spin_until removes it.
  static gboolean tick(gpointer) { return G_SOURCE_CONTINUE; }
};

}  // namespace

const std::string& xvfb_display() {
  // DISPLAY is read once, on the first call, so that call has to come after start_xvfb has set it.
  static const std::string d = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  return d;
}

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A periodic wake-up so that the deadline is noticed while nothing else happens.
  const guint wake = g_timeout_add(20, &LoopWake::tick, nullptr);
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    // TRUE blocks until a source is ready. On a quiet page that is the 20 ms timer, after which
    // the clock is checked again.
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(wake);
  return ok;
}

ShellUnderTest::ShellUnderTest(Dispatch dispatch, std::function<void(shell::Hooks&)> hooks_edit)
    : config_(app::build_app_config()) {
  shell::Hooks hooks;
  hooks.setup = [dispatch](app::Host&) -> Result<shell::Dispatch> { return dispatch; };
  // allowed_ is normally empty, which refuses the navigation; load_foreign fills it for a single
  // load.
  hooks.allow_navigation = [this](std::string_view uri) {
    return !allowed_.empty() && uri == allowed_;
  };
  // Runs after the defaults are in place, so a test can replace them, allow_navigation included.
  if (hooks_edit) hooks_edit(hooks);
  auto s = shell::GtkShell::create(config_, std::move(hooks));
  if (!s) {
    ADD_FAILURE() << "shell: " << s.error().full();
    // shell_ stays null after a failure, which is why the destructor tests it before use.
    return;
  }
  shell_ = std::move(*s);
  g_signal_connect(shell_->view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer self) {
                     if (ev == WEBKIT_LOAD_FINISHED)
                       static_cast<ShellUnderTest*>(self)->loaded_ = true;
                   }),
                   this);
  shell_->show();
  EXPECT_TRUE(wait_loaded()) << "the page did not load";
}

ShellUnderTest::~ShellUnderTest() {
  // The handler writes to loaded_ through this, so it is cut off before the view is torn down and
  // the loop is turned again.
  if (shell_ && shell_->view()) g_signal_handlers_disconnect_by_data(shell_->view(), this);
  shell_.reset();
  // Let the destroyed window's last events pass.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool ShellUnderTest::wait_loaded() {
  // Returns at once if loaded_ is already set; a new load has to clear the flag first, as
  // load_foreign does.
  return spin_until([&] { return loaded_; });
}

unsigned long ShellUnderTest::xid() {
  // The window must be realized, since before that it has no GdkWindow to take an id from.
  return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window())));
}

JsResult ShellUnderTest::js_in_bridge(std::string_view body) {
  return js(body, std::string(shell::bridge_world).c_str());
}

JsResult ShellUnderTest::js(std::string_view body, const char* world) {
  // The callback writes into this stack object, so js may not return before done is set.
  struct State {
    bool done = false;
    JsResult result;
  } st;
  const std::string src(body);
  webkit_web_view_call_async_javascript_function(
      view(), src.c_str(), static_cast<gssize>(src.size()), nullptr, world, nullptr, nullptr,
      +[](GObject* obj, GAsyncResult* res, gpointer data) {
        auto* st = static_cast<State*>(data);
        GError* err = nullptr;
        JSCValue* v =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(obj), res, &err);
        if (!v) {
          st->result.error = err ? err->message : "no result";
          if (err) g_error_free(err);
        } else {
          st->result.ok = true;
          if (jsc_value_is_undefined(v)) {
            st->result.json = "undefined";
          } else {
            // A value that JSON cannot express, such as a function, yields null here and is
            // reported as undefined.
            char* j = jsc_value_to_json(v, 0);
            st->result.json = j ? j : "undefined";
            g_free(j);
          }
          g_object_unref(v);
        }
        st->done = true;
      },
      &st);
  if (!spin_until([&] { return st.done; })) {
    // The callback still points at `st`: keep the loop turning until it comes.
    while (!st.done) g_main_context_iteration(nullptr, TRUE);
  }
  return st.result;
}

bool ShellUnderTest::load_foreign(std::string_view html, std::string_view base_uri) {
  allowed_ = std::string(base_uri);
  loaded_ = false;
  webkit_web_view_load_html(view(), std::string(html).c_str(), allowed_.c_str());
  const bool ok = wait_loaded();
  allowed_.clear();
  return ok;
}

bool no_commands(std::string_view, std::string_view, app::Reply) {
  return false;
}

nlohmann::json parse_js(const JsResult& r) {
  EXPECT_TRUE(r.ok) << r.error;
  // A failed script is parsed as "null". Text that is not JSON, such as "undefined", gives a
  // discarded value instead of an exception.
  return nlohmann::json::parse(r.ok ? r.json : "null", nullptr, false);
}

// Only standard output is collected and the exit status is dropped, so a command that fails shows
// up as missing text.
std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace varnok::test

namespace {

// Starts Xvfb on a display it picks itself (no clash with tests running beside), points
// DISPLAY at it and gives the process a throwaway home.
pid_t start_xvfb() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must give up its write end, or the read below would never see end of file when the
  // child dies. A failed fork or exec therefore ends as an empty number and -1.
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return -1;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--gtest_list_tests")) listing = true;
  if (listing) return RUN_ALL_TESTS();

  const pid_t xvfb = start_xvfb();
  if (xvfb < 0) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  varnok::test::TempDir home;
  // Set before init_display, so that the libraries and the processes they start find these values
  // from the beginning.
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  setenv("GTK_A11Y", "none", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  // Stays 1 if the display cannot be opened, so a run without tests does not pass.
  int status = 1;
  if (varnok::shell::init_display()) {
    status = RUN_ALL_TESTS();
  } else {
    std::fprintf(stderr, "cannot open the Xvfb display\n");
  }
  kill(xvfb, SIGTERM);
  // Reaps the server, so that it is gone before the test process ends.
  waitpid(xvfb, nullptr, 0);
  return status;
}
