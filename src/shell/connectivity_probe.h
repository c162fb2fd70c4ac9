#pragma once

#include <functional>

#include "core/connectivity.h"
#include "core/look.h"
#include "core/result.h"

namespace tavrin {

// The connectivity probe the application builds once and hands to the screens that ask.
class ConnectivityProbe {
 public:
  explicit ConnectivityProbe(ConnectivityService& service) : service_(service) {}

  // True when a usable link (mobile, Wi-Fi, Ethernet, Bluetooth) is up. A socket failure of the
  // query reads as false; any other failure reaches `done` as an error.
  void internetok(std::function<void(Result<bool>)> done);

 private:
  ConnectivityService& service_;
};

}  // namespace tavrin
