#pragma once

#include <functional>
#include <vector>

#include "core/result.h"

namespace tavrin {

enum class LinkKind { Mobile, Wifi, Ethernet, Bluetooth, Vpn, Other, None };

// Reports the kinds of the network links that are up. A failure to reach the kernel's socket
// layer completes with an Error of kind Socket.
class ConnectivityService {
 public:
  virtual ~ConnectivityService() = default;
  virtual void currentLinks(std::function<void(Result<std::vector<LinkKind>>)> done) = 0;
};

}  // namespace tavrin
