// Feeds arbitrary bytes to safeDownloadName as a site's suggested name: whatever comes in, the
// name must be one plain, visible, stable file name (tests/pages/download_name_properties.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "download_name_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string broken = tavrin::testing::brokenNamePromise(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!broken.empty()) {
    std::fprintf(stderr, "download_name_fuzz: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
