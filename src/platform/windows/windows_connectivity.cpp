#include "platform/windows/windows_connectivity.h"

// winsock2.h before windows.h, and iphlpapi.h after both.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "core/text.h"
#include "platform/windows/windows_strings.h"

namespace tavrin {
namespace {

// Mobile broadband (the inbox class driver): GSM/UMTS/LTE and CDMA. Newer than the headers.
constexpr unsigned long kIfTypeWwanPp = 243;
constexpr unsigned long kIfTypeWwanPp2 = 244;

bool contains(const std::string& lowerText, std::string_view lowerWord) {
  return lowerText.find(lowerWord) != std::string::npos;
}

template <std::size_t N>
bool namesAny(const AdapterInfo& a, const std::array<std::string_view, N>& words) {
  const std::string description = asciiLower(a.description);
  const std::string friendlyName = asciiLower(a.friendlyName);
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) {
    return contains(description, w) || contains(friendlyName, w);
  });
}

// VPN clients' virtual adapters mostly say Ethernet (TAP) or "virtual" (Wintun); their names
// give them away. Lower case.
constexpr std::array<std::string_view, 12> kVpnNames = {
    "tap-windows", "tap-win32", "wireguard",    "wintun", "openvpn", "cisco anyconnect",
    "fortinet",    "juniper",   "pulse secure", "pangp",  "vpn",     "tailscale"};

// Wi-Fi adapters that are no uplink: Wi-Fi Direct (casting, the hotspot the machine offers).
constexpr std::array<std::string_view, 2> kWifiVirtualNames = {"wi-fi direct virtual",
                                                               "hosted network virtual"};

// The host side of virtual machine networks: always up, cable or not. Only the one that carries
// the gateway (a Hyper-V external switch, which takes the network card's place) is the uplink.
constexpr std::array<std::string_view, 3> kVmHostNames = {
    "virtualbox host-only", "vmware virtual ethernet", "hyper-v virtual ethernet"};

bool isSocketLayerFailure(unsigned long code) {
  switch (code) {
    case ERROR_ADDRESS_NOT_ASSOCIATED:  // the stack has no address for the adapters yet
    case ERROR_NOT_SUPPORTED:           // no IP stack installed
    case ERROR_SERVICE_NOT_ACTIVE:      // the network store's service is stopped ...
    case ERROR_SERVICE_DISABLED:
    case ERROR_SERVICE_DOES_NOT_EXIST:
    case RPC_S_SERVER_UNAVAILABLE:  // ... or does not answer
      return true;
    default:
      // Winsock's own numbers (WSASYSNOTREADY, WSAENETDOWN, ...).
      return code >= WSABASEERR && code < WSABASEERR + 2000;
  }
}

}  // namespace

bool adapterIsUsable(const AdapterInfo& adapter) {
  return adapter.up && adapter.ifType != IF_TYPE_SOFTWARE_LOOPBACK;
}

LinkKind classifyAdapter(const AdapterInfo& a) {
  if (a.ifType == kIfTypeWwanPp || a.ifType == kIfTypeWwanPp2) return LinkKind::Mobile;
  if (a.ifType == IF_TYPE_IEEE80211) {
    return namesAny(a, kWifiVirtualNames) ? LinkKind::Other : LinkKind::Wifi;
  }
  // A Bluetooth PAN adapter says Ethernet; no type of its own tells it apart.
  if (namesAny(a, std::array<std::string_view, 1>{"bluetooth"})) return LinkKind::Bluetooth;
  if (a.ifType == IF_TYPE_TUNNEL || namesAny(a, kVpnNames)) return LinkKind::Vpn;
  // Dial-up and PPPoE (the system's own VPN connections are PPP too, but they are named by
  // people and ride on another link that is reported anyway).
  if (a.ifType == IF_TYPE_PPP) return LinkKind::Mobile;
  if (a.ifType == IF_TYPE_ETHERNET_CSMACD) {
    return namesAny(a, kVmHostNames) && !a.hasGateway ? LinkKind::Other : LinkKind::Ethernet;
  }
  return LinkKind::Other;
}

Error adaptersError(unsigned long code) {
  std::string message = "GetAdaptersAddresses: " + windows::systemMessage(code);
  return isSocketLayerFailure(code) ? Error::socket(std::move(message))
                                    : Error::generic(std::move(message));
}

Result<std::vector<AdapterInfo>> readAdapters() {
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                           GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_INCLUDE_GATEWAYS;
  // 15 KB holds a typical machine's list, so one call mostly does.
  ULONG size = 16 * 1024;
  std::vector<std::uint64_t> buffer;  // 8-byte aligned, as the structures want
  ULONG code = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the call that gives the size and the next: try a few times.
  for (int attempt = 0; attempt < 4 && code == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.assign((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
    size = static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t));
    code = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (code == ERROR_NO_DATA) return std::vector<AdapterInfo>{};
  if (code != ERROR_SUCCESS) return adaptersError(code);

  std::vector<AdapterInfo> adapters;
  for (const auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr;
       a = a->Next) {
    AdapterInfo info;
    info.ifType = a->IfType;
    info.up = a->OperStatus == IfOperStatusUp;
    if (a->Description != nullptr) info.description = windows::narrow(a->Description);
    if (a->FriendlyName != nullptr) info.friendlyName = windows::narrow(a->FriendlyName);
    info.hasGateway = a->FirstGatewayAddress != nullptr;
    adapters.push_back(std::move(info));
  }
  return adapters;
}

void WindowsConnectivityService::currentLinks(
    std::function<void(Result<std::vector<LinkKind>>)> done) {
  // One local call into the network stack, cheap enough for the loop's thread; the answer still
  // comes on a later turn, as every completion does.
  Result<std::vector<LinkKind>> result = [&]() -> Result<std::vector<LinkKind>> {
    auto adapters = readAdapters();
    if (!adapters) return adapters.error();
    std::vector<LinkKind> kinds;
    for (const AdapterInfo& a : adapters.value()) {
      if (adapterIsUsable(a)) kinds.push_back(classifyAdapter(a));
    }
    return kinds;
  }();
  loop_.post(
      [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

}  // namespace tavrin
