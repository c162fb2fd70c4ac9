#pragma once

#include <array>
#include <string>

namespace tavrin {

// The page zoom levels Ctrl+plus and Ctrl+minus step through, as in browsers (1.0 is 100 %).
inline constexpr std::array<double, 15> kZoomLevels{0.3, 0.5,  0.67, 0.8, 0.9, 1.0, 1.1, 1.25,
                                                    1.5, 1.75, 2.0,  2.5, 3.0, 4.0, 5.0};

// The next level above or below `level`; a level between two steps goes to the nearer one in
// that direction. Stays at the ends.
double zoomIn(double level);
double zoomOut(double level);
// A kept level brought back into range; not a finite number reads as 100 %.
double sanitizeZoom(double level);
// "110 %", as shown while the zoom changes.
std::string zoomLabel(double level);

}  // namespace tavrin
