#include "shell/connectivity_probe.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tavrin {
namespace {

// Answers every query with the result the test set.
class FakeConnectivity final : public ConnectivityService {
 public:
  explicit FakeConnectivity(Result<std::vector<LinkKind>> answer) : answer_(std::move(answer)) {}
  void currentLinks(std::function<void(Result<std::vector<LinkKind>>)> done) override {
    ++queries;
    done(answer_);
  }
  int queries = 0;

 private:
  Result<std::vector<LinkKind>> answer_;
};

std::optional<Result<bool>> probeWith(Result<std::vector<LinkKind>> answer) {
  FakeConnectivity service(std::move(answer));
  ConnectivityProbe probe(service);
  std::optional<Result<bool>> got;
  probe.internetok([&](Result<bool> r) { got = std::move(r); });
  EXPECT_EQ(service.queries, 1);
  return got;
}

struct ProbeCase {
  const char* name;
  std::vector<LinkKind> links;
  bool online;
};

TEST(InternetOk, OnlineOnlyWithAUsableLinkKind) {
  using K = LinkKind;
  const ProbeCase cases[] = {
      {"wifi alone", {K::Wifi}, true},
      {"ethernet with vpn", {K::Ethernet, K::Vpn}, true},
      {"bluetooth alone", {K::Bluetooth}, true},
      {"mobile alone", {K::Mobile}, true},
      {"usable kind last", {K::Vpn, K::Other, K::None, K::Mobile}, true},
      {"vpn alone", {K::Vpn}, false},
      {"other alone", {K::Other}, false},
      {"none alone", {K::None}, false},
      {"vpn, other and none", {K::None, K::Other, K::Vpn}, false},
      {"no links", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = probeWith(c.links);
    ASSERT_TRUE(got.has_value()) << "the probe never completed";
    ASSERT_TRUE(got->ok()) << got->error().message;
    EXPECT_EQ(got->value(), c.online);
  }
}

TEST(InternetOk, SocketFailureReadsAsOfflineOtherFailuresPassThrough) {
  auto socket = probeWith(Error::socket("socket: Address family not supported by protocol"));
  ASSERT_TRUE(socket.has_value());
  ASSERT_TRUE(socket->ok()) << "a socket failure must not surface as an error";
  EXPECT_FALSE(socket->value());

  auto other = probeWith(Error::generic("no answer"));
  ASSERT_TRUE(other.has_value());
  ASSERT_FALSE(other->ok());
  EXPECT_EQ(other->error().kind, Error::Kind::Generic);
  EXPECT_EQ(other->error().message, "no answer");
}

}  // namespace
}  // namespace tavrin
