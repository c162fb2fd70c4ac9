#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/linux_connectivity.h"
#include "support/manual_loop.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// One link as the kernel and sysfs would show it.
struct LinkCase {
  const char* label;
  const char* name;
  unsigned type;
  const char* infoKind;
  const char* devtype;               // DEVTYPE in uevent; nullptr: none
  std::vector<const char*> entries;  // files or directories present in the link's folder
  const char* driver;                // device/driver link target; nullptr: no device link
  LinkKind expected;
};

std::ostream& operator<<(std::ostream& os, const LinkCase& c) {
  return os << c.label;
}

class ClassifyLink : public ::testing::TestWithParam<LinkCase> {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tavrin-sysfs-" + std::to_string(getpid()));
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Builds the link's folder as sysfs lays it out.
  void makeEntry(const LinkCase& c, int ifindex) {
    const fs::path dir = root_ / c.name;
    fs::create_directories(dir);
    std::ofstream(dir / "ifindex") << ifindex << "\n";
    std::ofstream uevent(dir / "uevent");
    if (c.devtype != nullptr) uevent << "DEVTYPE=" << c.devtype << "\n";
    uevent << "INTERFACE=" << c.name << "\nIFINDEX=" << ifindex << "\n";
    for (const char* entry : c.entries) fs::create_directories(dir / entry);
    if (c.driver != nullptr) {
      const fs::path device = root_ / "devices" / c.name;
      fs::create_directories(device);
      fs::create_directory_symlink(device, dir / "device");
      fs::create_directory_symlink(fs::path("/sys/bus/somebus/drivers") / c.driver,
                                   device / "driver");
    }
  }

  fs::path root_;
};

TEST_P(ClassifyLink, FromSysfsAndKernel) {
  const LinkCase& c = GetParam();
  makeEntry(c, 7);
  const LinkInfo link{7, c.name, c.type, IFF_UP | IFF_RUNNING, c.infoKind};
  EXPECT_EQ(classifyLink(root_.string(), link), c.expected);
}

const LinkCase kLinks[] = {
    {"WifiByDevtype", "wlan0", ARPHRD_ETHER, "", "wlan", {}, "iwlwifi", LinkKind::Wifi},
    {"WifiByPhy", "wlp2s0", ARPHRD_ETHER, "", nullptr, {"phy80211"}, "ath9k", LinkKind::Wifi},
    {"WifiByWirelessDir",
     "wlx1",
     ARPHRD_ETHER,
     "",
     nullptr,
     {"wireless"},
     "rtl8xxxu",
     LinkKind::Wifi},
    {"PhysicalEthernet", "enp0s3", ARPHRD_ETHER, "", nullptr, {}, "e1000e", LinkKind::Ethernet},
    {"WwanDevtype", "wwan0", ARPHRD_NONE, "", "wwan", {}, "mhi_wwan", LinkKind::Mobile},
    {"QmiModemLooksLikeEthernet",
     "wwp0s20u4i6",
     ARPHRD_ETHER,
     "",
     nullptr,
     {},
     "qmi_wwan",
     LinkKind::Mobile},
    {"RmnetRawIp", "rmnet_data0", 519, "rmnet", nullptr, {}, nullptr, LinkKind::Mobile},
    {"PppModem", "ppp0", ARPHRD_PPP, "ppp", nullptr, {}, nullptr, LinkKind::Mobile},
    {"BluetoothPan", "bnep0", ARPHRD_ETHER, "", "bluetooth", {}, "btusb", LinkKind::Bluetooth},
    {"Tun", "tun0", ARPHRD_NONE, "tun", nullptr, {"tun_flags"}, nullptr, LinkKind::Vpn},
    {"Tap", "tap0", ARPHRD_ETHER, "tun", nullptr, {"tun_flags"}, nullptr, LinkKind::Vpn},
    {"WireGuard", "wg0", ARPHRD_NONE, "wireguard", "wireguard", {}, nullptr, LinkKind::Vpn},
    {"Gre", "gre1", ARPHRD_IPGRE, "gre", nullptr, {}, nullptr, LinkKind::Vpn},
    {"Bridge", "br0", ARPHRD_ETHER, "bridge", "bridge", {"bridge"}, nullptr, LinkKind::Other},
    {"Veth", "veth1a2b", ARPHRD_ETHER, "veth", nullptr, {}, nullptr, LinkKind::Other},
    {"Vlan", "enp0s3.10", ARPHRD_ETHER, "vlan", "vlan", {}, nullptr, LinkKind::Other},
    {"Dummy", "dummy0", ARPHRD_ETHER, "dummy", nullptr, {}, nullptr, LinkKind::Other},
    {"EthernetWithoutDevice", "eth9", ARPHRD_ETHER, "", nullptr, {}, nullptr, LinkKind::Other},
    {"Can", "can0", ARPHRD_CAN, "", nullptr, {}, "mcp251x", LinkKind::None},
};

INSTANTIATE_TEST_SUITE_P(Links, ClassifyLink, ::testing::ValuesIn(kLinks),
                         [](const auto& info) { return std::string(info.param.label); });

// sysfs shows the namespace that mounted it: an entry of the same name that belongs to another
// link must not decide the kind, nor must a missing one.
TEST_F(ClassifyLink, IgnoresSysfsEntryOfAnotherLink) {
  makeEntry({"", "wlan0", ARPHRD_ETHER, "", "wlan", {"phy80211"}, "iwlwifi", LinkKind::Wifi}, 3);
  EXPECT_EQ(classifyLink(root_.string(), {9, "wlan0", ARPHRD_ETHER, IFF_UP | IFF_RUNNING, ""}),
            LinkKind::Other);
  EXPECT_EQ(classifyLink(root_.string(), {3, "wlan0", ARPHRD_ETHER, IFF_UP | IFF_RUNNING, ""}),
            LinkKind::Wifi);
  EXPECT_EQ(classifyLink(root_.string(), {4, "nosuch", ARPHRD_ETHER, IFF_UP | IFF_RUNNING, ""}),
            LinkKind::Other);
  EXPECT_EQ(classifyLink(root_.string(), {4, "../wlan0", ARPHRD_ETHER, IFF_UP | IFF_RUNNING, ""}),
            LinkKind::Other);
}

TEST(LinkIsUsable, OnlyRunningLinksOtherThanLoopback) {
  EXPECT_TRUE(linkIsUsable({2, "eth0", ARPHRD_ETHER, IFF_UP | IFF_RUNNING | IFF_LOWER_UP, ""}));
  EXPECT_FALSE(linkIsUsable({2, "eth0", ARPHRD_ETHER, IFF_UP, ""}));       // no carrier
  EXPECT_FALSE(linkIsUsable({2, "eth0", ARPHRD_ETHER, IFF_RUNNING, ""}));  // set down
  EXPECT_FALSE(linkIsUsable({1, "lo", ARPHRD_LOOPBACK, IFF_UP | IFF_RUNNING | IFF_LOOPBACK, ""}));
}

TEST(LinuxConnectivityService, ReadsTheLinksOfThisNamespace) {
  auto links = readLinks();
  ASSERT_TRUE(links.ok()) << links.error().message;
  // Every network namespace has its loopback.
  auto lo = std::find_if(links.value().begin(), links.value().end(),
                         [](const LinkInfo& l) { return l.name == "lo"; });
  ASSERT_NE(lo, links.value().end());
  EXPECT_EQ(lo->type, ARPHRD_LOOPBACK);
  EXPECT_GT(lo->index, 0);
}

TEST(LinuxConnectivityService, AnswersOnALaterTurn) {
  testing::ManualLoop loop;
  LinuxConnectivityService service(loop);
  std::optional<Result<std::vector<LinkKind>>> got;
  service.currentLinks([&](Result<std::vector<LinkKind>> r) { got = std::move(r); });
  EXPECT_FALSE(got.has_value());
  loop.runPending();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->ok()) << got->error().message;
}

// With no descriptor left, socket() fails: that is a socket error, which callers read as
// offline, not a generic failure. (Only the dump runs under the tight limit: sanitizer checks
// need descriptors of their own.)
TEST(LinuxConnectivityService, SocketFailureIsASocketError) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto links = readLinks();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  ASSERT_FALSE(links.ok());
  EXPECT_EQ(links.error().kind, Error::Kind::Socket);
  EXPECT_NE(links.error().message.find("socket"), std::string::npos) << links.error().message;
}

}  // namespace
}  // namespace tavrin
