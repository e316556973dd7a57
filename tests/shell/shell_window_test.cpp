// The window's own operations and the program's start and stops: window buttons, the folder
// picker, drag regions (real X pointer events), and the program without a display or with a
// data folder that cannot be made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "shell_harness.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace varnok::test {
namespace {

using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;

TEST(ShellWindowOps, CloseDestroysTheWindowAndMinimiseAnswers) {
  ShellUnderTest t(no_commands);
  EXPECT_EQ(parse_js(t.js("return await shell.window.minimize();")), nullptr);
  bool destroyed = false;
  g_signal_connect(t.window(), "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer p) { *static_cast<bool*>(p) = true; }),
                   &destroyed);
  t.js("shell.window.close(); return 1;");
  EXPECT_TRUE(spin_until([&] { return destroyed; }));
  EXPECT_EQ(t.window(), nullptr);
}

// Answers the folder chooser once it shows: picks `folder` (or cancels when empty).
struct ChooserAnswer {
  std::string title;
  std::string folder;
  bool seen = false;
  int action = -1;
  bool multiple = true;
  static gboolean poll(gpointer p) {
    auto* self = static_cast<ChooserAnswer*>(p);
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
      if (!GTK_IS_FILE_CHOOSER_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data)))
        continue;
      auto* dialog = GTK_DIALOG(l->data);
      if (self->title != gtk_window_get_title(GTK_WINDOW(dialog))) continue;
      auto* fc = GTK_FILE_CHOOSER(dialog);
      if (!self->seen) {
        self->seen = true;
        self->action = gtk_file_chooser_get_action(fc);
        self->multiple = gtk_file_chooser_get_select_multiple(fc);
        if (!self->folder.empty()) gtk_file_chooser_select_filename(fc, self->folder.c_str());
      }
      if (self->folder.empty()) {
        gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
      } else {
        // The selection lands once the chooser has listed the parent folder.
        char* chosen = gtk_file_chooser_get_filename(fc);
        const bool ready = chosen && self->folder == chosen;
        g_free(chosen);
        if (!ready) break;
        gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
      }
      g_list_free(tops);
      return G_SOURCE_REMOVE;
    }
    g_list_free(tops);
    return G_SOURCE_CONTINUE;
  }
};

TEST(ShellDialog, FolderPickerAnswersThePathOrNull) {
  ShellUnderTest t(no_commands);
  TempDir dir;
  std::filesystem::create_directories(dir / "Ultima Online ğ");
  struct Case {
    std::string folder;
    json want;
  };
  const Case cases[] = {
      {(dir / "Ultima Online ğ").string(), (dir / "Ultima Online ğ").string()},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    ChooserAnswer answer{"Klasörü seç", c.folder};
    const guint source = g_timeout_add(20, &ChooserAnswer::poll, &answer);
    const auto got =
        parse_js(t.js("return await shell.dialog.open({directory: true, multiple: false, title: "
                      "'Klasörü seç'});"));
    if (!answer.seen) g_source_remove(source);
    EXPECT_TRUE(answer.seen);
    EXPECT_EQ(answer.action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_FALSE(answer.multiple);
    EXPECT_EQ(got, c.want);
  }
}

TEST(ShellDrag, PrimaryPressOnAMarkedElementMovesTheWindowAndOnItsChildDoesNot) {
  ShellUnderTest t([](std::string_view name, std::string_view, app::Reply reply) {
    if (name != "ping") return false;
    reply({true, "1"});
    return true;
  });
  ASSERT_TRUE(spin_until([&] { return gtk_window_is_active(t.window()); }))
      << "the window never took the focus";
  ASSERT_TRUE(t.js(R"js(
    document.body.insertAdjacentHTML('afterbegin',
      '<div id="strip" data-drag-region style="position:fixed;left:0;top:0;width:400px;height:80px;z-index:2147483647">' +
      '<span id="child" style="position:absolute;left:0;top:0;width:60px;height:60px"></span></div>');
    window.presses = [];
    document.addEventListener('mousedown', (e) => window.presses.push(e.target.id), true);
    return 1;)js")
                  .ok);
  const std::string id = std::to_string(t.xid());
  auto press_at = [&](int x, int y) {
    run_capture("xdotool mousemove --window " + id + " " + std::to_string(x) + " " +
                std::to_string(y) + " mousedown 1");
  };

  // On the child: the page sees the press, the window does not move.
  press_at(20, 20);
  ASSERT_TRUE(spin_until([&] { return parse_js(t.js("return window.presses.length;")) == 1; }));
  run_capture("xdotool mouseup 1");
  ASSERT_EQ(parse_js(t.js("return await shell.invoke('ping', {});")), 1);
  EXPECT_EQ(t.shell().drags_started(), 0);

  // On the strip itself: a move starts.
  press_at(300, 40);
  EXPECT_TRUE(spin_until([&] { return t.shell().drags_started() == 1; }));
  run_capture("xdotool mouseup 1");
  EXPECT_EQ(parse_js(t.js("return window.presses;")), json::array({"child", "strip"}));
}

TEST(ShellStart, WithoutADisplayTheProgramStopsWith101) {
  TempDir home;
  auto env = clean_env(home.path());
  const auto r = run_child(VARNOK_LAUNCHER_BIN, {}, env);
  EXPECT_EQ(r.status, 101);
  EXPECT_THAT(r.err, StartsWith("launcher başlatılamadı: "));
  EXPECT_EQ(r.out, "");
}

TEST(ShellStart, ALauncherThatCannotOpenEndsTheProgramWithItsMessage) {
  TempDir dir;
  write_file(dir / "home", "a file where the home folder should be");
  auto env = clean_env(dir / "home");
  // The command line's report of the same failure: "Açılamadı: {message}".
  const auto cli = run_child(VARNOK_LAUNCHER_BIN, {"--cli", "status"}, env);
  ASSERT_EQ(cli.status, 1);
  ASSERT_THAT(cli.err, StartsWith("Açılamadı: "));
  const std::string message = cli.err.substr(std::string("Açılamadı: ").size());

  env["DISPLAY"] = xvfb_display();
  const auto r = run_child(VARNOK_LAUNCHER_BIN, {}, env);
  EXPECT_EQ(r.status, 1);
  // Its last line is the message (the toolkit may warn before it about the home folder).
  ASSERT_GE(r.err.size(), message.size());
  EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message) << r.err;
}

}  // namespace
}  // namespace varnok::test

namespace varnok::test {
namespace {

// Keys and the native menu, sent as real X input.
class ShellInput : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(spin_until([&] { return gtk_window_is_active(t.window()); }));
    // Keep the page's own handlers from cancelling the menu or the keys.
    ASSERT_TRUE(t.js(R"js(
      window.keys = [];
      window.addEventListener('keydown', (e) => {
        if (e.ctrlKey && e.key !== 'Control' && e.key !== 'Shift') window.keys.push(e.key);
        e.stopImmediatePropagation();
      }, true);
      window.addEventListener('contextmenu', (e) => e.stopImmediatePropagation(), true);
      return 1;)js")
                    .ok);
    id = std::to_string(t.xid());
  }
  ShellUnderTest t{no_commands};
  std::string id;
};

TEST_F(ShellInput, ZoomKeysLeaveTheZoomAlone) {
  run_capture("xdotool mousemove --window " + id +
              " 450 300 key ctrl+plus ctrl+equal ctrl+minus ctrl+0");
  ASSERT_TRUE(spin_until([&] { return parse_js(t.js("return window.keys.length;")) == 4; }))
      << parse_js(t.js("return window.keys;"));
  EXPECT_EQ(webkit_web_view_get_zoom_level(t.view()), 1.0);
}

TEST_F(ShellInput, TheNativeMenuHasNoReload) {
  struct Seen {
    bool shown = false;
    int items = 0;
    int reload = 0;
  } seen;
  // Runs after the shell's handler; looks at the menu and keeps it from opening.
  g_signal_connect(t.view(), "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer p) -> gboolean {
                     auto* s = static_cast<Seen*>(p);
                     s->shown = true;
                     for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
                       ++s->items;
                       if (webkit_context_menu_item_get_stock_action(
                               static_cast<WebKitContextMenuItem*>(l->data)) ==
                           WEBKIT_CONTEXT_MENU_ACTION_RELOAD)
                         ++s->reload;
                     }
                     return TRUE;
                   }),
                   &seen);
  run_capture("xdotool mousemove --window " + id + " 450 500 click 3");
  ASSERT_TRUE(spin_until([&] { return seen.shown; }));
  EXPECT_GT(seen.items, 0);  // the defaults stay: back, forward, stop and the like
  EXPECT_EQ(seen.reload, 0);
}

}  // namespace
}  // namespace varnok::test

namespace varnok::test {
namespace {

TEST(ShellFocus, TheFirstClickOnAnInactiveWindowOnlyActivatesIt) {
  ShellUnderTest t(no_commands);
  ASSERT_TRUE(spin_until([&] { return gtk_window_is_active(t.window()); }));
  ASSERT_TRUE(t.js("window.presses = 0; window.addEventListener('mousedown', () => "
                   "window.presses++, true); return 1;")
                  .ok);
  // Another window takes the focus.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(other), 1000, 800);
  gtk_widget_show(other);
  gtk_window_present(GTK_WINDOW(other));
  ASSERT_TRUE(spin_until([&] { return !gtk_window_is_active(t.window()); }));

  const std::string id = std::to_string(t.xid());
  run_capture("xdotool mousemove --window " + id + " 450 300 click 1");
  EXPECT_TRUE(spin_until([&] { return gtk_window_is_active(t.window()); }));
  // A press handed on would have reached the page before this script.
  EXPECT_EQ(parse_js(t.js("return window.presses;")), 0);
  // The next click reaches the page.
  run_capture("xdotool click 1");
  EXPECT_TRUE(spin_until([&] { return parse_js(t.js("return window.presses;")) == 1; }));
  gtk_widget_destroy(other);
}

}  // namespace
}  // namespace varnok::test
