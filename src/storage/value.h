#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tavrin::storage {

// A value a box can hold. Each kind maps to one type id of the box file format.
// (Declarations below are the part other modules rely on; the storage layer adds the rest.)
class Value {
 public:
  enum class Type : uint8_t {
    Null = 0,
    Int = 1,
    Double = 2,
    Bool = 3,
    Text = 4,
    Bytes = 5,
    IntList = 6,
    DoubleList = 7,
    BoolList = 8,
    TextList = 9,
    List = 10,
    Map = 11,
    RefList = 12,
    LocalDateTime = 16,
    BigInt = 17,
    DateTime = 18,
  };

  static Value null();
  static Value integer(int64_t v);
  static Value real(double v);
  static Value boolean(bool v);
  static Value text(std::string v);
  // A generic list (its element type is not fixed), type 10 also when empty.
  static Value list(std::vector<Value> items);

  // The type id this value is written with.
  Type type() const;
  bool isNull() const { return type() == Type::Null; }
  // The text of a Text value, nullptr for every other type.
  const std::string* asText() const;
};

// A key: an integer (0 to 4294967295 fit the file format) or a text (at most 255 UTF-8 bytes).
using Key = std::variant<int64_t, std::string>;

}  // namespace tavrin::storage
