#include "core/lifetime.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavrin {
namespace {

TEST(LifetimeGuard, ACallbackRunsWhileItsOwnerLivesAndNeverAfter) {
  std::string seen;
  std::function<void(std::string, int)> late;
  {
    LifetimeGuard guard;
    late = guard.guard([&seen](std::string word, int n) { seen += word + std::to_string(n); });
    late("a", 1);
    auto copy = late;  // copies of the callback share the owner's fate
    copy("b", 2);
  }
  late("c", 3);
  EXPECT_EQ(seen, "a1b2");
}

TEST(LifetimeGuard, AMoveOnlyCallbackAndItsArgumentsPassThrough) {
  std::optional<int> got;
  LifetimeGuard guard;
  auto cb = guard.guard([&got, owned = std::make_unique<int>(7)](std::unique_ptr<int> extra) {
    got = *owned + *extra;
  });
  cb(std::make_unique<int>(5));
  EXPECT_EQ(got, 12);
}

}  // namespace
}  // namespace tavrin
