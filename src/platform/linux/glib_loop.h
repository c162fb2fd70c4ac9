#pragma once

#include "core/loop.h"

namespace tavrin {

// The process's GLib main loop (the default main context).
class GLibLoop final : public Loop {
 public:
  void post(std::function<void()> fn) override;
  void delay(std::chrono::milliseconds delay, std::function<void()> fn) override;
};

}  // namespace tavrin
