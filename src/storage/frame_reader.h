#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/result.h"
#include "storage/box_index.h"

namespace tavrin::storage {

struct ReadOutcome {
  Index index;
  uint64_t obsolete = 0;
  std::optional<uint64_t> repairAt;
};

// Reads a whole box file: the index, the obsolete-frame count and where a damaged tail begins.
// Fails, with a fixed error text, when a sound frame cannot be decoded.
Result<ReadOutcome> readBoxFile(const uint8_t* data, size_t size);

}  // namespace tavrin::storage
