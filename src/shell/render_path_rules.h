#pragma once

#include <string>

#include "core/machine_graphics.h"

namespace tavrin {

// How the window and the web engine draw.
struct RenderPath {
  // A GPU this process can draw with was found.
  bool gpu = false;
  // Set GSK_RENDERER=cairo: no GPU, and the person chose no renderer of their own.
  bool cairoRenderer = false;
  // Turn the engine's accelerated path off: no GPU, and no switch of the engine's own is set.
  bool engineAccelerationOff = false;
  // Why, in a few words, for the debug log.
  std::string reason;
};

// With a GPU, GTK's default renderer and the engine's accelerated path draw scrolling, animation
// and video on it. Without one both would run on software GL, which costs memory and start-up
// time for nothing: cairo and the engine's plain drawing serve a page better there.
RenderPath chooseRenderPath(const MachineGraphics& machine);

}  // namespace tavrin
