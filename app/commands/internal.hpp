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
};

// The launcher's turn: only the bodies of the kinds that hold the launcher are given one.
using Turn = FairMutex::Turn;

// A body that runs without the launcher (`at_once`, `task`).
using Body = Answer (*)(const Call& call);
// A body that holds the launcher (`locked`, `locked_idle`, `long_op`), with its turn.
using HeldBody = Answer (*)(const Call& call, Turn turn);

// How the dispatcher runs a body.
enum class Kind {
  at_once,      // on the main thread, without the launcher
  task,         // on a thread of its own, without the launcher or the busy flag
  locked,       // on a thread of its own, with a turn at the launcher taken in call order
  locked_idle,  // as `locked`, but refused at once while a long operation runs
  long_op,      // refused at once while another runs; sets the busy flag, then as `locked`
};

// One row of the command table (made by the table's makers, one for each kind).
struct Command {
  std::string_view name;
  std::array<std::string_view, 2> keys;  // the page arguments, all strings; empty: unused
  Kind kind;
  Body body;                 // at_once, task
  HeldBody held_body;        // locked, locked_idle, long_op
  std::string_view refusal;  // locked_idle: the answer while a long operation runs
};

// The row whose name is `name` byte for byte, or null.
const Command* find_command(std::string_view name);

Answer ok(std::string json_text);
Answer refused(std::string text);
Answer null_answer();

// Holds the launcher from the call's turn until the end of the scope; only a body that was
// given a turn can hold it.
class Held {
 public:
  Held(const Call& call, Turn turn) : m_(call.cx.app.launcher) { m_.lock(std::move(turn)); }
  ~Held() { m_.unlock(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  FairMutex& m_;
};

// The bodies, by subject. Installation:
Answer status(const Call& call, Turn turn);
Answer preflight(const Call& call, Turn turn);
Answer update(const Call& call, Turn turn);
Answer play(const Call& call, Turn turn);
Answer repair(const Call& call, Turn turn);
Answer set_uo_dir(const Call& call, Turn turn);
Answer set_account(const Call& call, Turn turn);
Answer set_dil(const Call& call, Turn turn);
Answer open_profile(const Call& call, Turn turn);
Answer disari_ac(const Call& call);
// The phone transfer server:
Answer phone_start(const Call& call, Turn turn);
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
