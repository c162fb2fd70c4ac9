/*
 * Reduces the system's network links to one yes or no, and holds two shared text styles. A probe
 * takes the service from a process-wide slot, asks it for the current links and answers through
 * the callback. Setting a service refills that slot for later probes.
 */
#include "app.h"

#include <utility>

#include "platform/linux_connectivity.h"
#include "platform/loop.h"

namespace tavrin {
namespace {

std::shared_ptr<ConnectivityService>& serviceSlot() {
  static std::shared_ptr<ConnectivityService> service;
  return service;
}

// One service for the whole process, made on first use on the GLib loop everything runs on.
ConnectivityService& connectivityService() {
  auto& slot = serviceSlot();
  // Also true after a null was set: the next probe then builds the default service again.
  if (!slot) {
    static GLibLoop loop;
    slot = std::make_shared<LinuxConnectivityService>(loop);
  }
  return *slot;
}

bool isUsableKind(LinkKind kind) {
  switch (kind) {
    case LinkKind::Mobile:
    case LinkKind::Wifi:
    case LinkKind::Ethernet:
    case LinkKind::Bluetooth:
      return true;
    // A VPN alone does not count: {Vpn} gives false, {Vpn, Wifi} gives true through Wi-Fi.
    case LinkKind::Vpn:
    case LinkKind::Other:
    case LinkKind::None:
      return false;
  }
  return false;
}

}  // namespace

const TextStyle& App::mainFontStyle3() {
  static const TextStyle style{"Lato", 500, 15, brandColor};
  return style;
}

const TextStyle& App::whiteFontStyle3() {
  static const TextStyle style{"Lato", 500, 15, 0xFFFFFFFF};
  return style;
}

void App::internetok(std::function<void(Result<bool>)> done) {
  connectivityService().currentLinks([done = std::move(done)](Result<std::vector<LinkKind>> links) {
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
    // An empty list ends here too; the paths above return after their own call, so `done` runs
    // once per answer.
    done(false);
  });
}

void App::setConnectivityService(std::shared_ptr<ConnectivityService> service) {
  serviceSlot() = std::move(service);
}

}  // namespace tavrin
