#include "storage/key_order.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

namespace tavrin::storage {

namespace {

// The UTF-16 code units of a UTF-8 text, one at a time. A byte that is not part of strict UTF-8
// yields 0xDC00 + byte, a lone low surrogate that valid text never produces, so that any byte
// string still gets a place in one strict total order.
class Utf16Units {
 public:
  Utf16Units(std::string_view s, size_t start) : s_(s), i_(start) {}

  bool next(uint32_t& unit) {
    if (low_) {
      unit = low_;
      low_ = 0;
      return true;
    }
    if (i_ == s_.size()) return false;
    char32_t cp;
    const size_t len = decodeUtf8(s_, i_, cp);
    if (len == 0) {
      unit = 0xDC00 + static_cast<uint8_t>(s_[i_++]);
      return true;
    }
    i_ += len;
    if (cp < 0x10000) {
      unit = cp;
    } else {
      unit = 0xD800 + ((cp - 0x10000) >> 10);
      low_ = 0xDC00 + ((cp - 0x10000) & 0x3FF);
    }
    return true;
  }

 private:
  std::string_view s_;
  size_t i_;
  uint32_t low_ = 0;
};

// The general case: compares code unit by code unit from the first non-ASCII byte on.
bool textLessByUnits(std::string_view a, std::string_view b) {
  // A shared ASCII prefix ends on a character boundary and gives equal units: skip it.
  size_t i = 0;
  const size_t n = std::min(a.size(), b.size());
  while (i < n && a[i] == b[i] && static_cast<uint8_t>(a[i]) < 0x80) ++i;
  if (i == n) return a.size() < b.size();
  // Two ASCII characters: each is one code unit (also after a broken sequence, which ends there).
  if (static_cast<uint8_t>(a[i]) < 0x80 && static_cast<uint8_t>(b[i]) < 0x80) {
    return static_cast<uint8_t>(a[i]) < static_cast<uint8_t>(b[i]);
  }
  Utf16Units ua(a, i), ub(b, i);
  uint32_t x, y;
  while (true) {
    const bool hasA = ua.next(x);
    const bool hasB = ub.next(y);
    if (!hasA || !hasB) return !hasA && hasB;
    if (x != y) return x < y;
  }
}

// The index of the first byte where a and b differ, or n (their shorter length) when none does.
// Eight bytes at a time: key comparison is most of the work of reading a box file.
size_t firstDifference(std::string_view a, std::string_view b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
      } else {
        return i + static_cast<size_t>(std::countl_zero(x ^ y)) / 8;
      }
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

bool textLess(std::string_view a, std::string_view b) {
  // Shared bytes followed by an ASCII byte in both texts decode to the same code units: a
  // sequence running into that byte is broken in both and yields the same units. So when the
  // first difference is between two ASCII bytes, they decide; when one text is a prefix of the
  // other and the longer one goes on with an ASCII byte, the shorter comes first. Anything else
  // (a difference or continuation in a multi-byte sequence) takes the unit-by-unit comparison.
  const size_t n = std::min(a.size(), b.size());
  const size_t i = firstDifference(a, b, n);
  if (i < n) {
    const auto x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[i]);
    if (x < 0x80 && y < 0x80) return x < y;
  } else {
    if (a.size() == b.size()) return false;
    const std::string_view longer = a.size() < b.size() ? b : a;
    if (static_cast<uint8_t>(longer[n]) < 0x80) return a.size() < b.size();
  }
  return textLessByUnits(a, b);
}

}  // namespace

bool KeyLess::operator()(const Key& a, const Key& b) const {
  const auto* ia = std::get_if<int64_t>(&a);
  const auto* ib = std::get_if<int64_t>(&b);
  if (ia && ib) return *ia < *ib;
  if (ia || ib) return ia != nullptr;  // integer keys first
  return textLess(std::get<std::string>(a), std::get<std::string>(b));
}

}  // namespace tavrin::storage
