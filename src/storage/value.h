#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/utf8.h"
#include "storage/box_format.h"

namespace tavrin::storage {

// A key: an integer (0 to 4294967295 fit the file format) or a text (at most 255 UTF-8 bytes).
using Key = std::variant<int64_t, std::string>;

// A value a box can hold. Each kind maps to one type id of the box file format, so every value
// this class can hold has a type id.
class Value {
 public:
  // The type ids of the box file format.
  using Type = TypeId;

  // Milliseconds since 1970-01-01T00:00:00Z; a file holds -8.64e15 to 8.64e15.
  struct DateTime {
    int64_t ms = 0;
    bool utc = false;
    bool operator==(const DateTime&) const = default;
  };
  struct LocalDateTime {
    int64_t ms = 0;
    bool operator==(const LocalDateTime&) const = default;
  };
  // Decimal text, "-" first when negative.
  struct BigInt {
    std::string decimal;
    bool operator==(const BigInt&) const = default;
  };
  // Keys of entries of another box. The name is held as UTF-8 but stored one byte per character,
  // so only characters up to U+00FF can be written.
  struct RefList {
    std::string box;
    std::vector<Key> keys;
    bool operator==(const RefList&) const = default;
  };
  using MapEntries = std::vector<std::pair<Value, Value>>;

  Value() = default;  // null

  static Value null();
  static Value integer(int64_t v);
  static Value real(double v);
  static Value boolean(bool v);
  static Value text(std::string v);
  // A generic list (its element type is not fixed), Type::List also when empty.
  static Value list(std::vector<Value> items);
  static Value bytes(std::vector<uint8_t> v);
  static Value intList(std::vector<int64_t> v);
  static Value realList(std::vector<double> v);
  static Value boolList(std::vector<bool> v);
  static Value textList(std::vector<std::string> v);
  // Pairs in insertion order; any value may serve as a map key.
  static Value map(MapEntries entries);
  static Value refList(std::string box, std::vector<Key> keys);
  static Value dateTime(int64_t ms, bool utc);
  // Sub-millisecond precision is not kept: microseconds are floored to milliseconds.
  static Value dateTimeFromMicros(int64_t micros, bool utc);
  static Value localDateTime(int64_t ms);
  static Value bigInteger(std::string decimal);

  // The type id this value is written with.
  Type type() const;
  bool isNull() const { return type() == Type::Null; }
  // The text of a Text value, nullptr for every other type.
  const std::string* asText() const;
  // Likewise: the content when the value is of that type, nullptr otherwise.
  const int64_t* asInteger() const;
  const double* asReal() const;
  const bool* asBoolean() const;
  const std::vector<Value>* asList() const;
  const std::vector<uint8_t>* asBytes() const;
  const std::vector<int64_t>* asIntList() const;
  const std::vector<double>* asRealList() const;
  const std::vector<bool>* asBoolList() const;
  const std::vector<std::string>* asTextList() const;
  const MapEntries* asMap() const;
  const RefList* asRefList() const;
  const DateTime* asDateTime() const;
  const LocalDateTime* asLocalDateTime() const;
  const BigInt* asBigInt() const;

  // Same type and same content; floating-point numbers compare by bit pattern, so a value equals
  // what it reads back as (NaN included).
  friend bool operator==(const Value& a, const Value& b);

 private:
  // Alternatives in the order of Type's ids (the index maps to the id through kTypeOfIndex).
  using Data = std::variant<std::monostate, int64_t, double, bool, std::string,
                            std::vector<uint8_t>, std::vector<int64_t>, std::vector<double>,
                            std::vector<bool>, std::vector<std::string>, std::vector<Value>,
                            MapEntries, RefList, LocalDateTime, BigInt, DateTime>;
  explicit Value(Data d) : data_(std::move(d)) {}
  Data data_;
};

// Texts and text keys are strict UTF-8, as the core decodes it.
using tavrin::decodeUtf8;
using tavrin::isValidUtf8;

// The canonical decimal text of a big integer ("-" only when negative, no leading zeros), or
// nothing when `s` is not an optionally signed run of digits.
std::optional<std::string> canonicalDecimal(std::string_view s);

// The value as JSON, as `tavrin-box dump` prints it (also how tests print values).
std::string toJson(const Value& v);
// An integer key as a JSON number, a text key as a JSON string.
std::string keyToJson(const Key& k);
// `s` as a JSON string literal; `s` must be valid UTF-8.
std::string jsonString(std::string_view s);

inline void PrintTo(const Value& v, std::ostream* os) {
  *os << toJson(v);
}

}  // namespace tavrin::storage
