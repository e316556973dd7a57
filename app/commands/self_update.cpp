// The launcher's own update: the check, and the download and install with its two events.
#include <atomic>
#include <nlohmann/json.hpp>

#include "internal.hpp"
#include "varnok/base/json_write.hpp"

namespace varnok::app::commands {

using json::compact;

Answer launcher_update_check(const Call& c) {
  auto r = c.cx.effects.update_check(c.cx.updater);
  if (!r) return refused(e(r.error()));
  return *r ? ok(r->value().to_json()) : null_answer();
}

Answer launcher_update_apply(const Call& c) {
  Host* host = &c.cx.host;
  self_update::ApplyEvents events;
  events.progress = [host](std::uint64_t done, std::optional<std::uint64_t> total) {
    try {
      const auto payload = nlohmann::ordered_json::array({done, json::or_null(total)});
      host->emit("launcher_update_progress", compact(payload));
    } catch (...) {
    }
  };
  events.install = [host] {
    try {
      host->emit("launcher_update_install", "null");
    } catch (...) {
    }
  };
  // The restart ends every task of this process, so none may run under it: the busy flag is
  // claimed from the install on, and an update, repair or play already running refuses it.
  std::atomic<bool>& busy = c.cx.app.busy_flag;
  bool claimed = false;
  events.before_install = [&busy, &claimed]() -> Result<void> {
    if (busy.exchange(true)) return fail(BUSY_TEXT);
    claimed = true;
    return {};
  };
  auto r = c.cx.effects.update_apply(c.cx.updater, events);
  if (claimed) busy.store(false);  // back here: the install or the restart failed
  if (!r) return refused(e(r.error()));
  return null_answer();
}

}  // namespace varnok::app::commands
