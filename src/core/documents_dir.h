#pragma once

#include <functional>
#include <string>

#include "core/result.h"

namespace tavrin {

// The current user's documents directory: the XDG documents directory, or $HOME/Documents when
// none is configured. Fails with "Unable to get application documents directory".
class DocumentsDirectory {
 public:
  virtual ~DocumentsDirectory() = default;
  virtual void query(std::function<void(Result<std::string>)> done) = 0;
};

}  // namespace tavrin
