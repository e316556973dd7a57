// Window start: the configuration, the setup hook that opens the launcher, and the shell.
#include "shell.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "app_config.hpp"
#include "commands.hpp"
#include "self_update.hpp"
#include "varnok/client/launcher.hpp"
#include "window.hpp"

namespace varnok::shell {

namespace {

constexpr size_t config_stack_size = 8 * 1024 * 1024;

// Builds the configuration on a thread with an 8 MiB stack; the reason when it cannot.
Result<app::AppConfig> build_config() {
  struct Job {
    std::optional<app::AppConfig> config;
    std::string error;
  } job;
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr)) return fail(sys_message(rc));
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, config_stack_size);
  if (rc == 0)
    rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          auto* j = static_cast<Job*>(p);
          try {
            j->config = app::build_app_config();
          } catch (const std::exception& ex) {
            j->error = ex.what();
          }
          return nullptr;
        },
        &job);
  pthread_attr_destroy(&attr);
  if (rc) return fail(sys_message(rc));
  pthread_join(thread, nullptr);
  if (!job.config) return fail(job.error);
  return std::move(*job.config);
}

}  // namespace

int run(const std::vector<std::string>& args) {
  auto config = build_config();
  if (!config) {
    std::fprintf(stderr, "launcher başlatılamadı: %s\n", config.error().message().c_str());
    return 101;
  }
  Hooks hooks;
  hooks.automation = std::ranges::find(args, "--automation") != args.end();
  hooks.setup = [&args](app::Host& host) -> Result<Dispatch> {
    auto launcher = Launcher::open();
    if (!launcher) return fail(launcher.error());
    // Kept for the whole run: task threads may still use them while the process ends.
    auto* state = new app::App(std::move(*launcher));
    auto* dispatcher = new app::Dispatcher(*state, host, self_update::default_settings(args));
    return [dispatcher](std::string_view name, std::string_view args_json, app::Reply reply) {
      return dispatcher->dispatch(name, args_json, std::move(reply));
    };
  };
  return run_window(*config, std::move(hooks));
}

}  // namespace varnok::shell
