#pragma once
// What the files of this folder share: the command table's row, the context and the call a
// body receives, the answers, and the holding of the launcher.
#include <array>
#include <string>
#include <string_view>

#include "commands.hpp"

namespace varnok::app {

// The text a command hands to the page for an error: the outermost message only.
std::string e(const Error& error);

namespace commands {

// The refusal of a second job while one runs (and of an install under a running job).
inline constexpr const char* BUSY_TEXT = "Zaten bir işlem sürüyor";

// What every body may reach: the application state, the window shell, what starts outside.
struct Context {
  App& app;
  Host& host;
  self_update::Settings updater;
  Effects effects;
};

// The page's string arguments of one call, in the order of the row's keys.
using Args = std::array<std::string, 2>;

// One call as its body sees it.
struct Call {
  Context& cx;
  Args args;
  FairMutex::Ticket ticket = 0;  // the launcher's turn; only commands that hold it have one
};

using Body = Answer (*)(const Call& call);

// How the dispatcher runs a body.
enum class Kind {
  at_once,      // on the main thread, without the launcher
  task,         // on a thread of its own, without the launcher or the busy flag
  locked,       // on a thread of its own, with a turn at the launcher taken in call order
  locked_idle,  // as `locked`, but refused at once while a long operation runs
  long_op,      // refused at once while another runs; sets the busy flag, then as `locked`
};

// One row of the command table.
struct Command {
  std::string_view name;
  std::array<std::string_view, 2> keys;  // the page arguments, all strings; empty: unused
  Kind kind;
  Body body;
};

// The row whose name is `name` byte for byte, or null.
const Command* find_command(std::string_view name);

Answer ok(std::string json_text);
Answer refused(std::string text);
Answer null_answer();

// Holds the launcher from the call's turn until the end of the scope.
class Held {
 public:
  explicit Held(const Call& call) : m_(call.cx.app.launcher) { m_.lock(call.ticket); }
  ~Held() { m_.unlock(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  FairMutex& m_;
};

// The bodies, by subject. Installation:
Answer status(const Call& call);
Answer preflight(const Call& call);
Answer update(const Call& call);
Answer play(const Call& call);
Answer repair(const Call& call);
Answer set_uo_dir(const Call& call);
Answer set_account(const Call& call);
Answer set_dil(const Call& call);
Answer open_profile(const Call& call);
Answer disari_ac(const Call& call);
// The phone transfer server:
Answer phone_start(const Call& call);
Answer phone_status(const Call& call);
Answer phone_stop(const Call& call);
// The shard's website:
Answer duyurular(const Call& call);
Answer sunucu_durumu(const Call& call);
// The launcher's own update:
Answer launcher_update_check(const Call& call);
Answer launcher_update_apply(const Call& call);

}  // namespace commands
}  // namespace varnok::app
