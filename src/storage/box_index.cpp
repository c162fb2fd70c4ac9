#include "storage/box_index.h"

#include <iterator>
#include <utility>

namespace tavrin::storage {

// A single search of the index. Files are mostly written in key order, so the key is first
// checked against the last entry: one comparison instead of a walk from the root.
void applyFrame(Index& index, Key&& key, std::optional<Value>&& value, uint32_t length,
                std::optional<uint64_t> offset, uint64_t& obsolete) {
  const KeyLess less;
  auto pos = index.end();  // the key's entry if present, else where it goes
  if (!index.empty()) {
    const auto last = std::prev(pos);
    if (!less(last->first, key)) pos = less(key, last->first) ? index.lower_bound(key) : last;
  }
  const bool present = pos != index.end() && !less(key, pos->first);
  if (present) ++obsolete;
  if (!value) {
    if (present) index.erase(pos);
  } else if (present) {
    pos->second = IndexEntry{std::move(*value), length, offset};
  } else {
    index.emplace_hint(pos, std::move(key), IndexEntry{std::move(*value), length, offset});
  }
}

void applyFrame(Index& index, const Frame& frame, uint32_t length, std::optional<uint64_t> offset,
                uint64_t& obsolete) {
  applyFrame(index, Key(frame.key), std::optional<Value>(frame.value), length, offset, obsolete);
}

}  // namespace tavrin::storage
