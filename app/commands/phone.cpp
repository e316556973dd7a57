// The phone commands: start, read and stop the transfer server of the game folder.
#include <nlohmann/json.hpp>

#include "internal.hpp"
#include "varnok/base/json_write.hpp"

namespace varnok::app::commands {

namespace fs = std::filesystem;
using json::compact;

Answer phone_start(const Call& c, Turn turn) {
  App& app = c.cx.app;
  fs::path root;
  {
    Held held(c, std::move(turn));
    Launcher& l = app.launcher_value;
    l.refresh_state();
    if (l.state.manifest_generated.empty()) return refused("not_ready");
    root = l.layout.client();
  }
  auto server = c.cx.effects.phone_start(root);
  if (!server) return refused(e(server.error()));
  std::string answer = compact(server->summary());
  std::optional<phone::PhoneServer> old(std::move(*server));
  {
    std::lock_guard lk(app.phone_mutex);
    old.swap(app.phone_slot);
  }
  old.reset();  // the new server already accepts; the old one stops now
  return ok(std::move(answer));
}

Answer phone_status(const Call& c) {
  App& app = c.cx.app;
  std::optional<phone::PhoneProgress> progress;
  {
    std::lock_guard lk(app.phone_mutex);
    if (app.phone_slot) progress = app.phone_slot->progress();
  }
  if (!progress) return null_answer();
  nlohmann::ordered_json j = *progress;
  return ok(compact(j));
}

Answer phone_stop(const Call& c) {
  App& app = c.cx.app;
  std::optional<phone::PhoneServer> old;
  {
    std::lock_guard lk(app.phone_mutex);
    old.swap(app.phone_slot);
  }
  old.reset();  // stops it, outside the slot's lock
  return null_answer();
}

}  // namespace varnok::app::commands
