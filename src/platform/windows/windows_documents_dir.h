#pragma once

#include "core/documents_dir.h"
#include "core/loop.h"

namespace tavrin {

// The user's Documents known folder (wherever the user or a policy moved it). The directory need
// not exist yet: the box store creates it.
class WindowsDocumentsDirectory final : public DocumentsDirectory {
 public:
  explicit WindowsDocumentsDirectory(Loop& loop) : loop_(loop) {}

  void query(std::function<void(Result<std::string>)> done) override;

  // The same answer, at once.
  static Result<std::string> resolve();

 private:
  Loop& loop_;
};

}  // namespace tavrin
