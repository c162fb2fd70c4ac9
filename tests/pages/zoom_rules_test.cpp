#include "pages/zoom_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrin {
namespace {

struct StepCase {
  double from, in, out;
};

TEST(ZoomRules, StepsThroughTheLevelsAndStopsAtTheEnds) {
  const StepCase cases[] = {
      {1.0, 1.1, 0.9},    {1.1, 1.25, 1.0}, {0.3, 0.5, 0.3},
      {5.0, 5.0, 4.0},    {1.05, 1.1, 1.0},  // between two steps
      {1.099, 1.25, 1.0},                    // a kept level that lost a digit is that step
      {9.0, 5.0, 4.0},    {0.01, 0.5, 0.3},  // out of range comes back in first
  };
  for (const StepCase& c : cases) {
    EXPECT_DOUBLE_EQ(zoomIn(c.from), c.in) << c.from;
    EXPECT_DOUBLE_EQ(zoomOut(c.from), c.out) << c.from;
  }
}

TEST(ZoomRules, KeptLevelsAreBroughtBackIntoRange) {
  EXPECT_EQ(sanitizeZoom(std::numeric_limits<double>::quiet_NaN()), 1.0);
  EXPECT_EQ(sanitizeZoom(std::numeric_limits<double>::infinity()), 1.0);
  EXPECT_EQ(sanitizeZoom(-2), 0.3);
  EXPECT_EQ(sanitizeZoom(1.25), 1.25);
  EXPECT_EQ(zoomLabel(1.1), "110 %");
  EXPECT_EQ(zoomLabel(0.67), "67 %");
}

}  // namespace
}  // namespace tavrin
