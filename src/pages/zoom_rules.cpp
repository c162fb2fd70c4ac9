#include "pages/zoom_rules.h"

#include <cmath>

namespace tavrin {
namespace {

// Levels closer than this are the same step (a kept level may have lost a digit).
constexpr double kSame = 0.005;

}  // namespace

double zoomIn(double level) {
  level = sanitizeZoom(level);
  for (double step : kZoomLevels) {
    if (step > level + kSame) return step;
  }
  return kZoomLevels.back();
}

double zoomOut(double level) {
  level = sanitizeZoom(level);
  for (auto it = kZoomLevels.rbegin(); it != kZoomLevels.rend(); ++it) {
    if (*it < level - kSame) return *it;
  }
  return kZoomLevels.front();
}

double sanitizeZoom(double level) {
  if (!std::isfinite(level)) return 1.0;
  if (level < kZoomLevels.front()) return kZoomLevels.front();
  if (level > kZoomLevels.back()) return kZoomLevels.back();
  return level;
}

std::string zoomLabel(double level) {
  return std::to_string(static_cast<int>(std::lround(sanitizeZoom(level) * 100))) + " %";
}

}  // namespace tavrin
