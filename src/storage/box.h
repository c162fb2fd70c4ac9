#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/result.h"
#include "storage/value.h"

namespace tavrin::storage {

// An open box: an in-memory index of live keys backed by an append-only box file.
// (Declarations below are the part other modules rely on; the storage layer adds the rest.)
class Box {
 public:
  // The lower-cased name.
  const std::string& name() const;

  // The key's value from memory, or nullopt when the key is absent or holds null.
  std::optional<Value> get(const Key& key) const;

  // Writes `value` under `key`. The index changes before this returns; the append is queued on
  // the loop behind the box's earlier file work. `done`, when given, runs on the loop once the
  // append (and a compaction it triggered) has finished, with the error if it failed.
  void put(Key key, Value value, std::function<void(Status)> done = {});
};

}  // namespace tavrin::storage
