/*
 * Checks how Windows network adapters are sorted into kinds of link, which of them count as
 * usable, how a failed listing is reported, and what the service answers on the machine at hand.
 * The first tests feed fixed records and error codes to plain functions, so their results do not
 * depend on the machine. The last two read the real adapters and can therefore check only
 * relations that hold there, such as a loopback that is up or a matching number of links.
 */
#include <gtest/gtest.h>
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/windows_connectivity.h"
#include "support/manual_loop.h"

namespace tavrin {
namespace {

// One adapter as GetAdaptersAddresses shows it, with the names real drivers give.
struct AdapterCase {
  // Becomes the end of the test's name, so it must be unique in the table and made of letters,
  // digits and underscores, as GoogleTest demands.
  const char* label;
  unsigned long ifType;
  const char* description;
  const char* friendlyName;
  LinkKind expected;
  // Rows that leave this out describe an adapter without a gateway.
  bool hasGateway = false;
};

// GoogleTest prints a parameter through this operator; without it a failing case would show up as
// raw bytes.
std::ostream& operator<<(std::ostream& os, const AdapterCase& c) {
  return os << c.label;
}

class ClassifyAdapter : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(ClassifyAdapter, FromTypeAndNames) {
  const AdapterCase& c = GetParam();
  // The second value says that the adapter is up. It is true for every row, since being down is
  // the concern of adapterIsUsable, tested below.
  EXPECT_EQ(classifyAdapter({c.ifType, true, c.description, c.friendlyName, c.hasGateway}),
            c.expected);
}

// The rows show that the interface type alone does not decide. Type 6 appears as Ethernet,
// Bluetooth, Vpn and Other, and type 23 is Mobile except where the name speaks of a VPN. A gateway
// is not needed for Wifi or Ethernet, as "WifiWithoutGateway" and "EthernetRenamedByItsOwner"
// show, nor does having one turn the WireGuard tunnel into anything but Vpn. A change to the name
// matching should add its adapter here.
const AdapterCase kAdapters[] = {
    {"Wifi", 71, "Intel(R) Wi-Fi 6 AX201 160MHz", "Wi-Fi", LinkKind::Wifi, true},
    {"WifiWithoutGateway", 71, "Realtek RTL8852BE WiFi 6 802.11ax PCIe Adapter", "WLAN",
     LinkKind::Wifi},
    {"Ethernet", 6, "Intel(R) Ethernet Connection (7) I219-V", "Ethernet", LinkKind::Ethernet,
     true},
    {"EthernetRenamedByItsOwner", 6, "Realtek PCIe GbE Family Controller", "Office LAN",
     LinkKind::Ethernet},
    {"VirtualMachineNic", 6, "Microsoft Hyper-V Network Adapter", "Ethernet", LinkKind::Ethernet,
     true},
    {"MobileBroadbandGsm", 243, "Generic Mobile Broadband Adapter", "Cellular", LinkKind::Mobile},
    {"MobileBroadbandCdma", 244, "Sierra Wireless EM7455 Qualcomm Snapdragon X7 LTE", "Cellular 2",
     LinkKind::Mobile},
    {"DialUp", 23, "Dial-up Connection", "Dial-up Connection", LinkKind::Mobile},
    {"Pppoe", 23, "Broadband Connection", "Broadband Connection", LinkKind::Mobile},
    {"BluetoothPan", 6, "Bluetooth Device (Personal Area Network)", "Bluetooth Network Connection",
     LinkKind::Bluetooth},
    {"TapWindows", 6, "TAP-Windows Adapter V9", "Ethernet 3", LinkKind::Vpn},
    {"TapWin32", 6, "TAP-Win32 Adapter V9", "Local Area Connection 2", LinkKind::Vpn},
    {"OpenVpnDataChannel", 53, "OpenVPN Data Channel Offload", "OpenVPN Connect DCO Adapter",
     LinkKind::Vpn},
    {"WireGuard", 53, "WireGuard Tunnel", "wg-office", LinkKind::Vpn, true},
    {"Wintun", 53, "Wintun Userspace Tunnel", "ProtonVPN", LinkKind::Vpn},
    {"Tailscale", 53, "Tailscale Tunnel", "Tailscale", LinkKind::Vpn},
    {"AnyConnect", 6,
     "Cisco AnyConnect Secure Mobility Client Virtual Miniport Adapter for Windows x64",
     "Ethernet 2", LinkKind::Vpn},
    {"Fortinet", 6, "Fortinet SSL VPN Virtual Ethernet Adapter", "Ethernet 4", LinkKind::Vpn},
    {"Juniper", 6, "Juniper Networks Virtual Adapter", "Ethernet 5", LinkKind::Vpn},
    {"PulseSecure", 6, "Pulse Secure Virtual Adapter", "Ethernet 6", LinkKind::Vpn},
    {"GlobalProtect", 6, "PANGP Virtual Ethernet Adapter #2", "Ethernet 7", LinkKind::Vpn},
    {"SystemVpnConnection", 23, "Work VPN", "Work VPN", LinkKind::Vpn},
    {"Teredo", 131, "Microsoft Teredo Tunneling Adapter", "Teredo Tunneling Pseudo-Interface",
     LinkKind::Vpn},
    {"IpHttps", 131, "Microsoft IP-HTTPS Platform Adapter", "iphttpsinterface", LinkKind::Vpn},
    // Always up, cable or not: only the one in the network card's place carries the gateway.
    {"VirtualBoxHostOnly", 6, "VirtualBox Host-Only Ethernet Adapter", "Ethernet 8",
     LinkKind::Other},
    {"VmwareNat", 6, "VMware Virtual Ethernet Adapter for VMnet8", "VMware Network Adapter VMnet8",
     LinkKind::Other},
    {"HyperVDefaultSwitch", 6, "Hyper-V Virtual Ethernet Adapter", "vEthernet (Default Switch)",
     LinkKind::Other},
    {"HyperVExternalSwitch", 6, "Hyper-V Virtual Ethernet Adapter #2",
     "vEthernet (External Switch)", LinkKind::Ethernet, true},
    {"WifiDirect", 71, "Microsoft Wi-Fi Direct Virtual Adapter #2", "Local Area Connection* 10",
     LinkKind::Other},
    {"FireWire", 144, "1394 Net Adapter", "1394 Connection", LinkKind::Other},
    {"OtherVirtual", 53, "Npcap Loopback Adapter", "Npcap Loopback Adapter", LinkKind::Other},
    {"Unknown", 1, "", "", LinkKind::Other},
};

// Each row runs as a test of its own, so one wrong classification does not hide the others.
INSTANTIATE_TEST_SUITE_P(Adapters, ClassifyAdapter, ::testing::ValuesIn(kAdapters),
                         [](const auto& info) { return std::string(info.param.label); });

// The second record differs from the first only in its up flag, so that flag alone must rule it
// out. The third is up and is ruled out as a loopback, type 24.
TEST(AdapterIsUsable, OnlyAdaptersThatAreUpOtherThanLoopback) {
  EXPECT_TRUE(adapterIsUsable({6, true, "Intel(R) Ethernet", "Ethernet", true}));
  EXPECT_FALSE(adapterIsUsable({6, false, "Intel(R) Ethernet", "Ethernet", true}));  // unplugged
  EXPECT_FALSE(adapterIsUsable(
      {24, true, "Software Loopback Interface 1", "Loopback Pseudo-Interface 1", false}));
}

// The probe says offline for a network stack that cannot be reached and passes anything else on.
TEST(AdaptersError, StackUnreachableIsASocketFailure) {
  const struct {
    unsigned long code;
    Error::Kind kind;
  } cases[] = {
      {ERROR_ADDRESS_NOT_ASSOCIATED, Error::Kind::Socket},
      {ERROR_NOT_SUPPORTED, Error::Kind::Socket},
      {ERROR_SERVICE_NOT_ACTIVE, Error::Kind::Socket},
      {RPC_S_SERVER_UNAVAILABLE, Error::Kind::Socket},
      {WSASYSNOTREADY, Error::Kind::Socket},
      {WSAENETDOWN, Error::Kind::Socket},
      {ERROR_INVALID_PARAMETER, Error::Kind::Generic},
      {ERROR_NOT_ENOUGH_MEMORY, Error::Kind::Generic},
      {ERROR_BUFFER_OVERFLOW, Error::Kind::Generic},  // still too small after the retries
      {ERROR_ACCESS_DENIED, Error::Kind::Generic},
  };
  for (const auto& c : cases) {
    // All codes share one test, so the trace tells which of them failed. The checks are EXPECTs,
    // which lets the remaining codes run.
    SCOPED_TRACE(c.code);
    const Error e = adaptersError(c.code);
    EXPECT_EQ(e.kind, c.kind);
    // The brackets are part of the search, so the whole number has to match: for
    // ERROR_INVALID_PARAMETER the message must contain "(error 87)", and "(error 870)" would not
    // do.
    EXPECT_NE(e.message.find("(error " + std::to_string(c.code) + ")"), std::string::npos)
        << e.message;
  }
}

TEST(WindowsConnectivityService, ReadsTheAdaptersOfThisMachine) {
  auto adapters = readAdapters();
  // Ends the test on failure, because the check below reads the value, which is there only on
  // success.
  ASSERT_TRUE(adapters.ok()) << adapters.error().message;
  // Every machine has its loopback, up.
  EXPECT_TRUE(std::any_of(adapters.value().begin(), adapters.value().end(),
                          [](const AdapterInfo& a) { return a.ifType == 24 && a.up; }));
}

TEST(WindowsConnectivityService, AnswersOnALaterTurnWithoutTheLoopback) {
  testing::ManualLoop loop;
  WindowsConnectivityService service(loop);
  // The outer optional tells "not answered yet" from "answered with an error", which the inner
  // Result holds.
  std::optional<Result<std::vector<LinkKind>>> got;
  service.currentLinks([&](Result<std::vector<LinkKind>> r) { got = std::move(r); });
  // The callback must not run inside currentLinks(); the answer is due only once the loop is
  // turned below.
  EXPECT_FALSE(got.has_value()) << "answered re-entrantly";
  loop.runPending();
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->ok()) << got->error().message;

  // A fresh reading to compare with, which takes for granted that no adapter goes up or down
  // between the two.
  auto adapters = readAdapters();
  ASSERT_TRUE(adapters.ok()) << adapters.error().message;
  const auto& list = adapters.value();
  const auto up =
      std::count_if(list.begin(), list.end(), [](const AdapterInfo& a) { return a.up; });
  const auto loopbacks = std::count_if(list.begin(), list.end(),
                                       [](const AdapterInfo& a) { return a.up && a.ifType == 24; });
  // With no loopback up there would be nothing to leave out, and the count below would not show
  // that the service leaves it out.
  ASSERT_GE(loopbacks, 1);
  // One link is expected for each adapter that is up, without merging equal kinds: four up, one of
  // them the loopback, must give three links, even if two are Ethernet.
  EXPECT_EQ(static_cast<long>(got->value().size()), static_cast<long>(up - loopbacks));
}

}  // namespace
}  // namespace tavrin
