// The window shell under Xvfb: the real GTK window and the real WebKit view, with a scripted
// command dispatcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "shell_harness.hpp"
#include "support/page_files.hpp"
#include "varnok/build_config.hpp"
#include "varnok/update/chunk.hpp"

namespace varnok::test {
namespace {

using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;

// Size, place and hints are read back with xwininfo and xprop, which ask the X server as clients
// of their own. The test thus sees what the server holds and not what GTK remembers. It waits for
// the window to be mapped before asking.
TEST(ShellWindow, MapsAt900By600UndecoratedAndNotResizable) {
  ShellUnderTest t(no_commands);
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(t.window())); }));
  const std::string id = std::to_string(t.xid());

  const std::string info = run_capture("xwininfo -id " + id);
  EXPECT_THAT(info, HasSubstr("Width: 900\n"));
  EXPECT_THAT(info, HasSubstr("Height: 600\n"));
  // Centred on the 1280 × 1024 screen, and focused.
  EXPECT_THAT(info, HasSubstr("Absolute upper-left X:  190\n"));
  // The expected corner is half of what the window leaves free: (1280 - 900) / 2 = 190 across and
  // (1024 - 600) / 2 = 212 down.
  EXPECT_THAT(info, HasSubstr("Absolute upper-left Y:  212\n"));
  // Focus is reported by an event, so the loop has to turn before GTK knows that the window is
  // active.
  EXPECT_TRUE(spin_until([&] { return gtk_window_is_active(t.window()); }));

  // Motif hints: the decorations field is set and says none.
  EXPECT_THAT(run_capture("xprop -id " + id + " _MOTIF_WM_HINTS"),
              HasSubstr("= 0x2, 0x0, 0x0, 0x0, 0x0"));
  // Fixed size: minimum and maximum both 900 × 600.
  const std::string hints = run_capture("xprop -id " + id + " WM_NORMAL_HINTS");
  EXPECT_THAT(hints, HasSubstr("minimum size: 900 by 600"));
  EXPECT_THAT(hints, HasSubstr("maximum size: 900 by 600"));
  EXPECT_THAT(run_capture("xprop -id " + id + " WM_NAME"), HasSubstr("\"Varnok Launcher\""));
  EXPECT_THAT(run_capture("xprop -id " + id + " _NET_WM_ICON"), HasSubstr("Icon (32 x 32)"));

  // The window icon is the program's 4,096 RGBA bytes.
  GdkPixbuf* icon = gtk_window_get_icon(t.window());
  ASSERT_NE(icon, nullptr);
  ASSERT_EQ(gdk_pixbuf_get_width(icon), 32);
  // 32 × 32 pixels of 4 bytes make 4,096. The size is asserted before memcmp, which reads that
  // many bytes from both sides.
  ASSERT_EQ(t.config().window_icon_rgba.size(), 4096u);
  EXPECT_EQ(0, std::memcmp(gdk_pixbuf_read_pixels(icon), t.config().window_icon_rgba.data(), 4096));

  // Automation stays off without the switch; the view is not one a driver may take over.
  EXPECT_FALSE(webkit_web_context_is_automation_allowed(webkit_web_view_get_context(t.view())));
  EXPECT_FALSE(webkit_web_view_is_controlled_by_automation(t.view()));

  GdkRGBA bg;
  webkit_web_view_get_background_color(t.view(), &bg);
  // The channels are fractions from 0 to 1. Adding 0.5 rounds to the nearest step, because 11 /
  // 255 * 255 may come out just below 11 and would be cut to 10.
  EXPECT_EQ(static_cast<int>(bg.red * 255 + 0.5), 0x0b);
  EXPECT_EQ(static_cast<int>(bg.green * 255 + 0.5), 0x0a);
  EXPECT_EQ(static_cast<int>(bg.blue * 255 + 0.5), 0x08);
  EXPECT_EQ(bg.alpha, 1.0);
}

// The files are fetched and hashed inside the page, so what is compared has gone the whole way
// through the custom scheme. The expected bytes and policy come from the page_files helpers, which
// leaves this test to list only names and types.
TEST(ShellScheme, AnswersEachEmbeddedFileWithItsTypeAndThePolicy) {
  ShellUnderTest t(no_commands);
  // The names are relative and resolve against the page's own address. arrayBuffer keeps the bytes
  // undecoded, and padStart keeps leading zeros in the digest: byte 10 becomes "0a". An absent
  // file does not make fetch reject; it arrives as a response whose status is checked after the
  // loop.
  const auto got = parse_js(t.js(R"js(
    const out = {};
    for (const p of ['index.html', 'style.css', 'dil.js', 'app.js', 'logo.svg', 'ocak.jpg',
                     'cinzel-600-latin.woff2', 'cinzel-600-latin-ext.woff2', 'missing.txt']) {
      const r = await fetch(p);
      const b = new Uint8Array(await r.arrayBuffer());
      const d = new Uint8Array(await crypto.subtle.digest('SHA-256', b));
      out[p] = {status: r.status, type: r.headers.get('content-type'),
                policy: r.headers.get('content-security-policy'), size: b.length,
                sha: [...d].map((x) => x.toString(16).padStart(2, '0')).join('')};
    }
    return out;)js"));
  struct Case {
    const char* name;
    const char* type;
  };
  const Case cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"dil.js", "text/javascript; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"logo.svg", "image/svg+xml"},
      {"ocak.jpg", "image/jpeg"},
      {"cinzel-600-latin.woff2", "font/woff2"},
      {"cinzel-600-latin-ext.woff2", "font/woff2"},
  };
  const std::string policy = expected_page_policy();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = expected_page_file(c.name);
    // got is const, so operator[] needs a key that exists; the names in cases must also be in the
    // script's list.
    const json& f = got[c.name];
    EXPECT_EQ(f["status"], 200);
    EXPECT_EQ(f["type"], c.type);
    EXPECT_EQ(f["policy"], policy);
    EXPECT_EQ(f["size"], bytes.size());
    EXPECT_EQ(f["sha"], chunk::sha256(bytes));
  }
  EXPECT_EQ(got["missing.txt"]["status"], 404);

  // The page document itself, as the view received it.
  WebKitWebResource* main = webkit_web_view_get_main_resource(t.view());
  ASSERT_NE(main, nullptr);
  // WebKit reports the bare type here, without the charset that the content-type header carries.
  EXPECT_STREQ(webkit_uri_response_get_mime_type(webkit_web_resource_get_response(main)),
               "text/html");
  struct Data {
    bool done = false;
    std::string bytes;
  } data;
  webkit_web_resource_get_data(
      main, nullptr,
      +[](GObject* obj, GAsyncResult* res, gpointer p) {
        auto* d = static_cast<Data*>(p);
        gsize len = 0;
        guchar* bytes =
            webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(obj), res, &len, nullptr);
        // The length is passed on, so zero bytes would survive. If reading failed, bytes stays
        // empty and done is still set: the wait ends and the comparison reports the failure.
        if (bytes) d->bytes.assign(reinterpret_cast<char*>(bytes), len);
        g_free(bytes);
        d->done = true;
      },
      &data);
  ASSERT_TRUE(spin_until([&] { return data.done; }));
  EXPECT_EQ(data.bytes, expected_page_file("index.html"));
  EXPECT_STREQ(webkit_web_view_get_uri(t.view()), "varnok://app/index.html");
}

TEST(ShellScheme, PageIsASecureContextUnderAnEnforcedPolicy) {
  ShellUnderTest t(no_commands);
  // An inline script that is allowed runs during append, so the flag is already settled when the
  // object is built. The test's own code is started through WebKit's API and not as an inline
  // script of the page, which is why the policy does not stop it.
  const auto got = parse_js(t.js(R"js(
    const s = document.createElement('script');
    s.textContent = 'window.inlineRan = true';
    document.body.append(s);
    return {secure: window.isSecureContext, inline: window.inlineRan === true,
            origin: location.origin};)js"));
  EXPECT_EQ(got["secure"], true);
  EXPECT_EQ(got["inline"], false);
}

// The dispatcher has four kinds of answer: reply at once, reply later, throw, or return false for
// a name it does not know. The script goes through them one after another and collects what the
// page gets, so a single result object shows the mapping to resolved and rejected promises.
TEST(ShellBridge, InvokeResolvesWithTheResultAndRejectsWithTheErrorText) {
  std::atomic<int> calls = 0;
  // The dispatcher is built before t exists, so it reaches the host through this pointer. Only
  // "later" uses it, and the script that calls "later" runs after the pointer is set.
  ShellUnderTest* self = nullptr;
  ShellUnderTest t([&](std::string_view name, std::string_view args, app::Reply reply) {
    if (name == "status") return false;  // the page's own first call
    ++calls;
    if (name == "echo") {
      // On success the text is JSON and becomes the promise's value, so echoing the arguments
      // returns them as an object. On failure the text is handed over as it stands.
      reply({true, std::string(args)});
    } else if (name == "later") {
      // reply is copied into the posted function, so the answer comes after the dispatcher has
      // returned true. A call may thus stay open for a while.
      self->host().post([reply] { reply({true, R"({"k":[1,"ü"]})"}); });
    } else if (name == "fail") {
      reply({false, "Zaten bir işlem sürüyor"});
    } else if (name == "throws") {
      throw std::runtime_error("bad arguments");
    } else {
      return false;
    }
    return true;
  });
  self = &t;
  const auto got = parse_js(t.js(R"js(
    const r = {};
    r.echo = await shell.invoke('echo', {path: '/tmp/ğ ş', n: [1, 2]});
    r.noArgs = await shell.invoke('echo');
    r.later = await shell.invoke('later', {});
    try { await shell.invoke('fail', {}); } catch (e) { r.fail = e; r.failType = typeof e; }
    try { await shell.invoke('nosuch', {}); } catch (e) { r.unknown = e; }
    try { await shell.invoke('throws', {}); } catch (e) { r.throws = e; }
    return r;)js"));
  EXPECT_EQ(got["echo"], json::parse(R"({"path":"/tmp/ğ ş","n":[1,2]})"));
  // A call without arguments reaches the dispatcher as an empty object, not as empty text or null.
  EXPECT_EQ(got["noArgs"], json::object());
  EXPECT_EQ(got["later"], json::parse(R"({"k":[1,"ü"]})"));
  EXPECT_EQ(got["fail"], "Zaten bir işlem sürüyor");
  // The page gets the bare text, not an Error object.
  EXPECT_EQ(got["failType"], "string");
  EXPECT_EQ(got["unknown"], app::unknown_command_text("nosuch"));
  EXPECT_EQ(got["throws"], "bad arguments");
  // Two echoes, then later, fail, nosuch and throws: the unknown name counts too, because the
  // counter is raised before the name is looked at.
  EXPECT_EQ(calls, 6);
}

TEST(ShellBridge, RefusesCallsFromAnotherOriginAndNothingRuns) {
  std::atomic<int> calls = 0;
  // Calls to other names, such as the page's own "status", are left uncounted, so that calls tells
  // only whether a probe got through.
  ShellUnderTest t([&](std::string_view name, std::string_view, app::Reply reply) {
    if (name != "probe") return false;
    ++calls;
    reply({true, "null"});
    return true;
  });
  ASSERT_TRUE(t.load_foreign("<!doctype html><p>elsewhere</p>", "http://other.example/"));
  ASSERT_STREQ(webkit_web_view_get_uri(t.view()), "http://other.example/");
  EXPECT_EQ(parse_js(t.js("return typeof window.shell;")), "undefined");  // not even offered
  // A script in the bridge's world posts as the bridge would; the other page is still refused.
  const auto got = parse_js(t.js_in_bridge(R"js(
    const post = (m) => window.webkit.messageHandlers.shell.postMessage(JSON.stringify(m))
        .then(() => 'resolved', (e) => String(e && e.message !== undefined ? e.message : e));
    return {
      invoke: await post({op: 'invoke', name: 'probe', args: '{}'}),
      listen: await post({op: 'event.listen', event: 'progress'}),
      minimize: await post({op: 'window.minimize'}),
    };)js"));
  for (const char* k : {"invoke", "listen", "minimize"}) {
    SCOPED_TRACE(k);
    // The refusal names the origin, so the closing slash of the loaded address is gone.
    EXPECT_EQ(got[k], "calls to the shell are refused from http://other.example");
  }
  EXPECT_EQ(calls, 0);
  // The refused minimize must have had no effect either, so the window's own state is checked
  // besides the answer.
  EXPECT_FALSE(gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(t.window()))) &
               GDK_WINDOW_STATE_ICONIFIED);
}

TEST(ShellBridge, RefusesOperationsOutsideTheAccessList) {
  std::atomic<int> calls = 0;
  ShellUnderTest t([&](std::string_view name, std::string_view, app::Reply) {
    if (name != "status") ++calls;
    return false;
  });
  // Posting from the bridge's world goes around the page's interface, so the refusals have to come
  // from the shell itself and not from a method that the interface lacks.
  const auto got = parse_js(t.js_in_bridge(R"js(
    const post = (m) => window.webkit.messageHandlers.shell.postMessage(JSON.stringify(m))
        .then(() => 'resolved', (e) => String(e && e.message !== undefined ? e.message : e));
    const out = {};
    for (const op of ['window.set_size', 'window.set_position', 'window.set_title',
                      'window.set_decorations', 'window.maximize', 'window.hide',
                      'dialog.save', 'dialog.message', 'event.emit', 'updater.check',
                      'updater.download_and_install'])
      out[op] = await post({op, width: 100, height: 100});
    return out;)js"));
  // The same refusal seen from the page: the interface does offer these methods, and their
  // promises reject with a text that starts with the operation's name.
  const auto via = parse_js(t.js(R"js(
    return {
      viaInterface: await shell.window.setSize(100, 100).then(() => 'resolved', (e) => e),
      updater: await shell.updater.check().then(() => 'resolved', (e) => e),
    };)js"));
  // Makes sure the loop below sees an answer for the 11 names; an empty object would pass it
  // without a check.
  EXPECT_EQ(got.size(), 11u);
  for (const auto& [op, text] : got.items()) {
    SCOPED_TRACE(op);
    EXPECT_THAT(text.get<std::string>(),
                HasSubstr("not allowed: the page may not call this shell operation"));
  }
  EXPECT_EQ(via["viaInterface"],
            "window.set_size not allowed: the page may not call this shell operation");
  EXPECT_EQ(via["updater"],
            "updater.check not allowed: the page may not call this shell operation");
  EXPECT_EQ(calls, 0);
  // The script asked for 100 × 100, so an unchanged 900 × 600 shows that the refusal came before
  // any resize.
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(t.window()), &a);
  EXPECT_EQ(a.width, 900);
  EXPECT_EQ(a.height, 600);
}

TEST(ShellBridge, MalformedCallsAreRefusedAndNothingRuns) {
  std::atomic<int> calls = 0;
  ShellUnderTest t([&](std::string_view name, std::string_view, app::Reply) {
    if (name != "status") ++calls;
    return false;
  });
  // Unlike in the tests above, post does not call JSON.stringify. That lets the script send broken
  // text, a bare number and a plain object, as well as valid JSON of the wrong shape.
  const auto got = parse_js(t.js_in_bridge(R"js(
    const post = (m) => window.webkit.messageHandlers.shell.postMessage(m)
        .then(() => 'resolved', (e) => String(e && e.message !== undefined ? e.message : e));
    return [
      await post('not json'),
      await post(5),
      await post({op: 'invoke'}),
      await post(JSON.stringify({op: 7})),
      await post(JSON.stringify({op: 'invoke', name: 'x', args: {}})),
      await post(JSON.stringify({op: 'event.listen'})),
      await post(JSON.stringify({op: 'dialog.open', options: 'x'})),
      await post(JSON.stringify([1, 2])),
    ];)js"));
  // The answers stand in the order of the calls. Faults in the envelope get the general text: no
  // JSON, not a string, an op that is a number, or an array. Once the op is known the text is more
  // specific, as for args given as an object where JSON text is expected, a missing event name, or
  // options that are a string.
  EXPECT_EQ(got, json::parse(R"([
    "malformed shell call", "malformed shell call", "malformed shell call",
    "malformed shell call", "malformed command call", "event.listen: missing event name",
    "dialog.open: the options are not an object", "malformed shell call"])"));
  EXPECT_EQ(calls, 0);
}

// Two kinds of child frame are tried, an empty one and one with a srcdoc document. The script
// looks for the interface and the handler in each, would post through a handler if it found one,
// and then makes the same call from the page as a counter-check.
TEST(ShellBridge, FramesInsideThePageCannotCallWhileThePageCan) {
  std::atomic<int> calls = 0;
  ShellUnderTest t(
      [&](std::string_view name, std::string_view, app::Reply reply) {
        if (name != "probe") return false;
        ++calls;
        reply({true, "\"ran\""});
        return true;
      },
      [](shell::Hooks& h) {
        // The shell refuses every navigation of a frame; a srcdoc frame is let through here so that
        // it holds a document of its own.
        h.allow_navigation = [](std::string_view uri) { return uri == "about:srcdoc"; };
      });
  // Frames of the page's own making, each driven from the page through its own window: its
  // own handler (if it had one) posts as that frame.
  const auto got = parse_js(t.js(R"js(
    const frame = (setup) => new Promise((resolve) => {
      const f = document.createElement('iframe');
      setup(f);
      f.addEventListener('load', () => resolve(f), {once: true});
      document.body.append(f);
    });
    const attempt = async (f) => {
      const w = f.contentWindow;
      const handlers = w.webkit && w.webkit.messageHandlers;
      const handler = handlers && handlers.shell;
      const out = {origin: w.origin, iface: typeof w.shell, handler: typeof handler};
      if (handler)
        out.post = await handler.postMessage(JSON.stringify({op: 'invoke', name: 'probe', args: '{}'}))
            .then((v) => 'resolved ' + v, (e) => 'rejected ' + e);
      return out;
    };
    const blank = await frame((f) => {});
    const srcdoc = await frame((f) => { f.srcdoc = '<!doctype html><p>inside</p>'; });
    const own = {handler: typeof (window.webkit && window.webkit.messageHandlers &&
                                  window.webkit.messageHandlers.shell)};
    // Once the page runs, nothing hands out the bridge's token any more.
    let offered = false;
    document.addEventListener('varnok-shell-offer', () => { offered = true; }, true);
    document.dispatchEvent(new CustomEvent('varnok-shell-ask'));
    for (const f of [blank, srcdoc])
      f.contentDocument.dispatchEvent(new CustomEvent('varnok-shell-ask'));
    return {blank: await attempt(blank), srcdoc: await attempt(srcdoc), own, offered,
            text: srcdoc.contentDocument.body.textContent,
            page: await shell.invoke('probe', {})};)js"));
  for (const char* k : {"blank", "srcdoc"}) {
    SCOPED_TRACE(k);
    // With a shared origin the page can read the frame's window, so the "undefined" results below
    // mean that nothing is there and not that access was denied.
    EXPECT_EQ(got[k]["origin"], t.config().origin);  // same origin as the page: reachable
    EXPECT_EQ(got[k]["iface"], "undefined");
    EXPECT_EQ(got[k]["handler"], "undefined");
    // The script adds post only if it found a handler. The streamed value is evaluated only when
    // the check fails, and then the key exists, as operator[] on the const object requires.
    EXPECT_FALSE(got[k].contains("post")) << got[k]["post"];
  }
  // The page's own world has no handler either: only the bridge posts.
  EXPECT_EQ(got["own"]["handler"], "undefined");
  EXPECT_EQ(got["text"], "inside");
  // Asking again, in the page and in both frames, drew no offer event in the page's document.
  EXPECT_EQ(got["offered"], false);
  EXPECT_EQ(got["page"], "ran");
  // The one call is the page's own at the end of the script; the frames added none.
  EXPECT_EQ(calls, 1);
}

TEST(ShellRecovery, ADeadWebProcessLoadsThePageAgain) {
  // Counts the page's own first command. A rise means that the page's script has started and that
  // its bridge works, which a finished load alone does not show.
  int statuses = 0;
  ShellUnderTest t([&](std::string_view name, std::string_view, app::Reply reply) {
    if (name == "status") ++statuses;
    if (name != "ping") return false;
    reply({true, "\"pong\""});
    return true;
  });
  // The constructor has already waited for the first load, so this counts only the loads that
  // follow, one for each round.
  int finished = 0;
  g_signal_connect(t.view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
                     if (ev == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(p);
                   }),
                   &finished);
  ASSERT_TRUE(spin_until([&] { return statuses >= 1; }));
  const int refused = t.shell().refused_navigations();
  // Twice: the second death follows the first closely and is recovered from after a pause.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const int before = statuses;
    // The marker lives in the document's window. Finding it undefined after the recovery proves
    // that the document is a new one.
    ASSERT_TRUE(t.js("window.marker = 1; return 1;").ok);
    webkit_web_view_terminate_web_process(t.view());
    // Both conditions are needed: the load has ended, and the new page has sent its first command.
    // Either may come first.
    ASSERT_TRUE(spin_until([&] { return finished >= round && statuses > before; }));
    EXPECT_EQ(t.shell().recoveries(), round);
    EXPECT_STREQ(webkit_web_view_get_uri(t.view()), "varnok://app/index.html");
    // A new document in a new process, with a working bridge.
    EXPECT_EQ(parse_js(t.js("return [typeof window.marker, await shell.invoke('ping', {})];")),
              json::array({"undefined", "pong"}));
    // Events reach the new page's listeners.
    ASSERT_TRUE(t.js("window.got = []; await shell.listen('progress', (e) => "
                     "window.got.push(e.payload.done)); return 1;")
                    .ok);
    t.host().emit("progress", R"({"done":)" + std::to_string(round) + "}");
    bool flushed = false;
    t.host().post([&] { flushed = true; });
    ASSERT_TRUE(spin_until([&] { return flushed; }));
    // Only this round's number is expected: the list and the listener were made anew, and nothing
    // from the round before has carried over.
    EXPECT_EQ(parse_js(t.js("return window.got;")), json::array({round}));
  }
  // The shell's own reload passes through without being counted as a refused navigation.
  EXPECT_EQ(t.shell().refused_navigations(), refused);
  // finished is declared after t and so dies first, while t's destructor still turns the loop. The
  // handler must not be left holding its address.
  g_signal_handlers_disconnect_by_data(t.view(), &finished);
}

// Sends 10,000 events from a second thread and checks number, order and content in the page. The
// listener stores four fields of each event, so that a lost, doubled, swapped or damaged one shows
// up at its index.
TEST(ShellEvents, BurstReachesTheListenerCompleteAndInOrder) {
  ShellUnderTest* self = nullptr;
  ShellUnderTest t([&](std::string_view name, std::string_view, app::Reply reply) {
    if (name != "ping") return false;
    reply({true, "\"pong\""});
    return true;
  });
  self = &t;
  auto ready = parse_js(t.js(R"js(
    window.got = [];
    window.unlisten = await shell.listen('progress', (e) => {
      window.got.push([e.event, e.payload.done, e.payload.label, typeof e.id]);
    });
    return typeof window.unlisten;)js"));
  ASSERT_EQ(ready, "function");

  constexpr int n = 10000;
  std::thread worker([&] {
    for (int i = 0; i < n; ++i) {
      self->host().emit("progress", R"({"phase":"patch","label":"map\u2028\"0\".mul","done":)" +
                                        std::to_string(i) + R"(,"total":10000})");
      // Happens for i = 0, 1000 and so on up to 9000. These ten must neither appear in the list
      // nor disturb the order of the others.
      if (i % 1000 == 0) self->host().emit("other", "{}");  // nobody listens to it
    }
  });
  // The main thread does not turn the loop while it waits here, so the page cannot keep pace and
  // the whole burst has to be held until the loop runs again.
  worker.join();
  // Events queued before a posted function reach the page before it runs.
  bool flushed = false;
  t.host().post([&] { flushed = true; });
  ASSERT_TRUE(spin_until([&] { return flushed; }));
  const auto got = parse_js(t.js("return window.got;"));
  // An ASSERT, because the loop below indexes got up to n.
  ASSERT_EQ(got.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (got[i] != json::array({"progress", i, "map\u2028\"0\".mul", "number"})) {
      ADD_FAILURE() << "event " << i << " is " << got[i].dump();
      // One lost event would shift the ones behind it, so the loop stops at the first difference
      // instead of reporting thousands.
      break;
    }
  }

  // After unlisten nothing more arrives.
  ASSERT_EQ(parse_js(t.js("window.unlisten(); return await shell.invoke('ping', {});")), "pong");
  for (int i = 0; i < 5; ++i) t.host().emit("progress", R"({"done":1})");
  // The same flag serves twice, so it has to be cleared before the next function is posted, or the
  // wait would end at once.
  flushed = false;
  t.host().post([&] { flushed = true; });
  ASSERT_TRUE(spin_until([&] { return flushed; }));
  // Still the 10,000 from the burst: the five late events left no trace.
  EXPECT_EQ(parse_js(t.js("return window.got.length;")), n);
}

TEST(ShellEvents, NoListeningPageMeansTheEventsAreDropped) {
  ShellUnderTest t(no_commands);
  for (int i = 0; i < 100; ++i) t.host().emit("progress", "{}");
  // The posted function runs behind the hundred events, so the script below is started only after
  // they have been dealt with.
  bool flushed = false;
  t.host().post([&] { flushed = true; });
  ASSERT_TRUE(spin_until([&] { return flushed; }));
  EXPECT_EQ(parse_js(t.js("return typeof window.shell.listen;")), "function");
}

TEST(ShellNavigation, NeitherLinksFormsScriptsNorReloadReplaceThePage) {
  ShellUnderTest t(no_commands);
  // Each entry is a script that tries to leave or reload the page: by address, to a foreign site
  // and to a file of its own, by reload, by a clicked link and by a submitted form.
  const char* actions[] = {
      "location.href = 'https://example.org/';",
      "location.href = 'app.js';",
      "location.reload();",
      R"(document.body.insertAdjacentHTML('beforeend', '<a id="l" href="https://example.org/">x</a>');
         document.getElementById('l').click();)",
      R"(document.body.insertAdjacentHTML('beforeend',
           '<form id="f" action="https://example.org/" method="post"></form>');
         document.getElementById('f').submit();)",
  };
  // The page's own handlers stay out of it (a page may route its links elsewhere).
  ASSERT_TRUE(t.js("for (const k of ['click', 'submit']) window.addEventListener(k, (e) => "
                   "e.stopImmediatePropagation(), true); return 1;")
                  .ok);
  int marker = 0;
  for (const char* action : actions) {
    SCOPED_TRACE(action);
    // Taken anew for each action, so that the wait below responds to this action's refusal and not
    // to an earlier one.
    const int refused = t.shell().refused_navigations();
    // A fresh number for each action shows two things at once: the script ran, and the document it
    // ran in is still there.
    ++marker;
    ASSERT_TRUE(t.js("window.marker = " + std::to_string(marker) + "; " + action).ok);
    // The decision on a navigation comes after the script has returned, so the page is looked at
    // only once the refusal has been counted.
    ASSERT_TRUE(spin_until([&] { return t.shell().refused_navigations() > refused; }));
    const auto got = parse_js(t.js("return [window.marker, location.href];"));
    EXPECT_EQ(got, json::array({marker, "varnok://app/index.html"}));
  }
  // A fragment jump keeps the page and is let through.
  const auto frag =
      parse_js(t.js("window.marker = 'f'; location.hash = '#x'; return window.marker;"));
  EXPECT_EQ(frag, "f");

  // A dropped file would navigate to it: the view takes no drops at all.
  EXPECT_EQ(gtk_drag_dest_get_target_list(GTK_WIDGET(t.view())), nullptr);

  // window.open opens no second window.
  const auto before = g_list_length(gtk_window_list_toplevels());
  // Tries a foreign address and one of the page's own files, since neither may get a window. The
  // script itself must succeed: a refused window is no exception.
  EXPECT_TRUE(t.js("window.open('https://example.org/'); window.open('index.html'); return 1;").ok);
  EXPECT_EQ(g_list_length(gtk_window_list_toplevels()), before);
}

}  // namespace
}  // namespace varnok::test
