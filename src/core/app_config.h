#pragma once

#include <string>

namespace tavrin {

// The home site and the fb root. main.cpp builds it from the build-time values; tests build
// their own, pointing at a loopback site.
struct AppConfig {
  std::string homeUrl;
  std::string homeHost;
  std::string fbWebRootUrl;
};

}  // namespace tavrin
