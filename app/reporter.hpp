#pragma once
// Progress reports of update, play and repair as "progress" events of the window.
#include "host.hpp"
#include "varnok/base/progress.hpp"

namespace varnok::app {

// A callback that emits each report as one "progress" event (its JSON object as the payload),
// from any thread, in call order, without throttling; it never blocks and never fails.
ProgressFn reporter(Host& host);

}  // namespace varnok::app
