#pragma once
// The page's seventeen commands: the application state they share, and the dispatcher that the
// window shell hands every call to. Nothing here knows GTK: the shell is reached through `Host`,
// so tests drive the dispatcher without a window. The command table and the bodies are in
// commands/.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host.hpp"
#include "opener.hpp"
#include "self_update.hpp"
#include "varnok/base/error.hpp"
#include "varnok/client/launcher.hpp"
#include "varnok/phone/phone.hpp"

namespace varnok::app {

// A mutex whose waiters are served in arrival order (a ticket lock on a condition variable).
// The dispatcher takes a command's turn on the main thread, so that arrival order is the
// order of the calls and not the order in which their task threads happen to start.
class FairMutex {
 public:
  // A place in the queue. Only `take` makes one: a turn cannot be made up, defaulted or
  // copied, only handed on, and it is spent by locking with it or abandoning it.
  class Turn {
   public:
    Turn(Turn&&) noexcept = default;
    Turn& operator=(Turn&&) noexcept = default;

   private:
    friend class FairMutex;
    explicit Turn(unsigned long long ticket) : ticket_(ticket) {}
    unsigned long long ticket_;
  };

  void lock() { lock(take()); }
  void unlock();
  // Every turn taken must be locked (then unlocked) or abandoned.
  Turn take();
  void lock(Turn turn);
  // Gives up a turn that will never lock; it is skipped.
  void abandon(Turn turn);

 private:
  using Ticket = unsigned long long;
  void advance();  // under m_: next turn, skipping abandoned tickets
  std::mutex m_;
  std::condition_variable cv_;
  Ticket next_ = 0;
  Ticket serving_ = 0;
  std::vector<Ticket> abandoned_;
};

// The application state, created once when the window starts and kept for the whole run.
struct App {
  explicit App(Launcher l) : launcher_value(std::move(l)) {}
  FairMutex launcher;       // guards launcher_value
  Launcher launcher_value;  // reached only under `launcher`
  std::mutex phone_mutex;   // guards phone_slot; never held across a wait
  std::optional<phone::PhoneServer> phone_slot;
  std::atomic<bool> busy_flag{false};
};

// A command's answer: `ok` with `text` the JSON result, or a rejection with `text` the plain
// error string the page's promise rejects with.
struct Answer {
  bool ok = false;
  std::string text;
};
// Called exactly once per dispatched call, always on the main thread.
using Reply = std::function<void(Answer)>;

// The rejection text of a name that is none of the seventeen commands.
std::string unknown_command_text(std::string_view name);

// What the commands start outside the program; tests swap in stand-ins.
struct Effects {
  // Started with one argument by `open_profile` and `disari_ac`.
  std::string opener = PLATFORM_OPENER;
  // Builds the server of `phone_start` for the game folder.
  std::function<Result<phone::PhoneServer>(const std::filesystem::path&)> phone_start =
      [](const std::filesystem::path& root) { return phone::PhoneServer::start(root); };
  // The self-updater's two steps.
  std::function<decltype(self_update::check)> update_check = self_update::check;
  std::function<decltype(self_update::apply)> update_apply = self_update::apply;
};

namespace commands {
struct Context;
}

// Each task runs on a detached thread of its own that uses the dispatcher, the App and the
// Host until it has posted its answer: all three must live until the process ends.
class Dispatcher {
 public:
  // `updater` holds the self-updater's settings, the restart arguments among them. Turns on
  // the reaping of started game clients (the window outlives them).
  Dispatcher(App& app, Host& host, self_update::Settings updater, Effects effects = {});
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Called on the main thread for each command call of the page. Returns false when `name`
  // is not a command (nothing runs and `reply` is not called; the shell rejects the call with
  // `unknown_command_text`). Otherwise `reply` is called once with the answer: at once for
  // argument errors and the at-once commands, later (through `Host::post`) for tasks.
  bool dispatch(std::string_view name, std::string_view args_json, Reply reply);

 private:
  std::unique_ptr<commands::Context> cx_;
};

}  // namespace varnok::app
