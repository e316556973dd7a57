// The launcher's mutex: waiters served in the order of their tickets.
#include <algorithm>

#include "commands.hpp"

namespace varnok::app {

// Passes the turn on and steps over tickets given up meanwhile: with 3 served and 4 and 5
// abandoned, serving_ ends at 6. The caller holds m_.
void FairMutex::advance() {
  ++serving_;
  for (auto it = std::find(abandoned_.begin(), abandoned_.end(), serving_); it != abandoned_.end();
       it = std::find(abandoned_.begin(), abandoned_.end(), serving_)) {
    abandoned_.erase(it);
    ++serving_;
  }
}

FairMutex::Turn FairMutex::take() {
  std::lock_guard lk(m_);
  return Turn(next_++);
}

void FairMutex::lock(Turn turn) {
  std::unique_lock lk(m_);
  cv_.wait(lk, [&] { return serving_ == turn.ticket_; });
}

void FairMutex::unlock() {
  {
    std::lock_guard lk(m_);
    advance();
  }
  cv_.notify_all();
}

void FairMutex::abandon(Turn turn) {
  {
    std::lock_guard lk(m_);
    // A ticket whose turn has not come is only noted, for advance() to skip later.
    if (serving_ != turn.ticket_) {
      abandoned_.push_back(turn.ticket_);
      return;
    }
    advance();
  }
  cv_.notify_all();
}

}  // namespace varnok::app
