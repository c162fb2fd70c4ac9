/*
 * Checks the order of box keys, the equality of values, the rounding of timestamps and the JSON
 * text of values. The tests share no state; they run tables of inputs through KeyLess, the Value
 * factories and toJson, and compare the results with fixed expectations or with the laws an
 * ordering must obey. Key order and JSON text also shape what the tool's dump prints, so a change
 * to either shows up in its tests too.
 */
#include "storage/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "storage/frame_codec.h"

namespace tavrin::storage {
namespace {

TEST(KeyOrder, IntegersNumericallyThenTextsByUtf16CodeUnits) {
  // Expected order. U+FF61 sorts after U+1F600 in UTF-16 (0xFF61 > 0xD83D) although its UTF-8
  // form (EF ..) sorts before the emoji's (F0 ..).
  const std::vector<Key> expected = {
      int64_t{0},
      int64_t{5},
      int64_t{40},
      int64_t{4294967295},
      std::string(""),
      std::string("B"),
      std::string("a"),
      std::string("ab"),
      std::string("\xC3\xA9"),          // U+00E9
      std::string("\xF0\x9F\x98\x80"),  // U+1F600: D83D DE00
      std::string("\xEE\x80\x80"),      // U+E000
      std::string("\xEF\xBD\xA1"),      // U+FF61
      std::string("\xEF\xBF\xBF"),      // U+FFFF
  };
  // This accepts neighbours that compare as equal; the sorts of shuffled copies below can expose
  // such ties. 4294967295 is 2^32 - 1 and must sort as a large positive number, not as -1.
  ASSERT_TRUE(std::is_sorted(expected.begin(), expected.end(), KeyLess{}));
  std::vector<Key> shuffled = expected;
  // The fixed seed makes a failing shuffle repeatable.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::sort(shuffled.begin(), shuffled.end(), KeyLess{});
    EXPECT_EQ(shuffled, expected);
  }
  const KeyLess less;
  // A key that sorted before itself would break the strict ordering that std::sort relies on.
  for (const auto& k : expected) EXPECT_FALSE(less(k, k));
}

TEST(KeyOrder, InvalidUtf8KeysStillOrderStrictly) {
  // Such keys cannot be written, but a put may hold one in the index before its write fails.
  const std::vector<std::string> texts = {
      "\xFF", "a\xFF", "a", "\xC3", "\xC3\xA9", "\xF0\x9F", "\xF0\x9F\x98\x80", "b"};
  const KeyLess less;
  for (const auto& a : texts) {
    EXPECT_FALSE(less(Key{a}, Key{a}));
    for (const auto& b : texts) {
      if (a == b) continue;
      // Exactly one direction must hold for two different keys. If "\xFF" and "\xC3" were both
      // read as the same replacement character, neither would be less, and an ordered index would
      // take them for one key.
      EXPECT_NE(less(Key{a}, Key{b}), less(Key{b}, Key{a}))
          << ::testing::PrintToString(a) << " vs " << ::testing::PrintToString(b);
      for (const auto& c : texts) {
        if (less(Key{a}, Key{b}) && less(Key{b}, Key{c})) {
          EXPECT_TRUE(less(Key{a}, Key{c}));
        }
      }
    }
  }
}

TEST(ValueModel, DateTimeFromMicrosecondsFloorsToMilliseconds) {
  // The negative cases tell flooring from cutting towards zero: -999 must give -1, not 0, and
  // -1001 must give -2, not -1.
  const std::pair<int64_t, int64_t> cases[] = {{0, 0},   {999, 0},   {1000, 1},   {1999, 1},
                                               {-1, -1}, {-999, -1}, {-1000, -1}, {-1001, -2}};
  for (auto [micros, ms] : cases) {
    EXPECT_EQ(Value::dateTimeFromMicros(micros, true).asDateTime()->ms, ms) << micros;
  }
}

TEST(ValueModel, EqualityIsByTypeAndExactContent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Equality departs from == on doubles in both directions: a NaN equals itself here, while 0.0
  // and -0.0 differ.
  EXPECT_EQ(Value::real(nan), Value::real(nan));
  EXPECT_EQ(Value::realList({nan, 1.5}), Value::realList({nan, 1.5}));
  EXPECT_NE(Value::real(0.0), Value::real(-0.0));
  EXPECT_NE(Value::integer(1), Value::real(1.0));
  EXPECT_NE(Value::textList({}), Value::list({}));
  EXPECT_NE(Value::dateTime(5, true), Value::dateTime(5, false));
  EXPECT_NE(Value::dateTime(5, false), Value::localDateTime(5));
  // The two sides are built separately, so they are equal by content at every depth; the next pair
  // differs in the innermost value alone.
  EXPECT_EQ(Value::list({Value::map({{Value::text("k"), Value::null()}})}),
            Value::list({Value::map({{Value::text("k"), Value::null()}})}));
  EXPECT_NE(Value::list({Value::map({{Value::text("k"), Value::null()}})}),
            Value::list({Value::map({{Value::text("k"), Value::boolean(false)}})}));
}

TEST(ValueJson, RendersEveryTypeAsTheDumpPrintsIt) {
  const double inf = std::numeric_limits<double>::infinity();
  // Control characters below 0x20 are escaped, while 0x7F, "/" and UTF-8 text pass through.
  // "bücher" is split in two literals because the "c" would otherwise be read as one more hex
  // digit of \xBC.
  const std::pair<Value, std::string> cases[] = {
      {Value::null(), "null"},
      {Value::integer(-42), "-42"},
      {Value::real(0.1), "0.1"},
      {Value::real(-0.0), "-0"},
      {Value::real(1e300), "1e+300"},
      {Value::real(std::nan("")), "\"NaN\""},
      {Value::real(inf), "\"Infinity\""},
      {Value::real(-inf), "\"-Infinity\""},
      {Value::boolean(true), "true"},
      {Value::text("q\"b\\s/\n\t\x01\x1f\x7f\xC3\xA9"),
       "\"q\\\"b\\\\s/\\n\\t\\u0001\\u001f\x7f\xC3\xA9\""},
      {Value::bytes({0, 255}), "[0, 255]"},
      {Value::intList({1, -2}), "[1, -2]"},
      {Value::realList({1.5, -inf}), "[1.5, \"-Infinity\"]"},
      {Value::boolList({true, false}), "[true, false]"},
      {Value::textList({"a", ""}), "[\"a\", \"\"]"},
      {Value::list({}), "[]"},
      {Value::list({Value::null(), Value::text("x")}),
       "[{\"type\": 0, \"value\": null}, {\"type\": 4, \"value\": \"x\"}]"},
      {Value::map({{Value::integer(1), Value::boolList({true})}}),
       "[[{\"type\": 1, \"value\": 1}, {\"type\": 8, \"value\": [true]}]]"},
      {Value::refList("b\xC3\xBC"
                      "cher",
                      {int64_t{3}, std::string("k")}),
       "{\"box\": \"b\xC3\xBC"
       "cher\", \"keys\": [3, \"k\"]}"},
      {Value::localDateTime(-5), "{\"ms\": -5}"},
      {Value::bigInteger("-123456789012345678901234567890"), "\"-123456789012345678901234567890\""},
      {Value::dateTime(1700000000000, true), "{\"ms\": 1700000000000, \"utc\": true}"},
  };
  for (const auto& [value, json] : cases) EXPECT_EQ(toJson(value), json);
}

}  // namespace
}  // namespace tavrin::storage
