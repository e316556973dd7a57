#pragma once
// Collects the progress reports of an operation, from any thread.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "varnok/base/progress.hpp"

namespace varnok::test {

struct ProgressRecorder {
  std::mutex mu;
  std::vector<Progress> seen;

  ProgressFn fn() {
    return make_progress_fn([this](Progress p) {
      std::lock_guard lock(mu);
      seen.push_back(std::move(p));
    });
  }
  // Phases in order, repeats collapsed.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& p : seen)
      if (out.empty() || out.back() != p.phase) out.push_back(p.phase);
    return out;
  }
  bool has(std::string_view phase) const {
    for (const auto& p : seen)
      if (phase == p.phase) return true;
    return false;
  }
  void clear() { seen.clear(); }
};

}  // namespace varnok::test
