/*
 * Holds one storable value as a variant and supplies what surrounds it: construction, typed
 * access, equality and JSON text. The variant's index decides the type: factories choose an
 * alternative by number, type() maps that number through a table, and each accessor tests for its
 * own number. These three sets of numbers, and the table's order, must be changed together. JSON
 * output recurses through lists and maps and tags their elements with type ids. canonicalDecimal
 * serves both the reader and the writer, so big integers have one text form in a file.
 */
#include "storage/value.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tavrin::storage {

namespace {

// The variant's alternatives follow Type's order; ids 13 to 15 are unassigned, hence the jump.
constexpr std::array<Value::Type, 16> kTypeOfIndex = {
    Value::Type::Null,     Value::Type::Int,           Value::Type::Double,
    Value::Type::Bool,     Value::Type::Text,          Value::Type::Bytes,
    Value::Type::IntList,  Value::Type::DoubleList,    Value::Type::BoolList,
    Value::Type::TextList, Value::Type::List,          Value::Type::Map,
    Value::Type::RefList,  Value::Type::LocalDateTime, Value::Type::BigInt,
    Value::Type::DateTime,
};

bool sameBits(double a, double b) {
  uint64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  return x == y;
}

void appendNumber(std::string& out, double d) {
  // JSON has no literal for NaN or the infinities, so they become quoted strings.
  if (std::isnan(d)) {
    out += "\"NaN\"";
  } else if (std::isinf(d)) {
    out += d > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  } else {
    char buf[32];
    // Without a precision argument, to_chars gives the shortest text that parses back to the same
    // double, independent of locale. That is at most 24 characters, so the buffer suffices. No
    // terminating zero is written, hence the append up to r.ptr.
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, r.ptr);
  }
}

// Declared early because appendTyped and appendJson call each other.
void appendJson(std::string& out, const Value& v);

// Lists, maps and the like as "[a, b]" with `each` appending one element.
template <class Seq, class Fn>
void appendArray(std::string& out, const Seq& seq, Fn each) {
  // An empty sequence gives "[]". The separator goes before each element but the first, so none
  // trails.
  out += '[';
  bool first = true;
  for (const auto& e : seq) {
    if (!first) out += ", ";
    first = false;
    each(e);
  }
  out += ']';
}

// Tags an element with its type id because the JSON alone can be ambiguous: the integer 1 and the
// double 1.0 both print as 1.
void appendTyped(std::string& out, const Value& v) {
  out += "{\"type\": ";
  out += std::to_string(static_cast<int>(v.type()));
  out += ", \"value\": ";
  appendJson(out, v);
  out += '}';
}

void appendJson(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      out += "null";
      break;
    case Value::Type::Int:
      out += std::to_string(*v.asInteger());
      break;
    case Value::Type::Double:
      appendNumber(out, *v.asReal());
      break;
    case Value::Type::Bool:
      out += *v.asBoolean() ? "true" : "false";
      break;
    case Value::Type::Text:
      out += jsonString(*v.asText());
      break;
    case Value::Type::Bytes:
      appendArray(out, *v.asBytes(), [&](uint8_t b) { out += std::to_string(b); });
      break;
    case Value::Type::IntList:
      appendArray(out, *v.asIntList(), [&](int64_t i) { out += std::to_string(i); });
      break;
    case Value::Type::DoubleList:
      appendArray(out, *v.asRealList(), [&](double d) { appendNumber(out, d); });
      break;
    case Value::Type::BoolList:
      appendArray(out, *v.asBoolList(), [&](bool b) { out += b ? "true" : "false"; });
      break;
    case Value::Type::TextList:
      appendArray(out, *v.asTextList(), [&](const std::string& s) { out += jsonString(s); });
      break;
    case Value::Type::List:
      appendArray(out, *v.asList(), [&](const Value& e) { appendTyped(out, e); });
      break;
    case Value::Type::Map:
      // A map becomes an array of pairs, not a JSON object: its keys can be values of other types
      // than text, and object keys must be strings. Entries keep their stored order.
      appendArray(out, *v.asMap(), [&](const std::pair<Value, Value>& kv) {
        out += '[';
        appendTyped(out, kv.first);
        out += ", ";
        appendTyped(out, kv.second);
        out += ']';
      });
      break;
    case Value::Type::RefList: {
      const auto& r = *v.asRefList();
      out += "{\"box\": " + jsonString(r.box) + ", \"keys\": ";
      appendArray(out, r.keys, [&](const Key& k) { out += keyToJson(k); });
      out += '}';
      break;
    }
    case Value::Type::LocalDateTime:
      out += "{\"ms\": " + std::to_string(v.asLocalDateTime()->ms) + "}";
      break;
    case Value::Type::BigInt:
      // Quoted, because many JSON parsers read numbers as doubles and would lose digits. The text
      // is printed as held, without normalizing it.
      out += jsonString(v.asBigInt()->decimal);
      break;
    case Value::Type::DateTime:
      out += "{\"ms\": " + std::to_string(v.asDateTime()->ms) +
             ", \"utc\": " + (v.asDateTime()->utc ? "true" : "false") + "}";
      break;
  }
}

}  // namespace

Value Value::null() {
  return Value();
}
// This and the factories below select the alternative by index, so that bool, int64_t and double
// cannot convert into one another's slot. Each number must match kTypeOfIndex and the accessor for
// that type.
Value Value::integer(int64_t v) {
  return Value(Data(std::in_place_index<1>, v));
}
Value Value::real(double v) {
  return Value(Data(std::in_place_index<2>, v));
}
Value Value::boolean(bool v) {
  return Value(Data(std::in_place_index<3>, v));
}
Value Value::text(std::string v) {
  return Value(Data(std::in_place_index<4>, std::move(v)));
}
Value Value::bytes(std::vector<uint8_t> v) {
  return Value(Data(std::in_place_index<5>, std::move(v)));
}
Value Value::intList(std::vector<int64_t> v) {
  return Value(Data(std::in_place_index<6>, std::move(v)));
}
Value Value::realList(std::vector<double> v) {
  return Value(Data(std::in_place_index<7>, std::move(v)));
}
Value Value::boolList(std::vector<bool> v) {
  return Value(Data(std::in_place_index<8>, std::move(v)));
}
Value Value::textList(std::vector<std::string> v) {
  return Value(Data(std::in_place_index<9>, std::move(v)));
}
Value Value::list(std::vector<Value> items) {
  return Value(Data(std::in_place_index<10>, std::move(items)));
}
Value Value::map(MapEntries entries) {
  return Value(Data(std::in_place_index<11>, std::move(entries)));
}
Value Value::refList(std::string box, std::vector<Key> keys) {
  return Value(Data(std::in_place_index<12>, RefList{std::move(box), std::move(keys)}));
}
// Takes milliseconds of any size; the range is enforced only when the value is written or read, by
// dateMs and readDateMs.
Value Value::localDateTime(int64_t ms) {
  return Value(Data(std::in_place_index<13>, LocalDateTime{ms}));
}
// Stores the text unchecked. The reader passes it through canonicalDecimal beforehand, and the
// writer does so again on the way out.
Value Value::bigInteger(std::string decimal) {
  return Value(Data(std::in_place_index<14>, BigInt{std::move(decimal)}));
}
Value Value::dateTime(int64_t ms, bool utc) {
  return Value(Data(std::in_place_index<15>, DateTime{ms, utc}));
}
Value Value::dateTimeFromMicros(int64_t micros, bool utc) {
  // Floor, not truncation: -1 microsecond lies in the millisecond before the epoch.
  int64_t ms = micros / 1000;
  // Integer division cuts toward zero, so only a negative remainder needs the step down: -1 gives
  // 0 with remainder -1 and becomes -1, while -2000 gives -2 exactly and stays.
  if (micros % 1000 < 0) --ms;
  return dateTime(ms, utc);
}

Value::Type Value::type() const {
  return kTypeOfIndex[data_.index()];
}

// Like the other accessors, returns a pointer into this value, or null when it holds another type.
// The pointer lasts only as long as the value stays alive and unchanged. Code that has already
// switched on type() can dereference it directly.
const std::string* Value::asText() const {
  return std::get_if<4>(&data_);
}
const int64_t* Value::asInteger() const {
  return std::get_if<1>(&data_);
}
const double* Value::asReal() const {
  return std::get_if<2>(&data_);
}
const bool* Value::asBoolean() const {
  return std::get_if<3>(&data_);
}
const std::vector<uint8_t>* Value::asBytes() const {
  return std::get_if<5>(&data_);
}
const std::vector<int64_t>* Value::asIntList() const {
  return std::get_if<6>(&data_);
}
const std::vector<double>* Value::asRealList() const {
  return std::get_if<7>(&data_);
}
const std::vector<bool>* Value::asBoolList() const {
  return std::get_if<8>(&data_);
}
const std::vector<std::string>* Value::asTextList() const {
  return std::get_if<9>(&data_);
}
const std::vector<Value>* Value::asList() const {
  return std::get_if<10>(&data_);
}
const Value::MapEntries* Value::asMap() const {
  return std::get_if<11>(&data_);
}
const Value::RefList* Value::asRefList() const {
  return std::get_if<12>(&data_);
}
const Value::LocalDateTime* Value::asLocalDateTime() const {
  return std::get_if<13>(&data_);
}
const Value::BigInt* Value::asBigInt() const {
  return std::get_if<14>(&data_);
}
const Value::DateTime* Value::asDateTime() const {
  return std::get_if<15>(&data_);
}

bool operator==(const Value& a, const Value& b) {
  // Different types are never equal, not even integer 1 and real 1.0. This also guarantees that
  // the accessors called on b below do not return null.
  if (a.data_.index() != b.data_.index()) return false;
  // Reals need their own path, since the built-in == makes NaN unequal to itself and merges the
  // two zeros.
  if (auto* x = a.asReal()) return sameBits(*x, *b.asReal());
  if (auto* x = a.asRealList()) {
    const auto& y = *b.asRealList();
    if (x->size() != y.size()) return false;
    for (size_t i = 0; i < x->size(); ++i) {
      if (!sameBits((*x)[i], y[i])) return false;
    }
    return true;
  }
  // The remaining alternatives (lists and maps recurse into this operator) compare with ==.
  return a.data_ == b.data_;
}

// Accepts one optional sign followed by at least one ASCII digit and returns the number without
// plus sign or leading zeros. An empty text, a lone "-", "1.5" and "+-3" give nullopt.
std::optional<std::string> canonicalDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // For a text of zeros find_first_not_of returns npos, and the minimum then keeps the last digit:
  // "000" becomes "0". With "-0042", whose sign is already gone, two zeros are dropped and the
  // result is "-42".
  const size_t first = std::min(s.find_first_not_of('0'), s.size() - 1);
  s.remove_prefix(first);
  // Zero loses its sign, so "-0" and "0" share one form.
  std::string out(negative && s != "0" ? "-" : "");
  out += s;
  return out;
}

// Escapes quotes, backslashes and control characters below 0x20. Other bytes pass through
// unchanged, so UTF-8 text stays as it is, but it is not validated here.
std::string jsonString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char ch : s) {
    // Where char is signed, the bytes of a multi-byte character are negative and would pass the c
    // < 0x20 test below; the unsigned copy prevents that.
    const auto c = static_cast<uint8_t>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          static const char* kHex = "0123456789abcdef";
          // Two hex digits are enough after the fixed zeros: 0x1F gives the digits 1 and f.
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// Integer keys stay unquoted, which keeps the key 5 distinct from the text key "5".
std::string keyToJson(const Key& k) {
  if (auto* i = std::get_if<int64_t>(&k)) return std::to_string(*i);
  return jsonString(std::get<std::string>(k));
}

// The outermost value carries no type tag, only the elements inside lists and maps do; a caller
// that needs the outer type must ask type().
std::string toJson(const Value& v) {
  std::string out;
  appendJson(out, v);
  return out;
}

}  // namespace tavrin::storage
