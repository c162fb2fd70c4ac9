#include "core/utf8.h"

#include <cstdint>
#include <cstring>

namespace tavrin {

std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
  const std::size_t n = s.size();
  const auto c = static_cast<uint8_t>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (n - i < len) return 0;
  const auto c1 = static_cast<uint8_t>(s[i + 1]);
  if (c1 < lo || c1 > hi) return 0;
  cp = (cp << 6) | (c1 & 0x3F);
  for (std::size_t k = 2; k < len; ++k) {
    const auto ck = static_cast<uint8_t>(s[i + k]);
    if (ck < 0x80 || ck > 0xBF) return 0;
    cp = (cp << 6) | (ck & 0x3F);
  }
  return len;
}

bool isValidUtf8(std::string_view s) {
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    // ASCII is the common case: skip it eight bytes at a time, then byte by byte, without a call.
    if (s.size() - i >= 8) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = decodeUtf8(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace tavrin
