#include "pages/intro_page_state.h"

#include <chrono>
#include <utility>

namespace tavrin {

IntroPageState::IntroPageState(Loop& loop, Navigator& navigator, ScreenBuilder next)
    : loop_(loop), navigator_(navigator), next_(std::move(next)) {}

void IntroPageState::waiting() {
  // The delay is not cancelled when the screen goes away: it holds only the navigator and the
  // builder, which outlive every screen. The navigator replaces the intro screen itself, so the
  // closure must not refer to this state.
  loop_.delay(std::chrono::milliseconds(1000),
              [&navigator = navigator_, next = next_] { navigator.replaceAll(next); });
}

}  // namespace tavrin
