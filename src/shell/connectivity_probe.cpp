#include "shell/connectivity_probe.h"

#include <utility>
#include <vector>

namespace tavrin {
namespace {

bool isUsableKind(LinkKind kind) {
  switch (kind) {
    case LinkKind::Mobile:
    case LinkKind::Wifi:
    case LinkKind::Ethernet:
    case LinkKind::Bluetooth:
      return true;
    case LinkKind::Vpn:
    case LinkKind::Other:
    case LinkKind::None:
      return false;
  }
  return false;
}

}  // namespace

void ConnectivityProbe::internetok(std::function<void(Result<bool>)> done) {
  service_.currentLinks([done = std::move(done)](Result<std::vector<LinkKind>> links) {
    if (!links) {
      // A socket failure means no usable network stack: offline, not an error.
      if (links.error().kind == Error::Kind::Socket) {
        done(false);
      } else {
        done(links.error());
      }
      return;
    }
    for (LinkKind kind : links.value()) {
      if (isUsableKind(kind)) {
        done(true);
        return;
      }
    }
    done(false);
  });
}

}  // namespace tavrin
