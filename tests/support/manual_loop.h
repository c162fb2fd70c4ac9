#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <utility>

#include "core/loop.h"

namespace tavrin::testing {

// A loop that runs only when the test says so, with a clock the test moves.
class ManualLoop final : public Loop {
 public:
  void post(std::function<void()> fn) override { posted_.push_back(std::move(fn)); }

  void delay(std::chrono::milliseconds d, std::function<void()> fn) override {
    timers_.emplace(std::make_pair(now_ + d, seq_++), std::move(fn));
  }

  // Runs posted work, including work posted while running, until none is left.
  // Returns how many callbacks ran.
  int runPending() {
    int n = 0;
    while (!posted_.empty()) {
      auto fn = std::move(posted_.front());
      posted_.pop_front();
      fn();
      ++n;
    }
    return n;
  }

  // Moves the clock forward, firing timers that come due in order, with posted work run
  // in between.
  void advance(std::chrono::milliseconds d) {
    const auto until = now_ + d;
    runPending();
    while (!timers_.empty() && timers_.begin()->first.first <= until) {
      auto it = timers_.begin();
      now_ = it->first.first;
      auto fn = std::move(it->second);
      timers_.erase(it);
      fn();
      runPending();
    }
    now_ = until;
  }

  std::chrono::milliseconds now() const { return now_; }
  bool idle() const { return posted_.empty() && timers_.empty(); }
  size_t pendingTimers() const { return timers_.size(); }

 private:
  std::deque<std::function<void()>> posted_;
  std::map<std::pair<std::chrono::milliseconds, long>, std::function<void()>> timers_;
  std::chrono::milliseconds now_{0};
  long seq_ = 0;
};

}  // namespace tavrin::testing
