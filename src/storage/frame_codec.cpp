#include "storage/frame_codec.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

namespace tavrin::storage {

namespace {

// Lists and maps nest by recursion, so a crafted file could exhaust the stack; no settings value
// comes anywhere near this depth. The writer holds to the same bound so that it never writes a
// file it could not read back.
constexpr int kMaxDepth = 1000;
// Date-times a file can hold, in milliseconds either side of the epoch.
constexpr double kMaxDateMs = 8.64e15;

const char kNotEnoughBytes[] = "Not enough bytes available.";

// Decoding and encoding bail out from deep inside a value; the public functions turn this into
// an Error.
struct CodecError {
  std::string message;
};

uint32_t loadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

class Reader {
 public:
  Reader(const uint8_t* data, size_t pos, size_t end) : data_(data), pos_(pos), end_(end) {}

  size_t pos() const { return pos_; }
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
    for (int i = 7; i >= 0; --i) bits = bits << 8 | data_[pos_ + i];
    pos_ += 8;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  std::string_view bytes(size_t n) {
    need(n);
    std::string_view s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }

 private:
  void need(size_t n) const {
    if (end_ - pos_ < n) throw CodecError{kNotEnoughBytes};
  }
  const uint8_t* data_;
  size_t pos_;
  size_t end_;
};

// A count read from the file must not drive an allocation beyond what the frame can hold.
size_t reserveFor(uint64_t count, const Reader& r, size_t minElementSize) {
  return static_cast<size_t>(std::min<uint64_t>(count, r.remaining() / minElementSize));
}

std::string readUtf8(Reader& r, size_t n, const char* what) {
  const std::string_view s = r.bytes(n);
  if (!isValidUtf8(s)) throw CodecError{std::string("Cannot read ") + what + ": not valid UTF-8."};
  return std::string(s);
}

int64_t readInteger(Reader& r) {
  const double d = r.f64();
  if (!std::isfinite(d)) throw CodecError{"Cannot read integer: the stored number is not finite."};
  // Truncation toward zero; numbers beyond the 64-bit range (2^63 is what the largest integer
  // rounds to) saturate instead of overflowing.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

int64_t readDateMs(Reader& r) {
  const double d = r.f64();
  if (!(d >= -kMaxDateMs && d <= kMaxDateMs)) {
    throw CodecError{"Cannot read date-time: milliseconds out of range."};
  }
  return static_cast<int64_t>(d);
}

// Canonical decimal text ("-" only when negative, no leading zeros), or nothing when `s` is not
// an optionally signed run of digits.
std::optional<std::string> canonicalDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const size_t first = std::min(s.find_first_not_of('0'), s.size() - 1);
  s.remove_prefix(first);
  std::string out(negative && s != "0" ? "-" : "");
  out += s;
  return out;
}

Key readKey(Reader& r) {
  switch (r.u8()) {
    case 0:
      return int64_t{r.u32()};
    case 1: {
      const uint8_t n = r.u8();
      return readUtf8(r, n, "key");
    }
    default:
      throw CodecError{"Unsupported key type. Frame might be corrupted."};
  }
}

Value readValue(Reader& r, int depth);

std::vector<Value> readValues(Reader& r, uint64_t n, int depth) {
  if (depth >= kMaxDepth) {
    throw CodecError{"Cannot read: values nested deeper than " + std::to_string(kMaxDepth) +
                     " levels."};
  }
  std::vector<Value> items;
  items.reserve(reserveFor(n, r, 1));
  for (uint64_t i = 0; i < n; ++i) items.push_back(readValue(r, depth + 1));
  return items;
}

Value readValue(Reader& r, int depth) {
  const uint8_t id = r.u8();
  switch (id) {
    case 0:
      return Value::null();
    case 1:
      return Value::integer(readInteger(r));
    case 2:
      return Value::real(r.f64());
    case 3:
      return Value::boolean(r.u8() != 0);
    case 4:
      return Value::text(readUtf8(r, r.u32(), "text"));
    case 5: {
      const std::string_view b = r.bytes(r.u32());
      return Value::bytes(std::vector<uint8_t>(b.begin(), b.end()));
    }
    case 6: {
      const uint32_t n = r.u32();
      std::vector<int64_t> v;
      v.reserve(reserveFor(n, r, 8));
      for (uint32_t i = 0; i < n; ++i) v.push_back(readInteger(r));
      return Value::intList(std::move(v));
    }
    case 7: {
      const uint32_t n = r.u32();
      std::vector<double> v;
      v.reserve(reserveFor(n, r, 8));
      for (uint32_t i = 0; i < n; ++i) v.push_back(r.f64());
      return Value::realList(std::move(v));
    }
    case 8: {
      const std::string_view b = r.bytes(r.u32());
      std::vector<bool> v(b.size());
      for (size_t i = 0; i < b.size(); ++i) v[i] = b[i] != 0;
      return Value::boolList(std::move(v));
    }
    case 9: {
      const uint32_t n = r.u32();
      std::vector<std::string> v;
      v.reserve(reserveFor(n, r, 4));
      for (uint32_t i = 0; i < n; ++i) v.push_back(readUtf8(r, r.u32(), "text"));
      return Value::textList(std::move(v));
    }
    case 10:
      return Value::list(readValues(r, r.u32(), depth));
    case 11: {
      const uint32_t n = r.u32();
      // Keys and elements alternate; read them as one run of 2n values.
      std::vector<Value> flat = readValues(r, 2 * uint64_t{n}, depth);
      Value::MapEntries entries;
      entries.reserve(n);
      for (size_t i = 0; i < flat.size(); i += 2) {
        entries.emplace_back(std::move(flat[i]), std::move(flat[i + 1]));
      }
      return Value::map(std::move(entries));
    }
    case 12: {
      const uint32_t n = r.u32();
      const std::string_view name = r.bytes(r.u8());
      // One byte per character: the bytes are the characters U+0000 to U+00FF.
      std::string box;
      for (char c : name) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x80) {
          box += c;
        } else {
          box += static_cast<char>(0xC0 | b >> 6);
          box += static_cast<char>(0x80 | (b & 0x3F));
        }
      }
      std::vector<Key> keys;
      keys.reserve(reserveFor(n, r, 2));
      for (uint32_t i = 0; i < n; ++i) keys.push_back(readKey(r));
      return Value::refList(std::move(box), std::move(keys));
    }
    case 16:
      return Value::localDateTime(readDateMs(r));
    case 17: {
      const std::string_view text = r.bytes(r.u8());
      auto decimal = canonicalDecimal(text);
      if (!decimal) throw CodecError{"Cannot read big integer: not a decimal number."};
      return Value::bigInteger(std::move(*decimal));
    }
    case 18: {
      const int64_t ms = readDateMs(r);
      return Value::dateTime(ms, r.u8() != 0);
    }
    default:
      throw CodecError{"Cannot read, unknown typeId: " + std::to_string(id) +
                       ". Did you forget to register an adapter?"};
  }
}

class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}

  void u8(uint8_t v) { out_.push_back(v); }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void f64(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
  void raw(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }

  void count(size_t n, const char* what) {
    if (n > UINT32_MAX) {
      throw CodecError{std::string("Cannot write ") + what + ": more than 4294967295 elements."};
    }
    u32(static_cast<uint32_t>(n));
  }

  void text(const std::string& s) {
    if (!isValidUtf8(s)) throw CodecError{"Cannot write text: not valid UTF-8."};
    count(s.size(), "text");
    raw(s);
  }

  void key(const Key& k) {
    if (const auto* i = std::get_if<int64_t>(&k)) {
      if (*i < 0 || *i > int64_t{UINT32_MAX}) {
        throw CodecError{"Cannot write key " + std::to_string(*i) +
                         ": integer keys must be from 0 to 4294967295."};
      }
      u8(0);
      u32(static_cast<uint32_t>(*i));
      return;
    }
    const auto& s = std::get<std::string>(k);
    if (s.size() > 255) {
      throw CodecError{"Cannot write key: a text key must be at most 255 bytes in UTF-8, not " +
                       std::to_string(s.size()) + "."};
    }
    if (!isValidUtf8(s)) throw CodecError{"Cannot write key: not valid UTF-8."};
    u8(1);
    u8(static_cast<uint8_t>(s.size()));
    raw(s);
  }

  void dateMs(int64_t ms) {
    const auto d = static_cast<double>(ms);
    // A file holding a date-time beyond the range would no longer open.
    if (!(d >= -kMaxDateMs && d <= kMaxDateMs)) {
      throw CodecError{
          "Cannot write date-time: milliseconds outside -8640000000000000 to "
          "8640000000000000."};
    }
    f64(d);
  }

  void value(const Value& v, int depth) {
    u8(static_cast<uint8_t>(v.type()));
    switch (v.type()) {
      case Value::Type::Null:
        break;
      case Value::Type::Int:
        f64(static_cast<double>(*v.asInteger()));
        break;
      case Value::Type::Double:
        f64(*v.asReal());
        break;
      case Value::Type::Bool:
        u8(*v.asBoolean() ? 1 : 0);
        break;
      case Value::Type::Text:
        text(*v.asText());
        break;
      case Value::Type::Bytes: {
        const auto& b = *v.asBytes();
        count(b.size(), "byte list");
        out_.insert(out_.end(), b.begin(), b.end());
        break;
      }
      case Value::Type::IntList:
        count(v.asIntList()->size(), "integer list");
        for (int64_t i : *v.asIntList()) f64(static_cast<double>(i));
        break;
      case Value::Type::DoubleList:
        count(v.asRealList()->size(), "floating-point list");
        for (double d : *v.asRealList()) f64(d);
        break;
      case Value::Type::BoolList:
        count(v.asBoolList()->size(), "boolean list");
        for (bool b : *v.asBoolList()) u8(b ? 1 : 0);
        break;
      case Value::Type::TextList:
        count(v.asTextList()->size(), "text list");
        for (const auto& s : *v.asTextList()) text(s);
        break;
      case Value::Type::List:
        nested(depth);
        count(v.asList()->size(), "list");
        for (const auto& e : *v.asList()) value(e, depth + 1);
        break;
      case Value::Type::Map:
        nested(depth);
        count(v.asMap()->size(), "map");
        for (const auto& [k, e] : *v.asMap()) {
          value(k, depth + 1);
          value(e, depth + 1);
        }
        break;
      case Value::Type::RefList: {
        const auto& ref = *v.asRefList();
        count(ref.keys.size(), "reference list");
        boxName(ref.box);
        for (const auto& k : ref.keys) key(k);
        break;
      }
      case Value::Type::LocalDateTime:
        dateMs(v.asLocalDateTime()->ms);
        break;
      case Value::Type::BigInt: {
        auto decimal = canonicalDecimal(v.asBigInt()->decimal);
        if (!decimal) throw CodecError{"Cannot write big integer: not a decimal number."};
        if (decimal->size() > 255) {
          throw CodecError{"Cannot write big integer: more than 255 digits."};
        }
        u8(static_cast<uint8_t>(decimal->size()));
        raw(*decimal);
        break;
      }
      case Value::Type::DateTime:
        dateMs(v.asDateTime()->ms);
        u8(v.asDateTime()->utc ? 1 : 0);
        break;
    }
  }

 private:
  void nested(int depth) {
    if (depth >= kMaxDepth) {
      throw CodecError{"Cannot write: values nested deeper than " + std::to_string(kMaxDepth) +
                       " levels."};
    }
  }

  // One byte per character, so only U+0000 to U+00FF and at most 255 of them.
  void boxName(const std::string& name) {
    std::string bytes;
    char32_t cp;
    for (size_t i = 0; i < name.size();) {
      const size_t len = decodeUtf8(name, i, cp);
      if (len == 0) throw CodecError{"Cannot write reference list: box name not valid UTF-8."};
      if (cp > 0xFF) {
        throw CodecError{"Cannot write reference list: box name has a character above U+00FF."};
      }
      bytes += static_cast<char>(cp);
      i += len;
    }
    if (bytes.size() > 255) {
      throw CodecError{"Cannot write reference list: box name longer than 255 characters."};
    }
    u8(static_cast<uint8_t>(bytes.size()));
    raw(bytes);
  }

  std::vector<uint8_t>& out_;
};

// Applies one frame with a single search of the index. Files are mostly written in key order, so
// the key is first checked against the last entry: one comparison instead of a walk from the root.
void apply(Index& index, Key&& key, std::optional<Value>&& value, uint32_t length,
           std::optional<uint64_t> offset, uint64_t& obsolete) {
  const KeyLess less;
  auto pos = index.end();  // the key's entry if present, else where it goes
  if (!index.empty()) {
    const auto last = std::prev(pos);
    if (!less(last->first, key)) pos = less(key, last->first) ? index.lower_bound(key) : last;
  }
  const bool present = pos != index.end() && !less(key, pos->first);
  if (present) ++obsolete;
  if (!value) {
    if (present) index.erase(pos);
  } else if (present) {
    pos->second = IndexEntry{std::move(*value), length, offset};
  } else {
    index.emplace_hint(pos, std::move(key), IndexEntry{std::move(*value), length, offset});
  }
}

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

namespace {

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

void applyFrame(Index& index, const Frame& frame, uint32_t length, std::optional<uint64_t> offset,
                uint64_t& obsolete) {
  apply(index, Key(frame.key), std::optional<Value>(frame.value), length, offset, obsolete);
}

Result<ReadOutcome> readBoxFile(const uint8_t* data, size_t size) {
  ReadOutcome out;
  size_t p = 0;
  try {
    while (p != size) {
      // A frame that fails these checks is a torn or damaged tail, not a decoding error.
      if (size - p < 4) break;
      const uint32_t length = loadU32(data + p);
      if (length < 8 || length > size - p) break;
      if (crc32(data + p, length - 4) != loadU32(data + p + length - 4)) break;

      Reader r(data, p + 4, p + length - 4);
      Key key = readKey(r);
      std::optional<Value> value;
      // Bytes after the value and before the checksum are left unread.
      if (r.remaining() != 0) value = readValue(r, 0);
      apply(out.index, std::move(key), std::move(value), length, p, out.obsolete);
      p += length;
    }
  } catch (CodecError& e) {
    return Error::corrupt(std::move(e.message));
  }
  if (p != size) out.repairAt = p;
  return out;
}

Result<std::vector<uint8_t>> encodeFrames(const std::vector<Frame>& frames,
                                          std::vector<uint32_t>& lengths) {
  std::vector<uint8_t> buf;
  std::vector<uint32_t> lens;
  lens.reserve(frames.size());
  lengths.clear();
  try {
    for (const Frame& f : frames) {
      const size_t start = buf.size();
      buf.resize(start + 4);
      Writer w(buf);
      w.key(f.key);
      if (f.value) w.value(*f.value, 0);
      const size_t length = buf.size() - start + 4;
      if (length > UINT32_MAX) {
        throw CodecError{"Cannot write: a frame larger than 4294967295 bytes."};
      }
      for (int i = 0; i < 4; ++i) buf[start + i] = static_cast<uint8_t>(length >> (8 * i));
      w.u32(crc32(buf.data() + start, length - 4));
      lens.push_back(static_cast<uint32_t>(length));
    }
  } catch (CodecError& e) {
    return Error::generic(std::move(e.message));
  }
  lengths = std::move(lens);
  return buf;
}

}  // namespace tavrin::storage
