#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/connectivity.h"
#include "platform/result.h"

namespace tavrin {

// The one brand colour (ARGB).
inline constexpr uint32_t brandColor = 0xFF2B3244;

// A text style as the views apply it (family, weight, size in logical pixels, ARGB colour).
struct TextStyle {
  std::string family;
  int weight = 400;
  double size = 14;
  uint32_t argb = 0xFF000000;

  TextStyle withWeight(int w) const {
    TextStyle s = *this;
    s.weight = w;
    return s;
  }
};

// Holder of what several screens share. Never instantiated.
class App {
 public:
  App() = delete;

  // Lato 500, 15 px, in brandColor / in white. Made on first read, shared unchanged afterwards.
  static const TextStyle& mainFontStyle3();
  static const TextStyle& whiteFontStyle3();

  // The connectivity probe: true when a usable link (mobile, Wi-Fi, Ethernet, Bluetooth) is up.
  // A socket failure of the query reads as false; any other failure reaches `done` as an error.
  static void internetok(std::function<void(Result<bool>)> done);

  // The service the probe asks; made on first use unless one was set before (tests set a fake).
  static void setConnectivityService(std::shared_ptr<ConnectivityService> service);
};

}  // namespace tavrin
