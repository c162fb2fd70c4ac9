#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/file_system.h"
#include "core/result.h"

namespace tavrin::storage {

using tavrin::FileSystem;

// Bytes read from a file; left uninitialised before the read, since whole box files go through.
struct Bytes {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};

// Reads `size` bytes at `offset`, retrying partial reads; yields fewer only at the end of file.
Result<Bytes> readFully(FileSystem& fs, int fd, uint64_t offset, size_t size);

// Writes all bytes at `offset`, retrying partial writes; a write that moves nothing fails.
Status writeFully(FileSystem& fs, int fd, const uint8_t* data, size_t size, uint64_t offset);

}  // namespace tavrin::storage
