// The GTK backend of the window shell.
#include "gtk_shell.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <utility>

#include "page_interface.hpp"
#include "varnok/base/json.hpp"
#include "varnok/base/json_write.hpp"

namespace varnok::shell {

namespace {

using Json = nlohmann::json;

// Events and posted functions handed to the page per turn of the main loop; the rest waits
// for the next turn, so input and drawing go on during a long burst.
constexpr size_t items_per_turn = 4096;

// Web processes that die again within this time of the last recovery are taken as a loop.
constexpr gint64 recovery_window_us = 10 * G_USEC_PER_SEC;

// "scheme://host[:port]" of an address, or empty when it has none.
std::string origin_of(std::string_view uri) {
  // An address without "://", such as about:blank, has the empty origin, which handle() words as
  // "this page" in its refusal.
  const auto colon = uri.find("://");
  if (colon == std::string_view::npos) return {};
  const auto end = uri.find_first_of("/?#", colon + 3);
  return std::string(uri.substr(0, end));
}

// One pending answer to the page: the reply handle and the context to make its value in.
struct PendingReply {
  // Both are references of this object's own, taken in the constructor and dropped in the
  // destructor, so the answer can be given long after the signal handler that received the call
  // has returned.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  // Set by the first resolve or reject; a later one does nothing, so error paths may reject
  // without asking whether an answer went out. The flag has no lock: answer on the main loop's
  // thread, where the WebKit calls belong too.
  bool done = false;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  void resolve(std::string_view json_text) {
    if (std::exchange(done, true)) return;
    const std::string text(json_text);
    // The page gets a string that holds JSON text, not a parsed value: an empty result arrives as
    // the text null. The copy above supplies the terminator that the C call needs and a
    // string_view lacks.
    JSCValue* v = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
  void reject(std::string_view message) {
    if (std::exchange(done, true)) return;
    webkit_script_message_reply_return_error_message(reply, std::string(message).c_str());
  }
};
using ReplyPtr = std::shared_ptr<PendingReply>;

}  // namespace

// The state behind GtkShell, and the Host that the rest of the program talks to. GTK and WebKit
// signals reach the static on_ functions with a raw Impl pointer as data, so the object must keep
// its address and must disconnect them before it goes. Everything here belongs to the main loop's
// thread except emit, post and push, which touch nothing but the queue.
struct GtkShell::Impl : app::Host {
  app::AppConfig config;
  Hooks hooks;
  Dispatch dispatch;
  // Origin, slash and page name. The navigation policy compares it with the requested address
  // character by character, so it has to be spelled as WebKit reports it.
  std::string page_uri;

  // Window and view are borrowed: on_window_destroy sets both to null, and code that can run after
  // that checks them first. The content manager is a reference of its own, released in the
  // destructor.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  GtkFileChooserNative* chooser = nullptr;
  // The page's call that the open dialog will answer. Set and cleared together with chooser; there
  // is one slot, hence one dialog at a time.
  ReplyPtr chooser_reply;

  // Set by load_page and used up by the first navigation to page_uri, so one load by the shell
  // lets one navigation through.
  bool own_load_pending = false;
  // Recoveries from a dead web process: how many, the last one's time, the pause before the next.
  int recoveries = 0;
  // Monotonic time of the last death of a web process in microseconds; 0 means there was none yet,
  // so the first one is reloaded without a pause.
  gint64 recovered_at = 0;
  guint recovery_delay_ms = 0;
  guint reload_source = 0;
  // Counts navigations turned down by the policy and second windows turned down by on_create.
  int refused = 0;
  int drags = 0;
  // The last primary press on the view, for a move started by the page.
  struct Press {
    // True from a single primary press until its release, a double click or the start of a move.
    bool held = false;
    double x_root = 0, y_root = 0;
    guint32 time = 0;
  } press;

  // Events the page listens to, by name (counts of listeners); reset with every new page.
  std::unordered_map<std::string, int> listening;

  // The queue of events and posted functions, shared with any thread.
  struct Item {
    // Either fn is set, or event and payload are: on_flush takes an item with a function as a
    // posted one and ignores its text.
    std::string event;
    std::string payload;
    std::function<void()> fn;
  };
  // Guards queue and flush_source. It does not guard listening, which is why push queues events
  // nobody listens to and on_flush drops them on the main thread.
  std::mutex queue_mutex;
  std::deque<Item> queue;
  guint flush_source = 0;

  ~Impl() override {
    {
      // The sources and signals hold this object as a raw pointer, so they go first. flush_source
      // is changed under the lock because push sets it from other threads.
      std::lock_guard lk(queue_mutex);
      if (flush_source) g_source_remove(flush_source);
      flush_source = 0;
    }
    if (reload_source) g_source_remove(reload_source);
    if (chooser) {
      // Disconnected before it is destroyed, so no response handler runs on an object that is
      // being torn down. The page's call stays unanswered then.
      g_signal_handlers_disconnect_by_data(chooser, this);
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
      g_object_unref(chooser);
    }
    g_signal_handlers_disconnect_by_data(webkit_web_context_get_default(), this);
    if (view) g_signal_handlers_disconnect_by_data(view, this);
    if (window) {
      // Without this, destroying the window would call on_window_destroy in the middle of the
      // destructor. The view is a child of the window and is destroyed with it.
      g_signal_handlers_disconnect_by_data(window, this);
      gtk_widget_destroy(GTK_WIDGET(window));
    }
    if (ucm) {
      g_signal_handlers_disconnect_by_data(ucm, this);
      g_object_unref(ucm);
    }
  }

  // Host: from any thread.
  void emit(std::string_view event, std::string payload_json) override {
    push({std::string(event), std::move(payload_json), {}});
  }
  void post(std::function<void()> fn) override { push({{}, {}, std::move(fn)}); }

  void push(Item item) {
    std::lock_guard lk(queue_mutex);
    queue.push_back(std::move(item));
    // At most one flush source exists: a non-zero id means that a turn is already due and will
    // find this item. Default priority puts it ahead of ordinary idle work. g_idle_add_full may be
    // called from any thread; the callback runs in the main loop.
    if (!flush_source)
      flush_source = g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::on_flush, this, nullptr);
  }

  static gboolean on_flush(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::deque<Item> items;
    bool more;
    {
      // The lock covers only the taking of items. A posted function may itself call emit or post,
      // which would deadlock on the mutex if it were still held while the function runs.
      std::lock_guard lk(self->queue_mutex);
      if (self->queue.size() <= items_per_turn) {
        items.swap(self->queue);
      } else {
        // With 5000 items waiting, this turn moves out the first 4096 and leaves 904 for the next,
        // in their order.
        auto end = self->queue.begin() + items_per_turn;
        items.assign(std::make_move_iterator(self->queue.begin()), std::make_move_iterator(end));
        self->queue.erase(self->queue.begin(), end);
      }
      more = !self->queue.empty();
      // Cleared under the same lock that found the queue empty. A push after this point arms a new
      // source; were the id cleared later, an item pushed in between would wait for a flush that
      // never comes.
      if (!more) self->flush_source = 0;
    }
    std::string batch;
    for (auto& item : items) {
      if (item.fn) {
        // Events queued before a posted function reach the page before it runs.
        self->deliver(batch);
        item.fn();
        continue;
      }
      // Looked up at delivery, not at push, so an event goes out according to the listeners the
      // page has by now, including changes made by functions run earlier in this batch.
      if (!self->listening.contains(item.event)) continue;
      batch += batch.empty() ? "[" : ",";
      batch += '[';
      batch += json::quote(item.event);
      batch += ',';
      // The payload is JSON text and is quoted once more, so the script receives a string for each
      // event. One progress event makes the batch [["progress","{\"done\":1}"]], with the last
      // bracket added by deliver.
      batch += json::quote(item.payload);
      batch += ']';
    }
    self->deliver(batch);
    return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  // One script call for a whole batch of events.
  void deliver(std::string& batch) {
    // An empty batch makes no script call: this happens for each posted function with no event in
    // front of it, and when nobody listened.
    if (batch.empty()) return;
    batch += "]";
    std::string js = "window.";
    js += deliver_function;
    js += '(';
    js += batch;
    js += ");";
    // Emptied even when the view is gone, since on_flush goes on filling the same string after a
    // posted function.
    batch.clear();
    if (view)
      webkit_web_view_evaluate_javascript(view, js.data(), static_cast<gssize>(js.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
  }

  // The bridge.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The context is borrowed from the value; PendingReply takes its own reference. The shared
    // pointer is what keeps the call answerable after this handler returns.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    // No exception may cross back into GLib: whatever the page sent, the call fails instead.
    try {
      // Anything but a string is passed on as null and ends as a malformed call.
      self->handle(jsc_value_is_string(value) ? value : nullptr, pending);
    } catch (const std::exception& ex) {
      pending->reject(std::string("shell call failed: ") + ex.what());
    } catch (...) {
      pending->reject("shell call failed");
    }
    // TRUE tells WebKit that the reply is taken care of, now or later, through the reference held
    // in pending.
    return TRUE;
  }

  void handle(JSCValue* value, const ReplyPtr& reply) {
    // Only the bridge posts: it runs in the top frame of the program's own pages alone. The
    // view's address is checked as well, so no other page is ever answered.
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    // A view that is gone or has no address gives the empty string, and so an origin that fails
    // the comparison below.
    const std::string origin = origin_of(uri ? uri : "");
    if (origin != config.origin) {
      reply->reject("calls to the shell are refused from " +
                    (origin.empty() ? "this page" : origin));
      return;
    }
    Json msg;
    if (value) {
      char* text = jsc_value_to_string(value);
      // Parsed with exceptions off: text that is not JSON gives a discarded value, which fails
      // is_object below. text is therefore freed on that path too.
      msg = Json::parse(text, nullptr, false);
      g_free(text);
    }
    if (!msg.is_object() || !msg.contains("op") || !msg["op"].is_string()) {
      reply->reject("malformed shell call");
      return;
    }
    const std::string op = msg["op"];
    if (op == "invoke") {
      invoke(msg, reply);
      return;
    }
    if (!app::operation_allowed(config, config.window.label, origin, op)) {
      reply->reject(op + " not allowed: the page may not call this shell operation");
      return;
    }
    // Listeners are counted by name. Two listens and one unlisten leave the count at 1 and events
    // still flow; at 0 the entry is erased and on_flush drops the event. Unlistening a name that
    // has no entry changes nothing and is answered like a success.
    if (op == app::op::listen || op == app::op::unlisten) {
      if (!msg.contains("event") || !msg["event"].is_string()) {
        reply->reject(op + ": missing event name");
        return;
      }
      const std::string event = msg["event"];
      if (op == app::op::listen) {
        ++listening[event];
      } else if (auto it = listening.find(event); it != listening.end() && --it->second <= 0) {
        listening.erase(it);
      }
      reply->resolve("null");
    } else if (op == app::op::minimize) {
      if (window) gtk_window_iconify(window);
      reply->resolve("null");
    } else if (op == app::op::close) {
      // Answered before the close is asked for, because the view that carries the answer is
      // destroyed with the window.
      reply->resolve("null");
      if (window) gtk_window_close(window);
    } else if (op == app::op::start_dragging) {
      start_dragging();
      reply->resolve("null");
    } else if (op == app::op::dialog_open) {
      const Json options = msg.contains("options") ? msg["options"] : Json::object();
      if (!options.is_object()) {
        reply->reject("dialog.open: the options are not an object");
        return;
      }
      open_dialog(options, reply);
    } else {
      reply->reject(op + " is not a shell operation");
    }
  }

  // Hands a command of the page to the dispatch that the setup hook returned. Name and arguments
  // must both be strings; the argument text is passed on unparsed, so its form is for the command
  // to check.
  void invoke(const Json& msg, const ReplyPtr& reply) {
    if (!msg.contains("name") || !msg["name"].is_string() || !msg.contains("args") ||
        !msg["args"].is_string()) {
      reply->reject("malformed command call");
      return;
    }
    const std::string name = msg["name"];
    const std::string args = msg["args"];
    // Empty until create has stored the setup hook's result, and with no setup hook at all; then
    // no command is known.
    if (!dispatch) {
      reply->reject(app::unknown_command_text(name));
      return;
    }
    bool handled = false;
    try {
      // The callback holds its own share of the reply, so a command may keep it and answer after
      // dispatch has returned. The return value says only whether the name was known, not whether
      // the answer has been given.
      handled = dispatch(name, args, [reply](app::Answer a) {
        if (a.ok)
          reply->resolve(a.text);
        else
          reply->reject(a.text);
      });
    } catch (const std::exception& ex) {
      // Whatever the page sent, the window stays up; the call fails with the reason.
      reply->reject(ex.what());
      return;
    }
    if (!handled) reply->reject(app::unknown_command_text(name));
  }

  void start_dragging() {
    // Only while the press that began it is still held: a quick click moves nothing.
    if (!window || !press.held) return;
    // Used up here, so that one press starts at most one move, even if the page asks twice before
    // the button is released.
    press.held = false;
    ++drags;
    // The window manager needs the root coordinates and time of the press itself, not those of the
    // page's later call, to tie the move to that button press.
    gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, static_cast<gint>(press.x_root),
                               static_cast<gint>(press.y_root), press.time);
  }

  // Shows the desktop's file chooser without blocking. The reply stays open in chooser_reply until
  // on_dialog_response answers it.
  void open_dialog(const Json& options, const ReplyPtr& reply) {
    if (chooser) {
      reply->reject("a dialog is already open");
      return;
    }
    // An option that is missing or is not a JSON boolean counts as false: "directory": "yes" opens
    // a chooser for files.
    const auto flag = [&](const char* key) {
      const auto it = options.find(key);
      return it != options.end() && it->is_boolean() && it->get<bool>();
    };
    const bool directory = flag("directory");
    const bool multiple = flag("multiple");
    std::string title;
    if (options.contains("title") && options["title"].is_string()) title = options["title"];
    chooser = gtk_file_chooser_native_new(
        title.c_str(), window,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    // Modal to the window. If the window were gone, the chooser would simply have no parent.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    chooser_reply = reply;
    g_signal_connect(chooser, "response", G_CALLBACK(&Impl::on_dialog_response), this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  static void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Stays null unless the choice is accepted, so a cancelled dialog resolves the call with null
    // and does not reject it.
    Json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
      auto* fc = GTK_FILE_CHOOSER(dialog);
      GSList* names = gtk_file_chooser_get_filenames(fc);
      Json paths = Json::array();
      // The JSON array copies each name, so the list and its strings, which belong to the caller,
      // can be freed right after the loop.
      for (GSList* n = names; n; n = n->next) paths.push_back(static_cast<char*>(n->data));
      g_slist_free_full(names, g_free);
      // The form of the answer follows the request, not the number chosen: one file picked with
      // multiple set gives an array of one path, without it the bare path.
      if (gtk_file_chooser_get_select_multiple(fc))
        answer = paths;
      else if (!paths.empty())
        answer = paths[0];
    }
    // The slot is emptied and the dialog released before the answer goes out, so by the time the
    // page reads it a new dialog can be opened.
    auto reply = std::move(self->chooser_reply);
    self->chooser = nullptr;
    g_object_unref(dialog);
    // A path that is not UTF-8 cannot be a page string: its bad bytes become U+FFFD.
    reply->resolve(json::compact(answer));
  }

  // Navigation: the page stays the program's own page.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // FALSE leaves responses to WebKit's default handling; the rules below are about where the
    // page may go, for which the request already had to pass.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view uri = target ? target : "";
    bool allow = false;
    // A request for a new window skips this block and is up to the hook alone. Even if the hook
    // agrees, on_create still provides no window.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      if (self->own_load_pending && uri == self->page_uri) {
        // The shell's own load of the page.
        self->own_load_pending = false;
        allow = true;
      } else if (webkit_navigation_action_get_navigation_type(action) !=
                 WEBKIT_NAVIGATION_TYPE_RELOAD) {
        // A jump within the page (only the fragment differs) keeps the page.
        const char* current = webkit_web_view_get_uri(self->view);
        const std::string_view cur = current ? current : "";
        const auto base = [](std::string_view u) { return u.substr(0, u.find('#')); };
        allow = uri.find('#') != std::string_view::npos && base(uri) == base(cur) &&
                origin_of(uri) == self->config.origin;
      }
    }
    // The hook is asked last and can widen the rules but not narrow them: what was allowed above
    // never reaches it.
    if (!allow && self->hooks.allow_navigation && self->hooks.allow_navigation(uri)) allow = true;
    if (allow) {
      webkit_policy_decision_use(decision);
    } else {
      ++self->refused;
      webkit_policy_decision_ignore(decision);
    }
    // TRUE because the decision has been made here either way; WebKit must not apply its default
    // as well.
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document has no listeners yet.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(data)->listening.clear();
  }

  // A dead web process leaves the frameless window blank, with nothing to close it by: the page
  // is loaded anew, in a new process. A page that keeps taking its process down is reloaded
  // after a growing pause, so the loop does not spin.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer data) {
    auto* self = static_cast<Impl*>(data);
    ++self->recoveries;
    // The listeners died with the process. Events are dropped from here until the new page
    // registers its own.
    self->listening.clear();
    // Deaths in quick succession wait 0, 250, 500, then 1000 ms, doubling each time. A gap of ten
    // seconds or more since the previous death brings the pause back to 0.
    const gint64 now = g_get_monotonic_time();
    if (self->recovered_at && now - self->recovered_at < recovery_window_us)
      self->recovery_delay_ms = std::min(std::max(2 * self->recovery_delay_ms, 250u), 30000u);
    else
      self->recovery_delay_ms = 0;
    self->recovered_at = now;
    // A reload still waiting is replaced by the new one, so two deaths do not load the page twice.
    if (self->reload_source) g_source_remove(self->reload_source);
    self->reload_source = 0;
    if (self->recovery_delay_ms == 0) {
      self->load_page();
    } else {
      self->reload_source = g_timeout_add(
          self->recovery_delay_ms,
          +[](gpointer p) {
            auto* me = static_cast<Impl*>(p);
            // The source ends with this call, so its id is forgotten first; the destructor or the
            // next death would otherwise remove a source that no longer exists.
            me->reload_source = 0;
            me->load_page();
            return G_SOURCE_REMOVE;
          },
          self);
    }
  }

  // The shell's own load of the page, which the navigation policy lets through.
  void load_page() {
    // A delayed reload can come due after the window was destroyed.
    if (!view) return;
    own_load_pending = true;
    webkit_web_view_load_uri(view, page_uri.c_str());
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer data) {
    ++static_cast<Impl*>(data)->refused;
    return nullptr;  // no second window
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    // The native menu keeps its defaults but cannot reload the page.
    for (GList* l = webkit_context_menu_get_items(menu); l;) {
      auto* item = static_cast<WebKitContextMenuItem*>(l->data);
      // Advanced before the removal, which frees the list node that l would still point to.
      l = l->next;
      if (webkit_context_menu_item_get_stock_action(item) == WEBKIT_CONTEXT_MENU_ACTION_RELOAD)
        webkit_context_menu_remove(menu, item);
    }
    // FALSE lets the menu, now without its reload entry, be shown.
    return FALSE;
  }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->config.window.first_click_activates_only && self->window &&
        !gtk_window_is_active(self->window) && ev->type == GDK_BUTTON_PRESS) {
      // The first click on an inactive window only activates it.
      gtk_window_present_with_time(self->window, ev->time);
      // TRUE keeps the click from the page, so it presses no button there. It also leaves press
      // untouched, and the page cannot begin a move with this click.
      return TRUE;
    }
    // A double click arrives as a second plain press followed by a double-press event. The first
    // of these sets held again, the second clears it. FALSE at the end passes the click on to the
    // page.
    if (ev->button == GDK_BUTTON_PRIMARY) {
      if (ev->type == GDK_BUTTON_PRESS)
        self->press = {true, ev->x_root, ev->y_root, ev->time};
      else
        self->press.held = false;  // double and triple clicks start no move
    }
    return FALSE;
  }

  static gboolean on_button_release(GtkWidget*, GdkEventButton* ev, gpointer data) {
    if (ev->button == GDK_BUTTON_PRIMARY) static_cast<Impl*>(data)->press.held = false;
    return FALSE;
  }

  // Runs when the window closes while this object lives on. Posted functions keep running after
  // it, but deliver, load_page and the window operations find null and do nothing.
  static void on_window_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->window = nullptr;
    self->view = nullptr;
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    // The driver is given the view that already exists; a session opens no further one.
    return static_cast<Impl*>(data)->view;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    auto* self = static_cast<Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(self->config.technical_name).c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // The version is set only if it starts with three numbers: "0.3.16" gives 0, 3 and 16, while
    // "0.3" leaves the application info without one.
    if (std::sscanf(self->config.version.c_str(), "%u.%u.%u", &major, &minor, &micro) == 3)
      webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::on_automation_create_view),
                     self);
  }
};

namespace {

// The program's own origin: every request is answered from the embedded files.
void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto* config = static_cast<const app::AppConfig*>(data);
  // Built at the first request and kept, which holds because shell_context registers this function
  // with one config for the whole process.
  static const std::string policy = app::page_policy(*config);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is treated like an unknown file and gets the 404 answer.
  const app::PageFile* file = path ? app::find_page_file(*config, path) : nullptr;
  std::string bytes;
  int status = 200;
  const char* reason = "OK";
  const char* type = "text/plain; charset=utf-8";
  if (!file) {
    status = 404;
    reason = "Not Found";
    bytes = "not found";
  } else if (auto unpacked = app::unpack(*file)) {
    bytes = std::move(*unpacked);
    // Used as a C string below, so the content type has to be stored with a terminating NUL.
    type = file->content_type.data();
  } else {
    status = 500;
    reason = "Internal Server Error";
    bytes = unpacked.error().message();
  }
  // WebKit reads the stream after this function has returned, so the bytes live on the heap.
  // gbytes owns them and deletes the string when its last reference goes; the unrefs at the end
  // drop just this function's shares.
  auto* owned = new std::string(std::move(bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  // Sent with the error answers as well, so no document of this origin is shown without the
  // policy.
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

// The process's one web context, with the program's scheme registered once.
WebKitWebContext* shell_context(const app::AppConfig& config) {
  // A copy that is never freed: the default context keeps its address for each request, beyond the
  // life of the shell that was created with it. The first config passed in is the one served.
  static const app::AppConfig* served = new app::AppConfig(config);
  // Initialised once, because a scheme may be registered only once per context and create could
  // run again in the same process.
  static WebKitWebContext* ctx = [] {
    WebKitWebContext* c = webkit_web_context_get_default();
    const std::string scheme(served->scheme);
    webkit_web_context_register_uri_scheme(c, scheme.c_str(), serve_page_file,
                                           const_cast<app::AppConfig*>(served), nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(c);
    webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme.c_str());
    return c;
  }();
  return ctx;
}

}  // namespace

Result<void> init_display() {
  // GTK gets an empty argument list, so it neither reads nor rejects the launcher's own arguments.
  int argc = 0;
  char** argv = nullptr;
  GError* err = nullptr;
  if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &err)) {
    // GTK can fail without setting err, hence the text to fall back on.
    std::string why = err ? err->message : "cannot open display";
    if (err) g_error_free(err);
    return fail(why);
  }
  return {};
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GtkShell::~GtkShell() = default;

Result<std::unique_ptr<GtkShell>> GtkShell::create(const app::AppConfig& config, Hooks hooks) {
  auto impl = std::make_unique<Impl>();
  // Handed to the signal handlers as data. It stays valid when impl is moved into the GtkShell, as
  // only the owning pointer moves. On an early return, the Impl destructor undoes what has been
  // set up so far.
  Impl* s = impl.get();
  s->config = config;
  s->hooks = std::move(hooks);
  s->page_uri = std::string(config.origin) + "/" + std::string(config.window.page);
  const auto& w = config.window;

  WebKitWebContext* ctx = shell_context(config);
  if (s->hooks.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(&Impl::on_automation_started), s);
  }

  s->ucm = webkit_user_content_manager_new();
  // Without the page interface neither script nor handler is installed, and the page has no way to
  // call the shell.
  if (config.page_interface) {
    // Only the top frame of the program's own pages gets the bridge and the interface.
    const std::string own_pages = std::string(config.origin) + "/*";
    const char* allow[] = {own_pages.c_str(), nullptr};
    const std::string world(bridge_world);
    const std::string bridge(bridge_script);
    const std::string script(page_interface_script);
    WebKitUserScript* bs = webkit_user_script_new_for_world(
        bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow, nullptr);
    webkit_user_content_manager_add_script(s->ucm, bs);
    webkit_user_script_unref(bs);
    WebKitUserScript* us =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(s->ucm, us);
    webkit_user_script_unref(us);
    // In the bridge's world only: the page's own world and every frame have no handler.
    const std::string handler(bridge_handler);
    webkit_user_content_manager_register_script_message_handler_with_reply(s->ucm, handler.c_str(),
                                                                           world.c_str());
    g_signal_connect(s->ucm, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(&Impl::on_message), s);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  s->view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", s->ucm, "settings",
      settings, "is-controlled-by-automation", s->hooks.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  // GDK wants channels from 0 to 1. Dividing by 255.0 keeps the fraction: 51 becomes 0.2, where an
  // integer division would give 0.
  const GdkRGBA bg{w.background.r / 255.0, w.background.g / 255.0, w.background.b / 255.0,
                   w.background.a / 255.0};
  webkit_web_view_set_background_color(s->view, &bg);
  // The window is given no size of its own, so the view's requested size determines it, also when
  // the window is not resizable.
  gtk_widget_set_size_request(GTK_WIDGET(s->view), w.width, w.height);
  // Files dropped on the window are swallowed: the view takes no drops.
  if (w.file_drop_handling) gtk_drag_dest_unset(GTK_WIDGET(s->view));
  g_signal_connect(s->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), s);
  g_signal_connect(s->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), s);
  g_signal_connect(s->view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated),
                   s);
  g_signal_connect(s->view, "create", G_CALLBACK(&Impl::on_create), s);
  g_signal_connect(s->view, "context-menu", G_CALLBACK(&Impl::on_context_menu), s);
  g_signal_connect(s->view, "button-press-event", G_CALLBACK(&Impl::on_button_press), s);
  g_signal_connect(s->view, "button-release-event", G_CALLBACK(&Impl::on_button_release), s);

  s->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(s->window), std::string(w.label).c_str());
  gtk_window_set_title(s->window, std::string(w.title).c_str());
  gtk_window_set_decorated(s->window, w.decorated);
  gtk_window_set_resizable(s->window, w.resizable);
  gtk_window_set_deletable(s->window, w.closable);
  if (w.centred) gtk_window_set_position(s->window, GTK_WIN_POS_CENTER);
  if (w.maximised) gtk_window_maximize(s->window);
  if (w.fullscreen) gtk_window_fullscreen(s->window);
  gtk_window_set_keep_above(s->window, w.always_on_top);
  gtk_window_set_skip_taskbar_hint(s->window, w.skip_taskbar);
  gtk_window_set_focus_on_map(s->window, w.focused);
  GtkCssProvider* css = gtk_css_provider_new();
  char rule[64];
  // Colours the window like the view, for the moments when the view has not painted yet. With two
  // hex digits per channel the rule is 37 characters long and fits the buffer.
  std::snprintf(rule, sizeof rule, "window { background-color: #%02x%02x%02x; }", w.background.r,
                w.background.g, w.background.b);
  gtk_css_provider_load_from_data(css, rule, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(s->window)),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  // Four bytes per pixel: an icon of 32 needs 32 * 32 * 4 = 4096 bytes, in rows of 128. With any
  // other amount the window is left without this icon, as the pixbuf would read past the data.
  if (config.window_icon_rgba.size() ==
      static_cast<size_t>(config.window_icon_size * config.window_icon_size * 4)) {
    // The pixels are not copied, so their storage has to outlive the window's icon.
    GBytes* pixels =
        g_bytes_new_static(config.window_icon_rgba.data(), config.window_icon_rgba.size());
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, config.window_icon_size,
                                  config.window_icon_size, config.window_icon_size * 4);
    gtk_window_set_icon(s->window, icon);
    g_object_unref(icon);
    g_bytes_unref(pixels);
  }
  // The window takes over the view's initial reference, so destroying the window destroys the
  // view.
  gtk_container_add(GTK_CONTAINER(s->window), GTK_WIDGET(s->view));
  g_signal_connect(s->window, "destroy", G_CALLBACK(&Impl::on_window_destroy), s);

  // This only starts the load. The page's calls arrive through the main loop, after this function
  // has returned and dispatch is set.
  s->load_page();

  if (s->hooks.setup) {
    // The hook receives the Impl as its Host and may emit or post at once; those items wait in the
    // queue for the main loop. If it fails, the half-built window is torn down with impl.
    auto d = s->hooks.setup(*s);
    if (!d) return fail(d.error());
    s->dispatch = std::move(*d);
  }
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

void GtkShell::show() {
  if (!impl_->window) return;
  gtk_widget_show_all(GTK_WIDGET(impl_->window));
  if (impl_->config.window.focused) {
    gtk_window_present(impl_->window);
    gtk_widget_grab_focus(GTK_WIDGET(impl_->view));
  }
}

GtkWindow* GtkShell::window() const {
  return impl_->window;
}
WebKitWebView* GtkShell::view() const {
  return impl_->view;
}
app::Host& GtkShell::host() {
  return *impl_;
}
int GtkShell::refused_navigations() const {
  return impl_->refused;
}
int GtkShell::drags_started() const {
  return impl_->drags;
}
int GtkShell::recoveries() const {
  return impl_->recoveries;
}

int run_window(const app::AppConfig& config, Hooks hooks) {
  // Set before GTK starts, because GTK derives the window class, by which desktops match a window
  // to its launcher entry, from the program name.
  g_set_prgname(std::string(config.technical_name).c_str());
  g_set_application_name(std::string(config.product_name).c_str());
  if (auto d = init_display(); !d) {
    std::fprintf(stderr, "launcher başlatılamadı: %s\n", d.error().message().c_str());
    return 101;
  }
  auto shell = GtkShell::create(config, std::move(hooks));
  if (!shell) {
    std::fprintf(stderr, "%s\n", shell.error().message().c_str());
    return 1;
  }
  // Closing the window ends the program; the shell is kept until the process ends.
  g_signal_connect((*shell)->window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (config.window.visible) (*shell)->show();
  // Runs until the window's destroy signal quits it. Other threads may still hold the Host
  // afterwards; as the shell is not destroyed, a late emit or post still finds its mutex and
  // queue, although nothing flushes them any more.
  gtk_main();
  (void)shell->release();
  return 0;
}

}  // namespace varnok::shell
