#include "shell/render_path_rules.h"

namespace tavrin {
namespace {

// Set to anything but empty.
bool isSet(const MachineGraphics& machine, const char* name) {
  const auto value = machine.environment(name);
  return value && !value->empty();
}

// Whether the person set any of glibc's malloc settings, which then stay as they are.
bool ownMallocSettings(const MachineGraphics& machine) {
  if (isSet(machine, "MALLOC_TRIM_THRESHOLD_") || isSet(machine, "MALLOC_MMAP_THRESHOLD_") ||
      isSet(machine, "MALLOC_TOP_PAD_") || isSet(machine, "MALLOC_MMAP_MAX_")) {
    return true;
  }
  const auto tunables = machine.environment("GLIBC_TUNABLES");
  return tunables && tunables->find("glibc.malloc.") != std::string::npos;
}

}  // namespace

RenderPath chooseRenderPath(const MachineGraphics& machine) {
  RenderPath path;
  // Mesa's switch for software GL: a render node may be there, but nothing draws on it.
  const auto software = machine.environment("LIBGL_ALWAYS_SOFTWARE");
  if (software && !software->empty() && *software != "0") {
    path.reason = "LIBGL_ALWAYS_SOFTWARE is set";
  } else {
    path.reason = "no render node this process can open";
    for (const auto& node : machine.renderNodes()) {
      if (machine.canOpen(node)) {
        path.gpu = true;
        path.reason = "render node " + node;
        break;
      }
    }
  }
  path.cairoRenderer = !path.gpu && !isSet(machine, "GSK_RENDERER");
  // Either of the engine's own switches means the person decided; the engine reads them itself.
  path.engineAccelerationOff = !path.gpu && !isSet(machine, "WEBKIT_DISABLE_COMPOSITING_MODE") &&
                               !isSet(machine, "WEBKIT_FORCE_COMPOSITING_MODE");
  path.keepFrameBuffers = !path.gpu && !ownMallocSettings(machine);
  // The engine's accelerated path, if the person forces it on, needs GL in this process.
  path.toolkitGlOff =
      path.cairoRenderer && path.engineAccelerationOff && !isSet(machine, "GDK_DEBUG");
  return path;
}

}  // namespace tavrin
