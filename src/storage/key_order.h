#pragma once

#include "storage/value.h"

namespace tavrin::storage {

// Key order: integer keys numerically before text keys; text keys by UTF-16 code units. A byte
// that is not part of strict UTF-8 counts as the unit 0xDC00 + byte, so that any byte string
// still has a place in one strict total order.
struct KeyLess {
  bool operator()(const Key& a, const Key& b) const;
};

}  // namespace tavrin::storage
