#include "core/look.h"

namespace tavrin {

const TextStyle& App::mainFontStyle3() {
  static const TextStyle style{"Lato", 500, 15, brandColor};
  return style;
}

const TextStyle& App::whiteFontStyle3() {
  static const TextStyle style{"Lato", 500, 15, 0xFFFFFFFF};
  return style;
}

}  // namespace tavrin
