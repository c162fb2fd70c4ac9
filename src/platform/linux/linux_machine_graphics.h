#pragma once

#include <string>

#include "core/machine_graphics.h"

namespace tavrin {

// The process's environment and the DRM render nodes under /dev/dri (or `driDirectory`).
class LinuxMachineGraphics final : public MachineGraphics {
 public:
  explicit LinuxMachineGraphics(std::string driDirectory = "/dev/dri");

  std::optional<std::string> environment(const std::string& name) const override;
  std::vector<std::string> renderNodes() const override;
  bool canOpen(const std::string& node) const override;

 private:
  std::string driDirectory_;
};

}  // namespace tavrin
