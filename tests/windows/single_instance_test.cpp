#include "platform/windows/windows_single_instance.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tavrin {
namespace {

// A name of this run only: test runs may share a Wine prefix.
std::wstring testName() {
  return L"io.github.tavrin.Tavrin.test-" + std::to_wstring(::GetCurrentProcessId());
}

TEST(SingleInstance, OnlyTheFirstHolderIsFirstUntilItEnds) {
  auto first = std::make_unique<SingleInstance>(testName());
  EXPECT_TRUE(first->first());
  {
    SingleInstance second(testName());
    EXPECT_FALSE(second.first());
    SingleInstance other(testName() + L".other");
    EXPECT_TRUE(other.first()) << "another program's name";
  }
  first.reset();
  SingleInstance again(testName());
  EXPECT_TRUE(again.first()) << "the name outlived its holder";
}

TEST(SingleInstance, WithoutARunningWindowNothingIsBroughtToTheFront) {
  EXPECT_FALSE(SingleInstance::bringRunningToFront(L"TavrinNoSuchWindowClass"));
}

}  // namespace
}  // namespace tavrin
