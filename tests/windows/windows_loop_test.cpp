// The Windows loop: order of posted work, delays, other threads, and what never runs.
#include "platform/windows/windows_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavrin {
namespace {

using namespace std::chrono_literals;

TEST(WindowsLoop, PostedWorkRunsInOrderAndWorkPostedWhileRunningWaitsForALaterTurn) {
  WindowsLoop loop;
  std::vector<std::string> ran;
  loop.post([&] {
    ran.push_back("a");
    loop.post([&] { ran.push_back("a2"); });
  });
  loop.post([&] { ran.push_back("b"); });
  EXPECT_TRUE(ran.empty());
  ASSERT_TRUE(loop.runUntil([&] { return ran.size() == 3; }, 5s));
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "a2"}));
}

TEST(WindowsLoop, ManyPostsAllRun) {
  // More than a thread's message queue holds (10,000 by default).
  WindowsLoop loop;
  int count = 0;
  for (int i = 0; i < 20000; ++i) loop.post([&] { ++count; });
  ASSERT_TRUE(loop.runUntil([&] { return count == 20000; }, 10s));
}

TEST(WindowsLoop, DelaysFireInTheirOrderNotBeforeTheirTime) {
  WindowsLoop loop;
  std::vector<int> fired;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration firstAt{};
  loop.delay(150ms, [&] { fired.push_back(150); });
  loop.delay(30ms, [&] {
    fired.push_back(30);
    firstAt = std::chrono::steady_clock::now() - start;
  });
  loop.post([&] { fired.push_back(0); });
  ASSERT_TRUE(loop.runUntil([&] { return fired.size() == 3; }, 5s));
  EXPECT_EQ(fired, (std::vector<int>{0, 30, 150}));
  EXPECT_GE(firstAt, 30ms);
}

TEST(WindowsLoop, WorkFromAnotherThreadRunsOnTheLoopsThread) {
  WindowsLoop loop;
  const auto loopThread = std::this_thread::get_id();
  std::thread::id postedOn, delayedOn;
  std::thread other([&] {
    loop.post([&] { postedOn = std::this_thread::get_id(); });
    loop.delay(10ms, [&] { delayedOn = std::this_thread::get_id(); });
  });
  other.join();
  ASSERT_TRUE(loop.runUntil(
      [&] { return postedOn != std::thread::id() && delayedOn != std::thread::id(); }, 5s));
  EXPECT_EQ(postedOn, loopThread);
  EXPECT_EQ(delayedOn, loopThread);
}

TEST(WindowsLoop, WorkThatNeverRunsIsFreedWithTheLoop) {
  auto token = std::make_shared<int>(0);
  {
    WindowsLoop loop;
    loop.post([token] {});
    loop.delay(1h, [token] {});
    EXPECT_EQ(token.use_count(), 3);
    EXPECT_FALSE(loop.runUntil([] { return false; }, 20ms));  // the deadline ends the wait
  }
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace tavrin
