#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/connectivity.h"
#include "core/loop.h"

namespace tavrin {

// What GetAdaptersAddresses tells about one adapter, as far as its kind depends on it.
struct AdapterInfo {
  unsigned long ifType = 0;  // IF_TYPE_* (IANA ifType)
  bool up = false;           // OperStatus is IfOperStatusUp
  std::string description;   // the driver's name for the adapter, UTF-8
  std::string friendlyName;  // the connection's name as people see (and rename) it, UTF-8
  bool hasGateway = false;   // a default gateway is configured on it
};

// Whether an adapter counts at all: up, and not the loopback.
bool adapterIsUsable(const AdapterInfo& adapter);

// The kind of an adapter, from its type first and, where drivers of several kinds share a type
// (TAP and VPN miniports, Bluetooth PAN and virtual machine hosts all say Ethernet), from names.
LinkKind classifyAdapter(const AdapterInfo& adapter);

// The error for a failed GetAdaptersAddresses. Kind Socket when the network stack itself cannot
// be reached (not installed, its services stopped, Winsock errors), so that the probe reports
// offline; anything else (bad parameters, out of memory) is Generic and reaches the caller.
Error adaptersError(unsigned long code);

// The adapters of this machine, every address family. An empty list when there are none.
Result<std::vector<AdapterInfo>> readAdapters();

// Reports the kinds of the adapters that are up.
class WindowsConnectivityService final : public ConnectivityService {
 public:
  explicit WindowsConnectivityService(Loop& loop) : loop_(loop) {}

  void currentLinks(std::function<void(Result<std::vector<LinkKind>>)> done) override;

 private:
  Loop& loop_;
};

}  // namespace tavrin
