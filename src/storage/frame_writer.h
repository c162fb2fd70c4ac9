#pragma once

#include <cstdint>
#include <vector>

#include "core/result.h"
#include "storage/box_index.h"

namespace tavrin::storage {

// Encodes the frames of one write request into one buffer; lengths[i] is frame i's length.
// Fails, encoding nothing, for a value of no type id or a key/value the format cannot hold.
Result<std::vector<uint8_t>> encodeFrames(const std::vector<Frame>& frames,
                                          std::vector<uint32_t>& lengths);

}  // namespace tavrin::storage
