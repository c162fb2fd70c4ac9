#pragma once

#include <functional>
#include <string>

namespace tavrin {

// The desktop's file manager.
class FileManager {
 public:
  virtual ~FileManager() = default;

  // Opens the folder of the file at `path` with the file selected. Completes, on a later turn
  // of the loop, with whether a file manager took the request.
  virtual void showItem(const std::string& path, std::function<void(bool shown)> done) = 0;
};

}  // namespace tavrin
