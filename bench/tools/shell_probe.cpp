// The launcher's window, as the program runs it (configuration, Launcher::open, the dispatcher),
// with a measuring layer around the command entry. For bench/shell_vs_minibrowser.py.
//   shell_probe cold       prints the wall-clock time (s since the epoch) of the first `status`
//                          answer handed to the page, then exits
//   shell_probe roundtrip  1,000 `status` calls from the page, one after the other: median etc.
//   shell_probe burst      10,000 progress events from a worker thread to a listening page
//   shell_probe idle       prints "ready" once the page has loaded and stays up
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
#include "varnok/json.hpp"
#include "varnok/launcher.hpp"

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
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer) {
                     if (ev != WEBKIT_LOAD_FINISHED) return;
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
