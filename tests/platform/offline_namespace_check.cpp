// Run by ctest inside a fresh network namespace (unshare -n), where the only link is a loopback.
#include <gtest/gtest.h>

#include <optional>

#include "platform/linux/linux_connectivity.h"
#include "support/manual_loop.h"

namespace tavrin {
namespace {

TEST(LinuxConnectivityServiceOffline, ReportsNoLinksInANamespaceWithOnlyLoopback) {
  testing::ManualLoop loop;
  LinuxConnectivityService service(loop);
  std::optional<Result<std::vector<LinkKind>>> got;
  service.currentLinks([&](Result<std::vector<LinkKind>> r) { got = std::move(r); });
  loop.runPending();
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->ok()) << got->error().message;
  EXPECT_TRUE(got->value().empty());
}

}  // namespace
}  // namespace tavrin
