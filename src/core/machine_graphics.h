#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrin {

// What the drawing-path decision reads of the machine. Reading it must stay cheap: it runs
// before the toolkit starts, on the way to the first frame, and must not start GL.
class MachineGraphics {
 public:
  virtual ~MachineGraphics() = default;
  // The value of an environment variable; nothing when it is not set.
  virtual std::optional<std::string> environment(const std::string& name) const = 0;
  // The GPU render nodes the machine offers (such as /dev/dri/renderD128).
  virtual std::vector<std::string> renderNodes() const = 0;
  // Whether this process may open `node` to draw with it.
  virtual bool canOpen(const std::string& node) const = 0;
};

}  // namespace tavrin
