#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/file_system.h"
#include "core/loop.h"
#include "core/result.h"
#include "storage/box.h"

namespace tavrin::storage {

using tavrin::FileSystem;

// Named boxes stored as files in one directory.
// (Declarations below are the part other modules rely on; the storage layer adds the rest.)
class BoxStore {
 public:
  // `fs` defaults to the real file system; tests pass one that injects faults.
  explicit BoxStore(Loop& loop, std::shared_ptr<FileSystem> fs = nullptr);
  ~BoxStore();

  // Points the store at its directory. No file access; must precede every open.
  void init(std::string directory);

  // Opens (or yields the already open) box of that name, compared in lower case. Completes on
  // the loop.
  void openBox(const std::string& name, std::function<void(Result<std::shared_ptr<Box>>)> done);

  // Stops serving the box at once (a later open opens its files again); after the box's earlier
  // file work its files are closed and its lock file is deleted.
  void close(std::shared_ptr<Box> box, std::function<void(Status)> done = {});

  // The files openBox uses for the box of that name (in lower case, as openBox takes it): the box
  // file "<directory>/<name>.kvbx" and its lock file "<directory>/<name>.lock". No file access;
  // after init.
  std::string boxPath(const std::string& name) const;
  std::string lockPath(const std::string& name) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tavrin::storage
