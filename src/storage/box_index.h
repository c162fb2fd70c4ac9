#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "storage/key_order.h"
#include "storage/value.h"

namespace tavrin::storage {

struct IndexEntry {
  Value value;
  uint32_t length = 0;             // the frame's length in bytes
  std::optional<uint64_t> offset;  // absent until the frame has been written
};

// A box's live entries in key order, each with where its frame lies in the file.
using Index = std::map<Key, IndexEntry, KeyLess>;

// One frame of a write request: a value, or a deletion when `value` is absent.
struct Frame {
  Key key;
  std::optional<Value> value;
};

// Applies one frame to the index (a value replaces, a deletion removes); counts what became
// obsolete.
void applyFrame(Index& index, const Frame& frame, uint32_t length, std::optional<uint64_t> offset,
                uint64_t& obsolete);
// The same, taking the key and value over (as the reader does, frame after frame).
void applyFrame(Index& index, Key&& key, std::optional<Value>&& value, uint32_t length,
                std::optional<uint64_t> offset, uint64_t& obsolete);

}  // namespace tavrin::storage
