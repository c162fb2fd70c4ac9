#pragma once

#include <functional>
#include <string>

#include "core/file_manager.h"

namespace tavrin {

// The desktop's file manager through the session bus (org.freedesktop.FileManager1 ShowItems).
// Reports false when there is no session bus, or nothing on it answers in 10 seconds.
class DBusFileManager final : public FileManager {
 public:
  void showItem(const std::string& path, std::function<void(bool shown)> done) override;
};

}  // namespace tavrin
