#include "platform/linux/linux_machine_graphics.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace tavrin {

LinuxMachineGraphics::LinuxMachineGraphics(std::string driDirectory)
    : driDirectory_(std::move(driDirectory)) {}

std::optional<std::string> LinuxMachineGraphics::environment(const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> LinuxMachineGraphics::renderNodes() const {
  std::vector<std::string> nodes;
  DIR* dir = opendir(driDirectory_.c_str());
  if (dir == nullptr) return nodes;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind("renderD", 0) == 0) nodes.push_back(driDirectory_ + "/" + name);
  }
  closedir(dir);
  // The lowest first: the machine's first GPU, as the toolkit picks it.
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

// Opening a render node only checks the permission; it starts no GL and costs microseconds.
bool LinuxMachineGraphics::canOpen(const std::string& node) const {
  const int fd = open(node.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace tavrin
