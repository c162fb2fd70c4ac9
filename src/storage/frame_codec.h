#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/result.h"
#include "storage/value.h"

namespace tavrin::storage {

// Key order: integer keys numerically before text keys; text keys by UTF-16 code units.
struct KeyLess {
  bool operator()(const Key& a, const Key& b) const;
};

struct IndexEntry {
  Value value;
  uint32_t length = 0;             // the frame's length in bytes
  std::optional<uint64_t> offset;  // absent until the frame has been written
};

using Index = std::map<Key, IndexEntry, KeyLess>;

// One frame of a write request: a value, or a deletion when `value` is absent.
struct Frame {
  Key key;
  std::optional<Value> value;
};

uint32_t crc32(const uint8_t* data, size_t size);  // zlib's CRC-32

// Applies one frame to the index (a value replaces, a deletion removes); counts what became
// obsolete.
void applyFrame(Index& index, const Frame& frame, uint32_t length, std::optional<uint64_t> offset,
                uint64_t& obsolete);

struct ReadOutcome {
  Index index;
  uint64_t obsolete = 0;
  std::optional<uint64_t> repairAt;
};

// Reads a whole box file: the index, the obsolete-frame count and where a damaged tail begins.
// Fails, with a fixed error text, when a sound frame cannot be decoded.
Result<ReadOutcome> readBoxFile(const uint8_t* data, size_t size);

// Encodes the frames of one write request into one buffer; lengths[i] is frame i's length.
// Fails, encoding nothing, for a value of no type id or a key/value the format cannot hold.
Result<std::vector<uint8_t>> encodeFrames(const std::vector<Frame>& frames,
                                          std::vector<uint32_t>& lengths);

}  // namespace tavrin::storage
