#pragma once

#include <chrono>
#include <functional>

namespace tavrin {

// The event loop everything runs on. Completions of asynchronous work are always posted, never
// called back re-entrantly from inside the call that started the work.
class Loop {
 public:
  virtual ~Loop() = default;

  // Runs `fn` on a later turn of the loop.
  virtual void post(std::function<void()> fn) = 0;

  // Runs `fn` once, `delay` from now.
  virtual void delay(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

}  // namespace tavrin
