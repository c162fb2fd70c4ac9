#pragma once

#include <cstdint>
#include <string>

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

// The text styles every screen shares. Never instantiated.
class App {
 public:
  App() = delete;

  // Lato 500, 15 px, in brandColor / in white. Made on first read, shared unchanged afterwards.
  static const TextStyle& mainFontStyle3();
  static const TextStyle& whiteFontStyle3();
};

}  // namespace tavrin
