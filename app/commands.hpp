#pragma once
// The page's seventeen commands: the application state they share, and the dispatcher that the
// window shell hands every call to. Nothing here knows GTK: the shell is reached through `Host`,
// so tests drive the dispatcher without a window.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "self_update.hpp"
#include "varnok/error.hpp"
#include "varnok/launcher.hpp"
#include "varnok/phone.hpp"

namespace varnok::app {

// What the dispatcher needs of the window shell.
struct Host {
  virtual ~Host() = default;
  // Queues one event for the page (`payload_json` is JSON text). Callable from any thread,
  // never blocks on the page; events reach the page in the order of the calls.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Runs `fn` on the main thread (the window's event loop), in call order.
  virtual void post(std::function<void()> fn) = 0;
};

// A mutex whose waiters are served in arrival order (a ticket lock on a condition variable).
class FairMutex {
 public:
  void lock();
  void unlock();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  unsigned long long next_ = 0;
  unsigned long long serving_ = 0;
};

// The application state, created once when the window starts and kept for the whole run.
struct App {
  explicit App(Launcher l) : launcher_value(std::move(l)) {}
  FairMutex launcher;       // guards launcher_value
  Launcher launcher_value;  // reached only under `launcher`
  std::mutex phone_mutex;   // guards phone_slot; never held across a wait
  std::optional<PhoneServer> phone_slot;
  std::atomic<bool> busy_flag{false};
};

// The text a command hands to the page for an error: the outermost message only.
std::string e(const Error& error);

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

class Dispatcher {
 public:
  // `updater` holds the self-updater's settings, the restart arguments among them.
  Dispatcher(App& app, Host& host, self_update::Settings updater);

  // Called on the main thread for each command call of the page. Returns false when `name`
  // is not a command (nothing runs and `reply` is not called; the shell rejects the call with
  // `unknown_command_text`). Otherwise `reply` is called once with the answer: at once for
  // argument errors and the at-once commands, later (through `Host::post`) for tasks.
  bool dispatch(std::string_view name, std::string_view args_json, Reply reply);

 private:
  App& app_;
  Host& host_;
  self_update::Settings updater_;
};

}  // namespace varnok::app
