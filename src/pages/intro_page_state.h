#pragma once

#include "core/loop.h"
#include "core/navigator.h"

namespace tavrin {

// The intro screen's behaviour: one second after its first frame it hands over, for good, to the
// screen `next` builds (the web page screen with the home address).
class IntroPageState {
 public:
  IntroPageState(Loop& loop, Navigator& navigator, ScreenBuilder next);

  // Starts the one-second delay and returns at once; the hand-over comes when the delay ends.
  // Called once, after the intro screen's first frame.
  void waiting();

 private:
  Loop& loop_;
  Navigator& navigator_;
  ScreenBuilder next_;
};

}  // namespace tavrin
