#pragma once

#include "core/documents_dir.h"
#include "core/loop.h"

namespace tavrin {

// The XDG documents directory (user-dirs.dirs), else $HOME/Documents. The directory need not
// exist yet: the box store creates it. Without a usable $HOME the query fails.
class XdgDocumentsDirectory final : public DocumentsDirectory {
 public:
  explicit XdgDocumentsDirectory(Loop& loop) : loop_(loop) {}

  void query(std::function<void(Result<std::string>)> done) override;

  // The same answer, at once.
  static Result<std::string> resolve();

 private:
  Loop& loop_;
};

}  // namespace tavrin
