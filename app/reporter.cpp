#include "reporter.hpp"

namespace varnok::app {

ProgressFn reporter(Host& host) {
  return make_progress_fn([&host](Progress p) {
    try {
      host.emit("progress", p.to_json());
    } catch (...) {
      // A report that cannot be delivered is lost; the operation goes on.
    }
  });
}

}  // namespace varnok::app
