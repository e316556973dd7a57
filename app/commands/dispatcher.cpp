// The command dispatcher: looks a call up in the table, reads its arguments and runs its body
// as the row's kind says.
#include <expected>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "internal.hpp"
#include "varnok/base/json.hpp"
#include "varnok/client/launch.hpp"

namespace varnok::app {

std::string e(const Error& error) {
  return error.message();
}

std::string unknown_command_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

namespace commands {

Answer ok(std::string json_text) {
  return {true, std::move(json_text)};
}
Answer refused(std::string text) {
  return {false, std::move(text)};
}
Answer null_answer() {
  return ok("null");
}

}  // namespace commands

namespace {

using namespace commands;

// Clears the busy flag at the end of the scope (made before the body runs, so after its `Held`
// has released the launcher).
class ClearBusy {
 public:
  explicit ClearBusy(std::atomic<bool>& flag) : flag_(flag) {}
  ~ClearBusy() { flag_.store(false); }
  ClearBusy(const ClearBusy&) = delete;
  ClearBusy& operator=(const ClearBusy&) = delete;

 private:
  std::atomic<bool>& flag_;
};

// The values of the row's keys, read before anything runs: the text must be one JSON object
// (of a key given twice the last counts) that holds every key with a string. Otherwise the
// invalid-argument text that names the command and the first key that fails.
std::expected<Args, std::string> read_args(const Command& cmd, std::string_view args_json) {
  Args out;
  if (cmd.keys[0].empty()) return out;
  std::map<std::string, std::string_view, std::less<>> values;  // each key's JSON text
  json::Reader r(args_json);
  auto read = r.map([&values](json::Reader& v, std::string key) -> Result<void> {
    auto raw = v.raw();
    if (!raw) return std::unexpected(raw.error());
    values.insert_or_assign(std::move(key), *raw);
    return {};
  });
  const bool object = read && r.end();
  for (std::size_t i = 0; i < cmd.keys.size() && !cmd.keys[i].empty(); ++i) {
    const std::string key(cmd.keys[i]);
    const std::string lead =
        "invalid args `" + key + "` for command `" + std::string(cmd.name) + "`: ";
    if (!object) return std::unexpected(lead + "the arguments are not an object");
    auto it = values.find(key);
    if (it == values.end()) return std::unexpected(lead + "missing required key " + key);
    json::Reader v(it->second);
    auto text = v.string();
    if (!text) return std::unexpected(lead + json::without_place(text.error()));
    out[i] = std::move(*text);
  }
  return out;
}

// Runs body on a thread of its own and posts its answer; on_cancel undoes what dispatch did
// for the task (turn, busy flag) when no thread can be started.
void run_task(Host& host, Reply reply, std::function<Answer()> body,
              std::function<void()> on_cancel) {
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  try {
    std::thread([&host, shared_reply, body = std::move(body)]() mutable {
      Answer answer;
      try {
        answer = body();
      } catch (const std::exception& ex) {
        answer = refused(ex.what());
      } catch (...) {
        answer = refused("beklenmeyen hata");
      }
      body = nullptr;
      Reply r = std::move(*shared_reply);
      host.post([r = std::move(r), answer = std::move(answer)]() mutable { r(std::move(answer)); });
    }).detach();
  } catch (const std::system_error& ex) {
    if (on_cancel) on_cancel();
    (*shared_reply)(refused(ex.code().message()));
  }
}

// Runs a body that holds the launcher on a thread of its own. Its turn is taken here, on the
// main thread, so turns follow the order of the calls. A body that owns the busy flag clears it
// when done.
void run_held(Host& host, Reply reply, Call call, HeldBody body, bool owns_busy) {
  App& app = call.cx.app;
  // Shared with the undo, which gives the turn up when no thread can be started.
  auto turn = std::make_shared<Turn>(app.launcher.take());
  run_task(
      host, std::move(reply),
      [body, call, turn, owns_busy] {
        std::optional<ClearBusy> clear;
        if (owns_busy) clear.emplace(call.cx.app.busy_flag);
        return body(call, std::move(*turn));
      },
      [&app, turn, owns_busy] {
        app.launcher.abandon(std::move(*turn));
        if (owns_busy) app.busy_flag.store(false);
      });
}

}  // namespace

Dispatcher::Dispatcher(App& app, Host& host, self_update::Settings updater, Effects effects)
    : cx_(std::make_unique<Context>(Context{app, host, std::move(updater), std::move(effects)})) {
  launch::set_reap_clients(true);
}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::dispatch(std::string_view name, std::string_view args_json, Reply reply) {
  const Command* cmd = find_command(name);
  if (!cmd) return false;
  auto args = read_args(*cmd, args_json);
  if (!args) {
    reply(refused(std::move(args.error())));
    return true;
  }
  Call call{*cx_, std::move(*args)};
  Host& host = cx_->host;
  App& app = cx_->app;
  // An answer decided here for a task command still arrives through the main loop.
  auto later = [&host, &reply](Answer a) {
    host.post([r = std::move(reply), a = std::move(a)]() mutable { r(std::move(a)); });
  };

  switch (cmd->kind) {
    case Kind::at_once:
      reply(cmd->body(call));
      return true;
    case Kind::task:
      run_task(
          host, std::move(reply), [body = cmd->body, call] { return body(call); }, nullptr);
      return true;
    case Kind::long_op:
      // The busy flag is set before the launcher is waited for.
      if (app.busy_flag.exchange(true)) {
        later(refused(BUSY_TEXT));
        return true;
      }
      run_held(host, std::move(reply), std::move(call), cmd->held_body, true);
      return true;
    case Kind::locked_idle:
      // Read once: a long operation that begins while this waits for the launcher does not
      // stop it.
      if (app.busy_flag.load()) {
        later(refused(std::string(cmd->refusal)));
        return true;
      }
      [[fallthrough]];
    case Kind::locked:
      run_held(host, std::move(reply), std::move(call), cmd->held_body, false);
      return true;
  }
  return true;
}

}  // namespace varnok::app
