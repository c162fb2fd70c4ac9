#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::storage {

// zlib's CRC-32, the checksum that ends every frame of a box file.
uint32_t crc32(const uint8_t* data, size_t size);

}  // namespace tavrin::storage
