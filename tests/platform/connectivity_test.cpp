/*
 * Checks how network links are read from the kernel and sorted into kinds, first on made-up data,
 * then on the running system. The table cases build a small sysfs tree in a temporary folder and
 * hand it to classifyLink with a hand-filled LinkInfo, so they need no network hardware. Later
 * tests call readLinks and the service for real, with a ManualLoop delivering the answer. One
 * forks a child that enters its own network namespace and reports through a pipe. That report is
 * plain text, so its writer, containerNamespace, and the parser in the test must change together.
 */
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_connectivity.h"
#include "support/manual_loop.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// One link as the kernel and sysfs would show it.
struct LinkCase {
  // Becomes part of the test's name, so it must be unique among the rows and hold only letters,
  // digits and underscores.
  const char* label;
  const char* name;
  unsigned type;
  // Empty for links without a virtual kind, such as the wlan0 and enp0s3 rows. Tun and Tap both
  // carry "tun" and differ in type.
  const char* infoKind;
  const char* devtype;               // DEVTYPE in uevent; nullptr: none
  std::vector<const char*> entries;  // files or directories present in the link's folder
  const char* driver;                // device/driver link target; nullptr: no device link
  LinkKind expected;
  // Last and defaulted, so a row that leaves it out describes a link without a default route.
  bool defaultRoute = false;  // a default route leaves through the link
};

// GoogleTest prints a parameter through this operator; without it a failing case would show the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const LinkCase& c) {
  return os << c.label;
}

// Gives each case an empty sysfs root of its own. It serves TEST_P and TEST_F alike; a TEST_F case
// has no parameter, so it must not call GetParam.
class ClassifyLink : public ::testing::TestWithParam<LinkCase> {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    root_ = fs::temp_directory_path() / ("tavrin-sysfs-" + std::to_string(getpid()));
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Builds the link's folder as sysfs lays it out.
  void makeEntry(const LinkCase& c, int ifindex) {
    const fs::path dir = root_ / c.name;
    fs::create_directories(dir);
    // This number ties the folder to a link: classifyLink is expected to ignore a folder whose
    // index differs from the one in LinkInfo.
    std::ofstream(dir / "ifindex") << ifindex << "\n";
    std::ofstream uevent(dir / "uevent");
    if (c.devtype != nullptr) uevent << "DEVTYPE=" << c.devtype << "\n";
    uevent << "INTERFACE=" << c.name << "\nIFINDEX=" << ifindex << "\n";
    // Entries are made as empty directories, even tun_flags, so a case can only depend on their
    // presence and not on their contents.
    for (const char* entry : c.entries) fs::create_directories(dir / entry);
    if (c.driver != nullptr) {
      const fs::path device = root_ / "devices" / c.name;
      fs::create_directories(device);
      fs::create_directory_symlink(device, dir / "device");
      // The target need not exist, since a symlink may dangle. The driver's name is carried by the
      // last part of the path, for example qmi_wwan in /sys/bus/somebus/drivers/qmi_wwan.
      fs::create_directory_symlink(fs::path("/sys/bus/somebus/drivers") / c.driver,
                                   device / "driver");
    }
  }

  fs::path root_;
};

TEST_P(ClassifyLink, FromSysfsAndKernel) {
  const LinkCase& c = GetParam();
  makeEntry(c, 7);
  // The index must be the 7 written by makeEntry, or the folder would count as another link's and
  // the sysfs evidence would be lost.
  const LinkInfo link{7, c.name, c.type, IFF_UP | IFF_RUNNING, c.infoKind, c.defaultRoute};
  EXPECT_EQ(classifyLink(root_.string(), link), c.expected);
}

// Several rows differ in one input only, which shows what decides. An Ethernet-type link without a
// kind is Ethernet with the e1000e driver, Mobile with qmi_wwan, and Other with no device link.
// Veth and VethUplink differ, apart from the name, in the default route alone, and that turns
// Other into Ethernet. A new rule in classifyLink should come with a row for the case it changes
// and one for its nearest neighbour.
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
    // A container's uplink: the default route leaves through a stand-in for a network card.
    {"VethUplink", "eth0", ARPHRD_ETHER, "veth", nullptr, {}, nullptr, LinkKind::Ethernet, true},
    {"MacvlanUplink",
     "mv0",
     ARPHRD_ETHER,
     "macvlan",
     nullptr,
     {},
     nullptr,
     LinkKind::Ethernet,
     true},
    {"IpvlanUplink",
     "ipv0",
     ARPHRD_ETHER,
     "ipvlan",
     nullptr,
     {},
     nullptr,
     LinkKind::Ethernet,
     true},
    {"VlanUplink", "eth0.10", ARPHRD_ETHER, "vlan", "vlan", {}, nullptr, LinkKind::Ethernet, true},
    {"EthernetWithoutDeviceUplink",
     "eth9",
     ARPHRD_ETHER,
     "",
     nullptr,
     {},
     nullptr,
     LinkKind::Ethernet,
     true},
    // The route alone makes nothing a network link, nor another kind of link an Ethernet one.
    {"BridgeWithDefaultRoute",
     "br0",
     ARPHRD_ETHER,
     "bridge",
     "bridge",
     {"bridge"},
     nullptr,
     LinkKind::Other,
     true},
    {"DummyWithDefaultRoute",
     "dummy0",
     ARPHRD_ETHER,
     "dummy",
     nullptr,
     {},
     nullptr,
     LinkKind::Other,
     true},
    {"VxlanWithDefaultRoute",
     "vxlan0",
     ARPHRD_ETHER,
     "vxlan",
     nullptr,
     {},
     nullptr,
     LinkKind::Other,
     true},
    {"BondWithDefaultRoute",
     "bond0",
     ARPHRD_ETHER,
     "bond",
     "bond",
     {},
     nullptr,
     LinkKind::Other,
     true},
    {"TapWithDefaultRoute",
     "tap0",
     ARPHRD_ETHER,
     "tun",
     nullptr,
     {"tun_flags"},
     nullptr,
     LinkKind::Vpn,
     true},
    {"WireGuardWithDefaultRoute",
     "wg0",
     ARPHRD_NONE,
     "wireguard",
     "wireguard",
     {},
     nullptr,
     LinkKind::Vpn,
     true},
    {"WifiWithDefaultRoute",
     "wlan0",
     ARPHRD_ETHER,
     "",
     "wlan",
     {},
     "iwlwifi",
     LinkKind::Wifi,
     true},
    {"PppWithDefaultRoute",
     "ppp0",
     ARPHRD_PPP,
     "ppp",
     nullptr,
     {},
     nullptr,
     LinkKind::Mobile,
     true},
};

INSTANTIATE_TEST_SUITE_P(Links, ClassifyLink, ::testing::ValuesIn(kLinks),
                         [](const auto& info) { return std::string(info.param.label); });

// sysfs shows the namespace that mounted it: an entry of the same name that belongs to another
// link must not decide the kind, nor must a missing one.
TEST_F(ClassifyLink, IgnoresSysfsEntryOfAnotherLink) {
  makeEntry({"", "wlan0", ARPHRD_ETHER, "", "wlan", {"phy80211"}, "iwlwifi", LinkKind::Wifi}, 3);
  // Index 9 against 3 in the folder: the wlan devtype and phy80211 there belong to another link,
  // so only the kernel's data is left and the answer is Other.
  EXPECT_EQ(classifyLink(root_.string(), {9, "wlan0", ARPHRD_ETHER, IFF_UP | IFF_RUNNING, ""}),
            LinkKind::Other);
  // The same call with the matching index 3 gives Wifi, which proves that the index, and not a
  // badly built folder, caused the answer above.
  EXPECT_EQ(classifyLink(root_.string(), {3, "wlan0", ARPHRD_ETHER, IFF_UP | IFF_RUNNING, ""}),
            LinkKind::Wifi);
  EXPECT_EQ(classifyLink(root_.string(), {4, "nosuch", ARPHRD_ETHER, IFF_UP | IFF_RUNNING, ""}),
            LinkKind::Other);
  // A name with a path in it must not lead to a kind either; joined to the root it would point
  // outside the tree.
  EXPECT_EQ(classifyLink(root_.string(), {4, "../wlan0", ARPHRD_ETHER, IFF_UP | IFF_RUNNING, ""}),
            LinkKind::Other);
}

// Both IFF_UP and IFF_RUNNING are required, so either flag alone is refused. Loopback is refused
// even with both set, since it reaches nothing beyond this machine.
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
  // Must stop the test here, because the lines below dereference the iterator.
  ASSERT_NE(lo, links.value().end());
  EXPECT_EQ(lo->type, ARPHRD_LOOPBACK);
  EXPECT_GT(lo->index, 0);
}

TEST(LinuxConnectivityService, AnswersOnALaterTurn) {
  testing::ManualLoop loop;
  LinuxConnectivityService service(loop);
  std::optional<Result<std::vector<LinkKind>>> got;
  // The callback writes to a local by reference, so the loop has to run before this function
  // returns. An empty value right after the call proves that the answer was not given from inside
  // it.
  service.currentLinks([&](Result<std::vector<LinkKind>> r) { got = std::move(r); });
  EXPECT_FALSE(got.has_value());
  loop.runPending();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->ok()) << got->error().message;
}

// Runs a program without a shell; true when it exits with 0.
bool run(std::vector<std::string> args) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The pointers lead into the strings of args, which stay alive and unchanged until execvp
    // replaces the process. The closing null is how execvp finds the end of the list.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails, for example because the program is not installed. _exit
    // skips the exit handlers and stdio buffers copied from the parent; 127 is the shell's custom
    // for a command not found.
    _exit(127);
  }
  int status = 0;
  // The order matters: a failed fork gives -1 and must not reach waitpid, and status means
  // something only after waitpid has returned this child. Death by a signal counts as failure.
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The words are part of the report format: the parent test compares them literally, and they must
// hold no spaces because it splits lines at blanks.
const char* kindName(LinkKind k) {
  switch (k) {
    case LinkKind::Mobile:
      return "mobile";
    case LinkKind::Wifi:
      return "wifi";
    case LinkKind::Ethernet:
      return "ethernet";
    case LinkKind::Bluetooth:
      return "bluetooth";
    case LinkKind::Vpn:
      return "vpn";
    case LinkKind::Other:
      return "other";
    case LinkKind::None:
      return "none";
  }
  return "?";
}

// In a fresh network namespace: two veth pairs, one carrying the IPv4 default route and one the
// IPv6 one, a third pair sharing a multipath default route, and a bridge with a default route of
// its own. Writes "name route kind" for each link, then "service kinds...", to `out`. Returns 77
// where such a namespace cannot be made.
int containerNamespace(int out) {
  // Moves the calling process itself into the new namespace, so this must run in a forked child.
  // It needs privileges that an ordinary user usually lacks.
  if (unshare(CLONE_NEWNET) != 0) {
    dprintf(out, "unshare(CLONE_NEWNET): %s\n", std::strerror(errno));
    return 77;
  }
  // Links come first, then they are set up, then routes, since a route through a device that is
  // down is refused. Both ends of a veth pair must be up before either has a carrier. The IPv4
  // defaults use different metrics (none, 200 and 300) so that they can stand side by side.
  const std::vector<std::vector<std::string>> setup = {
      {"ip", "link", "add", "tvup4", "type", "veth", "peer", "name", "tvpeer4"},
      {"ip", "link", "add", "tvup6", "type", "veth", "peer", "name", "tvpeer6"},
      {"ip", "link", "add", "tvmpa", "type", "veth", "peer", "name", "tvmpb"},
      {"ip", "link", "add", "tvbr", "type", "bridge"},
      {"ip", "link", "set", "lo", "up"},
      {"ip", "link", "set", "tvup4", "up"},
      {"ip", "link", "set", "tvpeer4", "up"},
      {"ip", "link", "set", "tvup6", "up"},
      {"ip", "link", "set", "tvpeer6", "up"},
      {"ip", "link", "set", "tvmpa", "up"},
      {"ip", "link", "set", "tvmpb", "up"},
      {"ip", "link", "set", "tvbr", "up"},
      {"ip", "route", "add", "default", "dev", "tvup4"},
      {"ip", "-6", "route", "add", "default", "dev", "tvup6"},
      {"ip", "route", "add", "default", "metric", "200", "nexthop", "dev", "tvmpa", "nexthop",
       "dev", "tvmpb"},
      {"ip", "route", "add", "default", "dev", "tvbr", "metric", "300"},
  };
  for (const auto& command : setup) {
    if (!run(command)) {
      // A kernel without veth or bridges, say: nothing to learn here.
      std::string line;
      for (const std::string& a : command) line += a + " ";
      dprintf(out, "cannot set up the namespace: %s failed\n", line.c_str());
      return 77;
    }
  }
  // A new carrier shows in the link's flags a moment later.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto links = readLinks();
    if (!links) {
      dprintf(out, "readLinks: %s\n", links.error().message.c_str());
      return 1;
    }
    // The bridge has no ports, so no carrier is awaited on it, and loopback never passes
    // linkIsUsable; waiting for either would use up the whole ten seconds.
    const bool running = std::all_of(
        links.value().begin(), links.value().end(),
        [](const LinkInfo& l) { return l.name == "tvbr" || l.name == "lo" || linkIsUsable(l); });
    // Past the deadline the links are reported as they stand, and the parent's expectations
    // decide.
    if (running || std::chrono::steady_clock::now() > deadline) {
      for (const LinkInfo& l : links.value()) {
        // A mounted sysfs keeps showing the namespace it was mounted from, so these links are told
        // apart mainly by what the kernel's dump says about them.
        dprintf(out, "%s %d %s\n", l.name.c_str(), l.defaultRoute ? 1 : 0,
                kindName(classifyLink("/sys/class/net", l)));
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  testing::ManualLoop loop;
  LinuxConnectivityService service(loop);
  // The first word marks this line for the parser, which takes the other lines as "name route
  // kind".
  std::string kinds = "service";
  service.currentLinks([&](Result<std::vector<LinkKind>> r) {
    if (!r) {
      kinds += " error";
      return;
    }
    for (LinkKind k : r.value()) kinds += std::string(" ") + kindName(k);
  });
  // Runs the callback that fills kinds; printing before this would send the bare word "service".
  loop.runPending();
  dprintf(out, "%s\n", kinds.c_str());
  return 0;
}

// A container's uplink, end to end on the real kernel: what the route dump says decides.
TEST(LinuxConnectivityService, VethThatCarriesTheDefaultRouteIsEthernet) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    // _exit keeps the child from returning into GoogleTest and running the remaining tests a
    // second time.
    _exit(containerNamespace(fds[1]));
  }
  // The parent's copy of the write end must go, or read would never see the end of the data and
  // the loop below would hang.
  close(fds[1]);
  std::string report;
  char buf[4096];
  // Drained before waitpid, since a child blocked on a full pipe could never exit.
  for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) report.append(buf, n);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << report;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << report;
  ASSERT_EQ(WEXITSTATUS(status), 0) << report;

  std::map<std::string, std::pair<int, std::string>> links;
  std::string service;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name, kind;
    int route = 0;
    if (line.rfind("service", 0) == 0) {
      service = line;
    } else if (words >> name >> route >> kind) {
      links[name] = {route, kind};
    }
  }
  SCOPED_TRACE(report);
  using Seen = std::pair<int, std::string>;
  // A link missing from the report is created here as (0, ""), which matches none of the expected
  // pairs, so its absence fails too.
  EXPECT_EQ(links["tvup4"], Seen(1, "ethernet")) << "IPv4 default route";
  EXPECT_EQ(links["tvup6"], Seen(1, "ethernet")) << "IPv6 default route";
  EXPECT_EQ(links["tvmpa"], Seen(1, "ethernet")) << "one hop of a multipath default route";
  EXPECT_EQ(links["tvmpb"], Seen(1, "ethernet")) << "the other hop";
  EXPECT_EQ(links["tvpeer4"], Seen(0, "other")) << "no default route";
  EXPECT_EQ(links["tvbr"], Seen(1, "other")) << "a bridge stays what it was";
  EXPECT_NE(service.find("ethernet"), std::string::npos);
}

// With no descriptor left, socket() fails: that is a socket error, which callers read as
// offline, not a generic failure. (Only the dump runs under the tight limit: sanitizer checks
// need descriptors of their own.)
TEST(LinuxConnectivityService, SocketFailureIsASocketError) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup returns the lowest free number, and the limit is one above the highest number allowed.
  // With 0 to 2 open it returns 3, and a limit of 3 then refuses the next descriptor, while those
  // already open keep working.
  const int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto links = readLinks();
  // Restored before the result is checked, so that failure messages and later tests can open files
  // again.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  ASSERT_FALSE(links.ok());
  EXPECT_EQ(links.error().kind, Error::Kind::Socket);
  EXPECT_NE(links.error().message.find("socket"), std::string::npos) << links.error().message;
}

}  // namespace
}  // namespace tavrin
