// The launcher's window, as the program runs it (configuration, Launcher::open, the dispatcher),
// with a measuring layer around the command entry. For bench/shell_vs_minibrowser.py.
//   shell_probe cold       prints the wall-clock time (s since the epoch) of the first `status`
//                          answer handed to the page, then exits
//   shell_probe roundtrip  1,000 `status` calls from the page, one after the other: median etc.
//   shell_probe burst      10,000 progress events from a worker thread to a listening page
//   shell_probe idle       prints "ready" once the page has loaded and stays up
//   shell_probe start      the page's own start (for page_start.py): one JSON line with the
//                          wall-clock times (s since the epoch) of the request for index.html
//                          (resource-load-started), the first `status` answer handed to the page,
//                          every draw of the view by the window, and from the page its animation
//                          frames (time and screen shown) and navigation timings; then exits
//   shell_probe status     prints the page's first `status` answer and exits
// Knobs for the measurements of page_idle_cpu.py (any mode):
//   VARNOK_PROBE_CSS=<rules>   a user style sheet added to the page
//   VARNOK_PROBE_EMBERS=<n>    a second after the load, the page redraws its embers with n
// (The hardware-acceleration policy cannot be changed from here: WebKit then drops the load
// the shell has started. Measure it with a build whose shell sets it.)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "app_config.hpp"
#include "commands.hpp"
#include "gtk_shell.hpp"
#include "self_update.hpp"
#include "varnok/base/json.hpp"
#include "varnok/client/launcher.hpp"

namespace {

using namespace varnok;
using Clock = std::chrono::steady_clock;
using json::quote;
std::string json_quote(const std::string& s) {
  return quote(s);
}

double wall_now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

std::string mode;
app::Host* host = nullptr;
WebKitWebView* view = nullptr;
Clock::time_point burst_start;
double max_gap_ms = 0;
Clock::time_point last_tick;
bool burst_running = false;

gboolean tick(gpointer) {
  const auto now = Clock::now();
  if (burst_running) {
    const double gap = std::chrono::duration<double, std::milli>(now - last_tick).count();
    if (gap > max_gap_ms) max_gap_ms = gap;
  }
  last_tick = now;
  return G_SOURCE_CONTINUE;
}

void run_js(const char* body) {
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* obj, GAsyncResult* res, gpointer) {
        GError* err = nullptr;
        JSCValue* v =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(obj), res, &err);
        if (!v) {
          std::printf("error: %s\n", err ? err->message : "?");
          std::fflush(stdout);
          _exit(1);
        }
        char* j = jsc_value_to_json(v, 0);
        std::printf("%s\n", j ? j : "undefined");
        std::fflush(stdout);
        g_free(j);
        if (mode != "burst") _exit(0);
      },
      nullptr);
}

// The page's clock is coarse (1 ms), so the native side times the calls: the page sends each
// call when the previous one has been answered, so the gap between two arrivals is one full
// round trip (page -> shell -> dispatcher -> page -> next call).
const char* roundtrip_js = R"js(
  const series = async (name) => {
    let answered = 0;
    for (let i = 0; i <= 1000; i++) {
      try { await shell.invoke(name, {}); answered++; } catch (e) {}
    }
    return answered;
  };
  const resolved = await series('status');
  await series('bench_echo');
  return JSON.parse(await shell.invoke('bench_report', {resolved}));
)js";

std::vector<Clock::time_point> arrivals[2];

std::string summary(const std::vector<Clock::time_point>& at) {
  std::vector<double> gaps;
  for (size_t i = 1; i < at.size(); ++i)
    gaps.push_back(std::chrono::duration<double, std::milli>(at[i] - at[i - 1]).count());
  std::sort(gaps.begin(), gaps.end());
  if (gaps.empty()) return "null";
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "{\"calls\":%zu,\"median_ms\":%.4f,\"p90_ms\":%.4f,\"max_ms\":%.4f}", gaps.size(),
                gaps[gaps.size() / 2], gaps[gaps.size() * 9 / 10], gaps.back());
  return buf;
}

// The page's start, for mode "start".
struct StartTimes {
  double request = 0, load_started = 0, status_call = 0, status_reply = 0;
  std::vector<double> draws;  // the window's draws of the view
  bool status_seen = false;
} start;

// Recorded from the document's start: each animation frame's time and what the screen shows
// then ("none" until the first `status` answer is written in).
const char* frames_script = R"js(
  window.__varnokProbeFrames = [];
  const f = (t) => {
    const k = document.getElementById('kurulum'), a = document.getElementById('ana');
    const screen = k && !k.hidden ? 'first-run' : a && !a.hidden ? 'main' : 'none';
    window.__varnokProbeFrames.push([(performance.timeOrigin + t) / 1000, screen]);
    if (t < 3000) requestAnimationFrame(f);
  };
  requestAnimationFrame(f);
)js";

const char* start_report_js = R"js(
  const n = performance.getEntriesByType('navigation')[0] || {};
  const o = performance.timeOrigin;
  const at = (v) => (v ? (o + v) / 1000 : 0);
  return {time_origin: o / 1000, response_end: at(n.responseEnd),
          dom_content_loaded: at(n.domContentLoadedEventEnd),
          frames: window.__varnokProbeFrames || []};
)js";

void start_report() {
  webkit_web_view_call_async_javascript_function(
      view, start_report_js, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* obj, GAsyncResult* res, gpointer) {
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(obj),
                                                                            res, nullptr);
        char* page = v ? jsc_value_to_json(v, 0) : nullptr;
        std::string draws;
        for (double d : start.draws) {
          char buf[32];
          std::snprintf(buf, sizeof buf, "%s%.6f", draws.empty() ? "" : ",", d);
          draws += buf;
        }
        std::printf(
            "{\"request\":%.6f,\"load_started\":%.6f,\"status_call\":%.6f,\"status_reply\":%.6f,"
            "\"draws\":[%s],"
            "\"page\":%s}\n",
            start.request, start.load_started, start.status_call, start.status_reply, draws.c_str(),
            page ? page : "null");
        std::fflush(stdout);
        _exit(0);
      },
      nullptr);
}

const char* burst_js = R"js(
  let n = 0, inOrder = true;
  await shell.listen('progress', (e) => {
    if (e.payload.done !== n) inOrder = false;
    n++;
    if (n === 10000) shell.invoke('burst_done', {in_order: inOrder, count: n});
  });
  shell.invoke('burst_go', {});
  return 'listening';
)js";

}  // namespace

int main(int argc, char** argv) {
  mode = argc > 1 ? argv[1] : "cold";
  auto config = app::build_app_config();
  g_set_prgname(std::string(config.technical_name).c_str());
  if (!shell::init_display()) {
    std::fprintf(stderr, "no display\n");
    return 101;
  }
  shell::Hooks hooks;
  hooks.setup = [](app::Host& h) -> Result<shell::Dispatch> {
    host = &h;
    auto launcher = Launcher::open();
    if (!launcher) return fail(launcher.error());
    auto* state = new app::App(std::move(*launcher));
    auto* dispatcher = new app::Dispatcher(*state, h, self_update::default_settings({}));
    return [dispatcher](std::string_view name, std::string_view args, app::Reply reply) {
      if (name == "bench_echo") {
        arrivals[1].push_back(Clock::now());
        reply({true, "null"});
        return true;
      }
      if (name == "bench_report") {
        reply({true, json_quote("{\"status\":" + summary(arrivals[0]) + ",\"bridge_only\":" +
                                summary(arrivals[1]) + ",\"page\":" + std::string(args) + "}")});
        return true;
      }
      if (name == "status") arrivals[0].push_back(Clock::now());
      if (name == "burst_go") {
        burst_start = Clock::now();
        burst_running = true;
        last_tick = burst_start;
        std::thread([] {
          for (int i = 0; i < 10000; ++i)
            host->emit("progress", R"({"phase":"patch","label":"map0.mul","done":)" +
                                       std::to_string(i) + R"(,"total":10000})");
        }).detach();
        reply({true, "null"});
        return true;
      }
      if (name == "burst_done") {
        burst_running = false;
        const double ms =
            std::chrono::duration<double, std::milli>(Clock::now() - burst_start).count();
        std::printf(
            "{\"events\":10000,\"delivered_ms\":%.1f,\"max_main_loop_gap_ms\":%.1f,"
            "\"page\":%s}\n",
            ms, max_gap_ms, std::string(args).c_str());
        std::fflush(stdout);
        _exit(0);
      }
      if ((mode == "start" || mode == "status") && name == "status" && !start.status_seen) {
        start.status_seen = true;
        start.status_call = wall_now();
        return dispatcher->dispatch(name, args, [reply](app::Answer a) {
          if (mode == "status") {
            std::printf("%s\n", a.text.c_str());
            std::fflush(stdout);
            _exit(0);
          }
          reply(std::move(a));
          start.status_reply = wall_now();
          // Time enough for the frames after it to be drawn; then the page's record.
          g_timeout_add(
              1000,
              +[](gpointer) -> gboolean {
                start_report();
                return G_SOURCE_REMOVE;
              },
              nullptr);
        });
      }
      if (mode == "cold" && name == "status") {
        // The moment the answer goes to the page; the process ends on the next turn.
        auto answered = [] {
          std::printf("%.6f\n", wall_now());
          std::fflush(stdout);
          g_idle_add(
              +[](gpointer) -> gboolean { _exit(0); }, nullptr);
        };
        const bool handled = dispatcher->dispatch(name, args, [reply, answered](app::Answer a) {
          reply(std::move(a));
          answered();
        });
        if (!handled) answered();  // the shell rejects it right after this returns
        return handled;
      }
      return dispatcher->dispatch(name, args, std::move(reply));
    };
  };
  auto s = shell::GtkShell::create(config, std::move(hooks));
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().message().c_str());
    return 1;
  }
  view = (*s)->view();
  std::fprintf(stderr, "hardware acceleration policy %d\n",
               static_cast<int>(webkit_settings_get_hardware_acceleration_policy(
                   webkit_web_view_get_settings(view))));
  if (const char* list = std::getenv("VARNOK_PROBE_FEATURES")) {
    // "Identifier=0|1,..." of WebKit's feature list, set on the view's settings.
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    WebKitFeatureList* all = webkit_settings_get_all_features();
    gchar** items = g_strsplit(list, ",", -1);
    for (gchar** it = items; *it; ++it) {
      gchar** kv = g_strsplit(*it, "=", 2);
      for (gsize i = 0; kv[0] && kv[1] && i < webkit_feature_list_get_length(all); ++i) {
        WebKitFeature* f = webkit_feature_list_get(all, i);
        if (g_strcmp0(webkit_feature_get_identifier(f), kv[0]) == 0)
          webkit_settings_set_feature_enabled(settings, f, kv[1][0] == '1');
      }
      g_strfreev(kv);
    }
    g_strfreev(items);
    webkit_feature_list_unref(all);
  }
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  if (const char* css = std::getenv("VARNOK_PROBE_CSS")) {
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
        css, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(ucm, sheet);
    webkit_user_style_sheet_unref(sheet);
  }
  if (mode == "start") {
    WebKitUserScript* us =
        webkit_user_script_new(frames_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }
  g_signal_connect(
      view, "resource-load-started",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* r, WebKitURIRequest*, gpointer) {
        const char* uri = webkit_web_resource_get_uri(r);
        if (start.request == 0 && uri && g_str_has_suffix(uri, "/index.html"))
          start.request = wall_now();
      }),
      nullptr);
  g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                           if (mode == "start") start.draws.push_back(wall_now());
                           return FALSE;
                         }),
                         nullptr);
  g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer) {
        if (ev == WEBKIT_LOAD_STARTED && start.load_started == 0) start.load_started = wall_now();
        if (ev != WEBKIT_LOAD_FINISHED) return;
        if (std::getenv("VARNOK_PROBE_EMBERS")) {
          // A second after the load, well after the page drew its own embers.
          g_timeout_add(
              1000,
              +[](gpointer) -> gboolean {
                const std::string js =
                    "kivilcimUret(" +
                    std::to_string(std::atoi(std::getenv("VARNOK_PROBE_EMBERS"))) + ");";
                webkit_web_view_evaluate_javascript(view, js.c_str(), -1, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr);
                return G_SOURCE_REMOVE;
              },
              nullptr);
        }
        if (mode == "roundtrip") {
          arrivals[0].clear();  // the page's own first call
          run_js(roundtrip_js);
        }
        if (mode == "burst") run_js(burst_js);
        if (mode == "idle") {
          std::printf("ready\n");
          std::fflush(stdout);
        }
      }),
      nullptr);
  g_timeout_add(5, tick, nullptr);
  (*s)->show();
  gtk_main();
  return 0;
}
