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
  // Tell GDK to leave GL alone (GDK_DEBUG=gl-disable while the toolkit starts): cairo draws, so
  // setting up software GL to choose the window's visual is start-up time for nothing. Only with
  // the cairo renderer and the engine's plain drawing chosen here, and no GDK_DEBUG of the
  // person's own.
  bool toolkitGlOff = false;
  // Raise glibc's malloc trim and mmap thresholds to the values below: no GPU, and the person set
  // none of glibc's malloc settings.
  bool keepFrameBuffers = false;
  // Why, in a few words, for the debug log.
  std::string reason;
};

// Without a GPU every frame of the page is a fresh full-window image (3 MiB at 1024x768). With
// glibc's default thresholds each one is mapped and unmapped anew or trimmed off the heap, so
// every frame pays thousands of page faults; with these the memory is reused from frame to frame.
inline constexpr int kMallocTrimThreshold = 64 << 20;
// glibc's largest allowed mmap threshold on 64-bit systems.
inline constexpr int kMallocMmapThreshold = 32 << 20;

// With a GPU, GTK's default renderer and the engine's accelerated path draw scrolling, animation
// and video on it. Without one both would run on software GL, which costs memory and start-up
// time for nothing: cairo and the engine's plain drawing serve a page better there.
RenderPath chooseRenderPath(const MachineGraphics& machine);

}  // namespace tavrin
