/*
 * Encodes a batch of frames into one contiguous buffer, in the layout that readBoxFile decodes.
 * For each frame it leaves room for the length, appends the key and an optional value, then fills
 * in the length and appends the checksum over both. Limits are tested while the bytes are
 * produced, and a violation is thrown from whatever depth it occurs at. Since the buffer is local
 * until the end, the caller gets the whole batch or an error, never part of it.
 */
#include "storage/frame_writer.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "storage/box_format.h"
#include "storage/crc32.h"

namespace tavrin::storage {

namespace {

// Encoding bails out from deep inside a value; encodeFrames turns this into an Error.
struct EncodeError {
  std::string message;
};

// Appends a frame's fields to a buffer.
class Writer {
 public:
  // Keeps a reference to the vector itself, not to its storage, so the buffer may reallocate as it
  // grows but must outlive the writer.
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}

  void u8(uint8_t v) { out_.push_back(v); }
  void u32(uint32_t v) {
    // Lowest byte first, the mirror of the reader's loadU32: 513 goes out as 01 02 00 00.
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void f64(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
  void raw(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }

  void count(size_t n, const char* what) {
    // Tested before the cast, which would otherwise wrap and store 4294967296 elements as a count
    // of 0.
    if (n > kMaxCount) {
      throw EncodeError{std::string("Cannot write ") + what + ": more than 4294967295 elements."};
    }
    u32(static_cast<uint32_t>(n));
  }

  void text(const std::string& s) {
    if (!isValidUtf8(s)) throw EncodeError{"Cannot write text: not valid UTF-8."};
    // The count is in bytes, not characters: a text of one U+00E9 is stored with length 2.
    count(s.size(), "text");
    raw(s);
  }

  void key(const Key& k) {
    if (const auto* i = std::get_if<int64_t>(&k)) {
      // Without this test the cast below would turn -1 into 4294967295, a different but valid key.
      if (*i < 0 || *i > kMaxIntKey) {
        throw EncodeError{"Cannot write key " + std::to_string(*i) +
                          ": integer keys must be from 0 to 4294967295."};
      }
      u8(static_cast<uint8_t>(KeyTypeId::Int));
      u32(static_cast<uint32_t>(*i));
      return;
    }
    const auto& s = std::get<std::string>(k);
    // The length goes into a single byte, where 256 would become 0 and the reader would take the
    // text for the start of the value.
    if (s.size() > kMaxTextKeyBytes) {
      throw EncodeError{"Cannot write key: a text key must be at most 255 bytes in UTF-8, not " +
                        std::to_string(s.size()) + "."};
    }
    if (!isValidUtf8(s)) throw EncodeError{"Cannot write key: not valid UTF-8."};
    u8(static_cast<uint8_t>(KeyTypeId::Text));
    u8(static_cast<uint8_t>(s.size()));
    raw(s);
  }

  // Milliseconds travel as a double. The allowed range lies below 2^53, so each whole millisecond
  // in it is stored exactly.
  void dateMs(int64_t ms) {
    const auto d = static_cast<double>(ms);
    // A file holding a date-time beyond the range would no longer open.
    if (!(d >= -kMaxDateMs && d <= kMaxDateMs)) {
      throw EncodeError{
          "Cannot write date-time: milliseconds outside -8640000000000000 to "
          "8640000000000000."};
    }
    f64(d);
  }

  // Writes the type id, then the payload. The order of fields in each case must match the same
  // case in the reader's readValue, as nothing in the file marks where a field begins.
  void value(const Value& v, int depth) {
    u8(static_cast<uint8_t>(v.type()));
    switch (v.type()) {
      case TypeId::Null:
        break;
      case TypeId::Int:
        // Integers are stored as doubles, so beyond 2^53 they round to the nearest one:
        // 9007199254740993 is written as 9007199254740992.
        f64(static_cast<double>(*v.asInteger()));
        break;
      case TypeId::Double:
        f64(*v.asReal());
        break;
      case TypeId::Bool:
        u8(*v.asBoolean() ? 1 : 0);
        break;
      case TypeId::Text:
        text(*v.asText());
        break;
      case TypeId::Bytes: {
        const auto& b = *v.asBytes();
        count(b.size(), "byte list");
        out_.insert(out_.end(), b.begin(), b.end());
        break;
      }
      case TypeId::IntList:
        count(v.asIntList()->size(), "integer list");
        for (int64_t i : *v.asIntList()) f64(static_cast<double>(i));
        break;
      case TypeId::DoubleList:
        count(v.asRealList()->size(), "floating-point list");
        for (double d : *v.asRealList()) f64(d);
        break;
      case TypeId::BoolList:
        count(v.asBoolList()->size(), "boolean list");
        for (bool b : *v.asBoolList()) u8(b ? 1 : 0);
        break;
      case TypeId::TextList:
        count(v.asTextList()->size(), "text list");
        for (const auto& s : *v.asTextList()) text(s);
        break;
      case TypeId::List:
        // Uses the same limit as the reader's readValues and comes before the elements, so a
        // nesting level that is written can also be read back.
        nested(depth);
        count(v.asList()->size(), "list");
        for (const auto& e : *v.asList()) value(e, depth + 1);
        break;
      case TypeId::Map:
        nested(depth);
        // Counts entries, not values; the reader doubles it to read keys and elements as one run.
        count(v.asMap()->size(), "map");
        for (const auto& [k, e] : *v.asMap()) {
          value(k, depth + 1);
          value(e, depth + 1);
        }
        break;
      case TypeId::RefList: {
        const auto& ref = *v.asRefList();
        // The key count comes before the box name, and the keys after it, because the reader takes
        // them in that order.
        count(ref.keys.size(), "reference list");
        boxName(ref.box);
        for (const auto& k : ref.keys) key(k);
        break;
      }
      case TypeId::LocalDateTime:
        dateMs(v.asLocalDateTime()->ms);
        break;
      case TypeId::BigInt: {
        // Normalizes again, since a value can be built from unchecked text. The size limit applies
        // to the result, so leading zeros do not count but a minus sign does.
        auto decimal = canonicalDecimal(v.asBigInt()->decimal);
        if (!decimal) throw EncodeError{"Cannot write big integer: not a decimal number."};
        if (decimal->size() > kMaxBigIntDigits) {
          throw EncodeError{"Cannot write big integer: more than 255 digits."};
        }
        u8(static_cast<uint8_t>(decimal->size()));
        raw(*decimal);
        break;
      }
      case TypeId::DateTime:
        dateMs(v.asDateTime()->ms);
        u8(v.asDateTime()->utc ? 1 : 0);
        break;
    }
  }

 private:
  void nested(int depth) {
    if (depth >= kMaxDepth) {
      throw EncodeError{"Cannot write: values nested deeper than " + std::to_string(kMaxDepth) +
                        " levels."};
    }
  }

  // One byte per character, so only U+0000 to U+00FF and at most 255 of them.
  void boxName(const std::string& name) {
    // Collected separately because the length byte goes first and is known only once the whole
    // name is converted.
    std::string bytes;
    char32_t cp;
    for (size_t i = 0; i < name.size();) {
      const size_t len = decodeUtf8(name, i, cp);
      if (len == 0) throw EncodeError{"Cannot write reference list: box name not valid UTF-8."};
      if (cp > 0xFF) {
        throw EncodeError{"Cannot write reference list: box name has a character above U+00FF."};
      }
      // Narrows one decoded character to one byte: U+00E9, two bytes in UTF-8, goes out as 0xE9.
      // The limit below therefore counts characters, not UTF-8 bytes.
      bytes += static_cast<char>(cp);
      i += len;
    }
    if (bytes.size() > kMaxRefBoxNameChars) {
      throw EncodeError{"Cannot write reference list: box name longer than 255 characters."};
    }
    u8(static_cast<uint8_t>(bytes.size()));
    raw(bytes);
  }

  std::vector<uint8_t>& out_;
};

}  // namespace

Result<std::vector<uint8_t>> encodeFrames(const std::vector<Frame>& frames,
                                          std::vector<uint32_t>& lengths) {
  std::vector<uint8_t> buf;
  std::vector<uint32_t> lens;
  lens.reserve(frames.size());
  // Cleared up front and filled only on success, so after an error the caller finds it empty and
  // not holding an earlier batch's lengths.
  lengths.clear();
  try {
    for (const Frame& f : frames) {
      // The length goes first but is known last: leave room for it, then fill it in.
      const size_t start = buf.size();
      buf.resize(start + kLengthBytes);
      Writer w(buf);
      w.key(f.key);
      if (f.value) w.value(*f.value, 0);  // none for a deletion
      // The checksum is not in the buffer yet, so its size is added by hand.
      const size_t length = buf.size() - start + kChecksumBytes;
      if (length > kMaxFrameBytes) {
        throw EncodeError{"Cannot write: a frame larger than 4294967295 bytes."};
      }
      for (size_t i = 0; i < kLengthBytes; ++i) {
        buf[start + i] = static_cast<uint8_t>(length >> (8 * i));
      }
      // Comes after the length is filled in, because the checksum covers that field too. It is
      // computed before u32 appends, so a reallocation cannot pull the bytes from under it.
      w.u32(crc32(buf.data() + start, length - kChecksumBytes));
      lens.push_back(static_cast<uint32_t>(length));
    }
  } catch (EncodeError& e) {
    return Error::generic(std::move(e.message));
  }
  lengths = std::move(lens);
  return buf;
}

}  // namespace tavrin::storage
