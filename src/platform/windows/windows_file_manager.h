#pragma once

#include <functional>
#include <string>

#include "core/file_manager.h"
#include "core/loop.h"

namespace tavrin {

// Explorer with the file selected (SHOpenFolderAndSelectItems). The shell is asked at once, on
// the calling thread; the answer comes on a later turn of the loop.
class WindowsFileManager final : public FileManager {
 public:
  explicit WindowsFileManager(Loop& loop) : loop_(loop) {}

  // Reports false for a path the shell cannot parse (one that does not exist, say) or when the
  // shell could not open the folder.
  void showItem(const std::string& path, std::function<void(bool shown)> done) override;

 private:
  Loop& loop_;
};

}  // namespace tavrin
