#include "storage/crc32.h"

#include <zlib.h>

#include <array>

namespace tavrin::storage {
namespace {

uint32_t loadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// CRC-32 tables for eight bytes at a time ("slicing by 8"): table[k][b] is the CRC of byte b
// followed by k zero bytes.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;
constexpr CrcTables makeCrcTables() {
  CrcTables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][b] = c;
  }
  for (size_t k = 1; k < 8; ++k) {
    for (size_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  }
  return t;
}
constexpr CrcTables kCrcTables = makeCrcTables();

uint32_t crc32Short(const uint8_t* p, size_t size) {
  const auto& t = kCrcTables;
  uint32_t c = ~0u;
  for (; size >= 8; size -= 8, p += 8) {
    // Byte order matters here, so assemble the word instead of copying it.
    const uint32_t lo = c ^ loadU32(p);
    const uint32_t hi = loadU32(p + 4);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; size > 0; --size) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
  return ~c;
}

}  // namespace

uint32_t crc32(const uint8_t* data, size_t size) {
  // Most frames are short, and zlib's setup and byte-wise loop for short input cost more than
  // the rest of decoding such a frame; longer input is faster in zlib.
  if (size < 256) return crc32Short(data, size);
  return static_cast<uint32_t>(::crc32_z(0, data, size));
}

}  // namespace tavrin::storage
