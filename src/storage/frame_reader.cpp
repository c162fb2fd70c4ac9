/*
 * Walks the bytes of a box file from front to back and rebuilds the index frame by frame. Each
 * frame is first checked as raw bytes, length and then checksum, and only then decoded into a key
 * and, unless it is a deletion, a value. A failed raw check ends the walk and reports that offset
 * for repair, keeping the frames before it. A decoding failure behind a matching checksum is
 * thrown from whatever depth it occurs at and turns the whole read into an error. Decoding shares
 * one cursor per frame, so the order of the read calls is the file layout.
 */
#include "storage/frame_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/box_format.h"
#include "storage/crc32.h"

namespace tavrin::storage {

namespace {

const char kNotEnoughBytes[] = "Not enough bytes available.";

// Decoding bails out from deep inside a value; readBoxFile turns this into an Error.
struct DecodeError {
  std::string message;
};

// Puts the lowest byte first whatever the host's byte order, and needs no alignment: the bytes 01
// 02 00 00 give 1 + 2 * 256 = 513.
uint32_t loadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The bytes of one frame between its length and its checksum, read front to back.
class Reader {
 public:
  // Both positions are offsets from data, not lengths, and pos must not exceed end because
  // remaining() subtracts unsigned numbers.
  Reader(const uint8_t* data, size_t pos, size_t end) : data_(data), pos_(pos), end_(end) {}

  size_t remaining() const { return end_ - pos_; }

  uint8_t u8() {
    need(1);
    return data_[pos_++];
  }
  uint32_t u32() {
    need(4);
    const uint32_t v = loadU32(data_ + pos_);
    pos_ += 4;
    return v;
  }
  double f64() {
    need(8);
    uint64_t bits = 0;
    // Runs from the last byte down so that the first byte in the file ends up lowest. The bits are
    // then copied unchanged, which keeps NaN payloads and the sign of zero.
    for (int i = 7; i >= 0; --i) bits = bits << 8 | data_[pos_ + i];
    pos_ += 8;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  // The view points into the file's buffer, so whoever keeps the bytes must copy them, as readUtf8
  // does.
  std::string_view bytes(size_t n) {
    need(n);
    std::string_view s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }

 private:
  void need(size_t n) const {
    // Compares against the bytes left instead of computing pos_ + n, which could wrap for a huge
    // n.
    if (end_ - pos_ < n) throw DecodeError{kNotEnoughBytes};
  }
  const uint8_t* data_;
  size_t pos_;
  size_t end_;
};

// A count read from the file must not drive an allocation beyond what the frame can hold.
size_t reserveFor(uint64_t count, const Reader& r, size_t minElementSize) {
  // Only a hint for reserve(): with 100 bytes left and 8-byte elements, a count of 4000000000
  // reserves 12. The loop that follows still runs to the full count and throws at the first
  // element that does not fit.
  return static_cast<size_t>(std::min<uint64_t>(count, r.remaining() / minElementSize));
}

std::string readUtf8(Reader& r, size_t n, const char* what) {
  const std::string_view s = r.bytes(n);
  if (!isValidUtf8(s)) throw DecodeError{std::string("Cannot read ") + what + ": not valid UTF-8."};
  return std::string(s);
}

int64_t readInteger(Reader& r) {
  const double d = r.f64();
  // Has to come before the cast, since converting NaN or an infinity to an integer is undefined
  // behaviour.
  if (!std::isfinite(d)) throw DecodeError{"Cannot read integer: the stored number is not finite."};
  // Truncation toward zero; numbers beyond the 64-bit range (2^63 is what the largest integer
  // rounds to) saturate instead of overflowing.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

int64_t readDateMs(Reader& r) {
  const double d = r.f64();
  // Written as a negated range test because NaN fails both comparisons and so is rejected too.
  if (!(d >= -kMaxDateMs && d <= kMaxDateMs)) {
    throw DecodeError{"Cannot read date-time: milliseconds out of range."};
  }
  // A fraction is cut toward zero: 1.5 becomes 1 and -1.5 becomes -1.
  return static_cast<int64_t>(d);
}

// An integer key is stored as an unsigned 32-bit number and so is never negative; a text key has a
// one-byte length and ends at 255 bytes. A type byte that matches neither case falls out of the
// switch to the throw.
Key readKey(Reader& r) {
  switch (static_cast<KeyTypeId>(r.u8())) {
    case KeyTypeId::Int:
      return int64_t{r.u32()};
    case KeyTypeId::Text: {
      const uint8_t n = r.u8();
      return readUtf8(r, n, "key");
    }
  }
  throw DecodeError{"Unsupported key type. Frame might be corrupted."};
}

Value readValue(Reader& r, int depth);

// Used for lists and, with twice the count, for maps, which is why n has 64 bits. The depth test
// precedes the elements, so even an empty list is refused at the limit. One byte is the least an
// element can take: a null is its type id alone.
std::vector<Value> readValues(Reader& r, uint64_t n, int depth) {
  if (depth >= kMaxDepth) {
    throw DecodeError{"Cannot read: values nested deeper than " + std::to_string(kMaxDepth) +
                      " levels."};
  }
  std::vector<Value> items;
  items.reserve(reserveFor(n, r, 1));
  for (uint64_t i = 0; i < n; ++i) items.push_back(readValue(r, depth + 1));
  return items;
}

// Reads the type id, then the payload that Writer::value lays down for it. Only lists and maps use
// depth; an id without a case reaches the throw at the end.
Value readValue(Reader& r, int depth) {
  const uint8_t id = r.u8();
  switch (static_cast<TypeId>(id)) {
    case TypeId::Null:
      return Value::null();
    case TypeId::Int:
      return Value::integer(readInteger(r));
    case TypeId::Double:
      return Value::real(r.f64());
    case TypeId::Bool:
      return Value::boolean(r.u8() != 0);
    case TypeId::Text:
      return Value::text(readUtf8(r, r.u32(), "text"));
    case TypeId::Bytes: {
      const std::string_view b = r.bytes(r.u32());
      return Value::bytes(std::vector<uint8_t>(b.begin(), b.end()));
    }
    case TypeId::IntList: {
      const uint32_t n = r.u32();
      std::vector<int64_t> v;
      v.reserve(reserveFor(n, r, 8));
      for (uint32_t i = 0; i < n; ++i) v.push_back(readInteger(r));
      return Value::intList(std::move(v));
    }
    case TypeId::DoubleList: {
      const uint32_t n = r.u32();
      std::vector<double> v;
      v.reserve(reserveFor(n, r, 8));
      for (uint32_t i = 0; i < n; ++i) v.push_back(r.f64());
      return Value::realList(std::move(v));
    }
    case TypeId::BoolList: {
      // Each element is one byte, so the count is also the byte length and is checked against the
      // frame before the vector is allocated.
      const std::string_view b = r.bytes(r.u32());
      std::vector<bool> v(b.size());
      for (size_t i = 0; i < b.size(); ++i) v[i] = b[i] != 0;
      return Value::boolList(std::move(v));
    }
    case TypeId::TextList: {
      const uint32_t n = r.u32();
      std::vector<std::string> v;
      v.reserve(reserveFor(n, r, 4));
      for (uint32_t i = 0; i < n; ++i) v.push_back(readUtf8(r, r.u32(), "text"));
      return Value::textList(std::move(v));
    }
    case TypeId::List:
      return Value::list(readValues(r, r.u32(), depth));
    case TypeId::Map: {
      const uint32_t n = r.u32();
      // Keys and elements alternate; read them as one run of 2n values.
      std::vector<Value> flat = readValues(r, 2 * uint64_t{n}, depth);
      Value::MapEntries entries;
      // The raw count needs no cap here: readValues has already delivered 2n values, so the frame
      // really held them.
      entries.reserve(n);
      for (size_t i = 0; i < flat.size(); i += 2) {
        entries.emplace_back(std::move(flat[i]), std::move(flat[i + 1]));
      }
      return Value::map(std::move(entries));
    }
    case TypeId::RefList: {
      const uint32_t n = r.u32();
      const std::string_view name = r.bytes(r.u8());
      // One byte per character: the bytes are the characters U+0000 to U+00FF.
      std::string box;
      for (char c : name) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x80) {
          box += c;
        } else {
          // Two-byte UTF-8: 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
          box += static_cast<char>(0xC0 | b >> 6);
          box += static_cast<char>(0x80 | (b & 0x3F));
        }
      }
      std::vector<Key> keys;
      // The smallest key is an empty text key, a type byte and a length byte.
      keys.reserve(reserveFor(n, r, 2));
      for (uint32_t i = 0; i < n; ++i) keys.push_back(readKey(r));
      return Value::refList(std::move(box), std::move(keys));
    }
    case TypeId::LocalDateTime:
      return Value::localDateTime(readDateMs(r));
    case TypeId::BigInt: {
      const std::string_view text = r.bytes(r.u8());
      auto decimal = canonicalDecimal(text);
      if (!decimal) throw DecodeError{"Cannot read big integer: not a decimal number."};
      return Value::bigInteger(std::move(*decimal));
    }
    case TypeId::DateTime: {
      // Read into a local first because the order in which function arguments are evaluated is
      // unspecified, and the milliseconds precede the flag.
      const int64_t ms = readDateMs(r);
      return Value::dateTime(ms, r.u8() != 0);
    }
  }
  throw DecodeError{"Cannot read, unknown typeId: " + std::to_string(id) +
                    ". Did you forget to register an adapter?"};
}

}  // namespace

Result<ReadOutcome> readBoxFile(const uint8_t* data, size_t size) {
  ReadOutcome out;
  size_t p = 0;
  try {
    while (p != size) {
      // A frame that fails these checks is a torn or damaged tail, not a decoding error.
      if (size - p < kLengthBytes) break;
      const uint32_t length = loadU32(data + p);
      // The length counts the whole frame, its own field and the checksum included, so it is also
      // the step to the next frame. Testing it against the bytes left must come before the
      // checksum is computed over that range.
      if (length < kMinFrameBytes || length > size - p) break;
      const size_t checksumAt = p + length - kChecksumBytes;
      if (crc32(data + p, length - kChecksumBytes) != loadU32(data + checksumAt)) break;

      // The cursor ends where the checksum starts, so an oversized count inside a value cannot
      // consume checksum bytes or the next frame.
      Reader r(data, p + kLengthBytes, checksumAt);
      Key key = readKey(r);
      std::optional<Value> value;
      // A deletion ends with its key; bytes after a value and before the checksum are left unread.
      if (r.remaining() != 0) value = readValue(r, 0);
      applyFrame(out.index, std::move(key), std::move(value), length, p, out.obsolete);
      p += length;
    }
  } catch (DecodeError& e) {
    return Error::corrupt(std::move(e.message));
  }
  // The loop stops short of size only through a break, with p at the start of the bad frame: good
  // frames of 20 and 30 bytes before a damaged one give 50. An empty file leaves repairAt unset.
  if (p != size) out.repairAt = p;
  return out;
}

}  // namespace tavrin::storage
