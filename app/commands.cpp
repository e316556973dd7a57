// The command dispatcher and the bodies of the page's commands.
#include "commands.hpp"

namespace varnok::app {

void FairMutex::lock() {
  std::unique_lock lk(m_);
  const auto ticket = next_++;
  cv_.wait(lk, [&] { return serving_ == ticket; });
}

void FairMutex::unlock() {
  {
    std::lock_guard lk(m_);
    ++serving_;
  }
  cv_.notify_all();
}

std::string e(const Error& error) { return error.message(); }

std::string unknown_command_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

Dispatcher::Dispatcher(App& app, Host& host, self_update::Settings updater)
    : app_(app), host_(host), updater_(std::move(updater)) {}

bool Dispatcher::dispatch(std::string_view, std::string_view, Reply) { return false; }

}  // namespace varnok::app
