#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/connectivity.h"
#include "core/loop.h"

namespace tavrin {

// What the kernel tells about one link (rtnetlink), before sysfs is consulted.
struct LinkInfo {
  int index = 0;
  std::string name;
  unsigned type = 0;          // ARPHRD_*
  unsigned flags = 0;         // IFF_*
  std::string infoKind;       // IFLA_INFO_KIND of virtual links ("bridge", "tun", ...); else empty
  bool defaultRoute = false;  // an IPv4 or IPv6 default route leaves through this link
};

// Classifies a link from what the kernel said and from its sysfs entry under `sysfsRoot`
// (normally /sys/class/net). The sysfs entry is ignored when its ifindex names another link
// (sysfs shows the namespace that mounted it, which need not be ours).
LinkKind classifyLink(const std::string& sysfsRoot, const LinkInfo& link);

// Whether a link counts at all: up and running, and not the loopback.
bool linkIsUsable(const LinkInfo& link);

// The links of this process's network namespace and which of them carry a default route, read
// with rtnetlink dumps. Socket-level failures are Error::socket, anything else Error::generic.
Result<std::vector<LinkInfo>> readLinks();

// Reports the kinds of the links that are up, classified from sysfs.
class LinuxConnectivityService final : public ConnectivityService {
 public:
  explicit LinuxConnectivityService(Loop& loop, std::string sysfsRoot = "/sys/class/net");

  void currentLinks(std::function<void(Result<std::vector<LinkKind>>)> done) override;

 private:
  Loop& loop_;
  std::string sysfsRoot_;
};

}  // namespace tavrin
