#pragma once
// What the program needs of the window shell: events for the page and the main thread.
#include <functional>
#include <string>
#include <string_view>

namespace varnok::app {

struct Host {
  virtual ~Host() = default;
  // Queues one event for the page (`payload_json` is JSON text). Callable from any thread,
  // never blocks on the page; events reach the page in the order of the calls.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Runs `fn` on the main thread (the window's event loop), in call order.
  virtual void post(std::function<void()> fn) = 0;
};

}  // namespace varnok::app
