#include "pages/intro_page_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/fake_navigator.h"
#include "support/manual_loop.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

struct NextScreen : Screen {};

TEST(IntroPageState, HandsOverOneSecondAfterWaitingAndOnlyOnce) {
  testing::ManualLoop loop;
  testing::FakeNavigator navigator;
  int built = 0;
  auto state = std::make_unique<IntroPageState>(loop, navigator, [&] {
    ++built;
    return std::make_unique<NextScreen>();
  });

  state->waiting();
  // waiting() returns before the hand-over: nothing is built yet.
  EXPECT_EQ(built, 0);
  loop.advance(999ms);
  EXPECT_TRUE(navigator.screens.empty()) << "handed over before one second had passed";

  // The hand-over replaces the intro screen, and with it this state: the timer must not need it.
  state.reset();
  loop.advance(1ms);
  ASSERT_EQ(navigator.screens.size(), 1u) << "no hand-over one second after waiting()";
  EXPECT_NE(dynamic_cast<NextScreen*>(navigator.screens[0].get()), nullptr);

  loop.advance(10s);
  EXPECT_EQ(built, 1);
  EXPECT_TRUE(loop.idle());
}

}  // namespace
}  // namespace tavrin
