#pragma once
// One progress report of a long operation, and the shared callback that receives it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace varnok {

struct Progress {
  const char* phase = "";  // manifest, client, base, patch or ready
  std::string label;
  std::uint64_t done = 0;
  std::uint64_t total = 0;

  // Compact JSON: {"phase":…,"label":…,"done":…,"total":…}.
  std::string to_json() const;
};

// Shared, callable from any thread; implementations must not throw.
using ProgressFn = std::shared_ptr<const std::function<void(Progress)>>;

inline ProgressFn make_progress_fn(std::function<void(Progress)> f) {
  return std::make_shared<const std::function<void(Progress)>>(std::move(f));
}
inline void report(const ProgressFn& fn, Progress p) {
  if (fn) (*fn)(std::move(p));
}

}  // namespace varnok
