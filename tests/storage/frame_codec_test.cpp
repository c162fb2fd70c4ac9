/*
 * Checks the binary frame format from both ends: encodeFrames turns keys and values into bytes,
 * readBoxFile turns bytes back into an index, and applyFrame updates an index one frame at a time.
 * Small helpers feed the tests, either with the encoder's own output or with frames assembled byte
 * by byte, so the reader also meets content that the encoder would refuse to write. Expected
 * results come from literal bytes, a bitwise checksum, a UTF-16 comparison and a plain replay of
 * the frames, not from the code under test. Two kinds of bad input are kept apart: a bad length or
 * checksum ends the walk and sets repairAt, while a sound frame that cannot be decoded fails the
 * whole read. The error tables compare complete messages, so rewording one in the codec breaks a
 * test here.
 */
#include "storage/frame_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <sstream>

namespace tavrin::storage {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes a C string, so the key ends at the first NUL byte; a key with an embedded NUL has to be
// built from a std::string instead.
Key K(const char* text) {
  return std::string(text);
}
Key K(int64_t i) {
  return i;
}
// Needed for K(0): a literal zero converts equally well to a null const char* and to int64_t, so
// without an exact match for int the call would be ambiguous.
Key K(int i) {
  return int64_t{i};
}

// Splits at whitespace and parses each token in base 16, so "0A 01" gives the two bytes 10 and 1,
// and an empty text gives no bytes. A token that does not start as a hex number makes stoul throw,
// which fails the test.
Bytes hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

// The left operand is a copy, so the named byte strings in the tables below can be reused in
// several sums without being changed.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Low byte first; each cast keeps the lowest 8 bits of the shifted value, so 22 becomes 16 00 00
// 00.
Bytes u32le(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Copies the bit pattern into an integer and shifts the bytes out from the low end, so the result
// does not depend on the byte order of the machine. 1.0 becomes 00 00 00 00 00 00 F0 3F.
Bytes f64le(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  Bytes out;
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(bits >> (8 * i)));
  return out;
}

// A sound frame around `content` (key and value bytes): length in front, checksum behind.
Bytes frameAround(const Bytes& content) {
  // The stored length counts the whole frame: 4 bytes for itself, the content, and 4 for the
  // checksum. Nine content bytes give 17, and empty content gives 8, the smallest length a sound
  // frame can have.
  Bytes head = u32le(uint32_t(content.size() + 8)) + content;
  // The checksum covers the length field as well as the content, so changing the length alone is
  // enough to make a frame fail.
  return head + u32le(crc32(head.data(), head.size()));
}

// For frames that are expected to encode. A failure is recorded with its message and an empty
// buffer is returned, so the calling test goes on and may report follow-up failures.
Bytes encode(const std::vector<Frame>& frames) {
  std::vector<uint32_t> lengths;
  auto r = encodeFrames(frames, lengths);
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? r.value() : Bytes{};
}

// For files that are expected to read, damaged tails included, since those are reported through
// repairAt and not as an error. After a recorded failure the caller gets a default outcome.
ReadOutcome read(const Bytes& file) {
  auto r = readBoxFile(file.data(), file.size());
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? std::move(r.value()) : ReadOutcome{};
}

// For files that are expected to fail. A read that succeeds yields a text that matches no expected
// message, so the comparison fails and shows what happened.
std::string readError(const Bytes& file) {
  auto r = readBoxFile(file.data(), file.size());
  return r.ok() ? "(read succeeded)" : r.error().message;
}

TEST(Crc32, MatchesThePublishedCheckValue) {
  const char* check = "123456789";
  EXPECT_EQ(crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
  // A null pointer is allowed when the length is 0; the checksum of no bytes is 0.
  EXPECT_EQ(crc32(nullptr, 0), 0u);
}

// Bit by bit, the definition of CRC-32 (reflected, polynomial 0xEDB88320).
uint32_t crc32Reference(const uint8_t* p, size_t n) {
  // Starts with all bits set and inverts at the end, so empty input gives 0, the same as the
  // function under test.
  uint32_t c = ~0u;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // Each step shifts the lowest bit out and, if that bit was 1, mixes in the polynomial. Slow
    // but with no table or word-sized steps that could hide a mistake.
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

// Eight start offsets cover each position within an 8-byte word, and lengths from 0 to 600 cover
// inputs with and without leftover bytes at the ends. The furthest byte touched is 7 + 600 = 607,
// within the 700 available. The fixed seed makes a failure repeatable.
TEST(Crc32, MatchesTheDefinitionForShortAndLongInputAtAnyAlignment) {
  std::mt19937 rng(3);
  Bytes data(700);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (size_t at = 0; at < 8; ++at) {
    for (size_t n = 0; n <= 600; ++n) {
      ASSERT_EQ(crc32(data.data() + at, n), crc32Reference(data.data() + at, n))
          << "offset " << at << ", length " << n;
    }
  }
}

// Key order as plainly as possible: each text turned into its UTF-16 code units (a byte that is
// not strict UTF-8 stands for 0xDC00 + byte), then compared unit by unit.
std::vector<uint32_t> utf16Units(const std::string& s) {
  // The units are held in a vector so that its built-in comparison gives the wanted order: the
  // first differing unit decides, and a sequence that is a prefix of another sorts first.
  std::vector<uint32_t> units;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    const size_t len = decodeUtf8(s, i, cp);
    // A length of 0 means no character could be decoded here. Stepping over just one byte keeps
    // the loop moving and lets a valid character right after the broken byte still be recognised.
    if (len == 0) {
      units.push_back(0xDC00 + static_cast<uint8_t>(s[i++]));
      continue;
    }
    i += len;
    if (cp < 0x10000) {
      units.push_back(cp);
    } else {
      // Splits a character above U+FFFF into a surrogate pair. For U+1F600 the remainder is
      // 0xF600: its top bits 0x3D give D83D and its low ten bits 0x200 give DE00.
      units.push_back(0xD800 + ((cp - 0x10000) >> 10));
      units.push_back(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return units;
}

// The order differs from plain byte order above U+FFFF. The bytes F0 9F 98 80 are greater than EF
// BD A1, yet U+1F600 must sort before U+FF61 because its first unit D83D is less than FF61. A
// comparison that works on bytes or whole words has to correct for this at the first difference.
TEST(KeyOrder, TextsCompareByUtf16CodeUnitsAtTheFirstDifference) {
  struct Case {
    std::string a, b;  // a sorts before b
  };
  const Case cases[] = {
      {"", "a"},
      {"abcdefgh", "abcdefghi"},                           // prefix, at and beyond one word
      {"abcdefg", "abcdefgh"},                             // prefix within a word
      {"abcdefghijklmnoA", "abcdefghijklmnoB"},            // differ in the second word's last byte
      {"abcdefghZ", "abcdefgha"},                          // ASCII bytes decide
      {"key-000009", "key-000010"},                        // the usual case
      {"a\x7F", "a\xC2\x80"},                              // ASCII before U+0080
      {"abcdefgh\xC3\xA9", "abcdefgh\xC3\xAA"},            // differ inside a shared sequence
      {"\xC3\xA9", "\xC3\xA9z"},                           // prefix ending after a whole character
      {"\xC3\xA9", "\xC3"},                                // U+00E9 before a broken lead byte
      {"\xEF\xBD\xA0", "\xEF\xBD\xA1"},                    // same lead bytes
      {"\xF0\x9F\x98\x80", "\xEF\xBD\xA1"},                // U+1F600 (D83D DE00) before U+FF61
      {"x\xF0\x9F\x98\x80", "x\xEE\x80\x80"},              // ... and before U+E000
      {"\xED\x9F\xBF", "\xF0\x90\x80\x80"},                // U+D7FF before U+10000
      {"abcdefg\xF0\x9F\x98\x80", "abcdefg\xEF\xBD\xA1"},  // across a word boundary
      {"a\xC3\xA9", "a\xC3"},  // the byte prefix sorts last: a lone lead byte is 0xDCC3
  };
  const KeyLess less;
  for (const auto& [a, b] : cases) {
    ASSERT_LT(utf16Units(a), utf16Units(b));  // the table itself is right
    EXPECT_TRUE(less(Key{a}, Key{b}))
        << ::testing::PrintToString(a) << " vs " << ::testing::PrintToString(b);
    // The reverse must be false too; a comparison that returned true both ways would break the
    // ordering that a map relies on.
    EXPECT_FALSE(less(Key{b}, Key{a}))
        << ::testing::PrintToString(b) << " vs " << ::testing::PrintToString(a);
  }
}

TEST(KeyOrder, AgreesWithCodeUnitOrderOnRandomTexts) {
  // Pieces that put every kind of byte at a first difference, after shared prefixes of any
  // length.
  const std::vector<std::string> pieces = {"a",
                                           "b",
                                           "key-0000",
                                           "\x7F",
                                           "\xC3",
                                           "\xA9",
                                           "\xC3\xA9",
                                           "\xEF\xBD\xA1",
                                           "\xEE\x80\x80",
                                           "\xF0\x9F\x98\x80",
                                           "\xF0\x9F",
                                           "\xED\xA0\x80",
                                           "\xFF",
                                           std::string(1, '\0')};
  std::mt19937 rng(11);
  // Appends 0 to 3 random pieces to the given start. Pieces can join up: "\xC3" followed by "\xA9"
  // becomes one valid character, so the meaning of the last bytes of a shared prefix may depend on
  // what comes after it.
  auto text = [&](const std::string& start) {
    std::string s = start;
    const size_t n = rng() % 4;
    for (size_t i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    return s;
  };
  const KeyLess less;
  for (int round = 0; round < 200000; ++round) {
    const std::string shared = text("");
    const std::string a = text(shared), b = text(shared);
    // Both sides are compared as truth values, so when a and b come out equal the comparison must
    // return false, which the table above does not cover.
    ASSERT_EQ(less(Key{a}, Key{b}), utf16Units(a) < utf16Units(b))
        << ::testing::PrintToString(a) << " vs " << ::testing::PrintToString(b);
  }
}

// Reading keeps a key's last frame whatever order the keys come in: ascending (the quick path),
// repeated, deleted and out of order, checked against a plain replay of the frames.
TEST(Reading, IndexMatchesAReplayOfTheFramesInAnyKeyOrder) {
  // Each frame stores its own number as the value, so an entry in the index shows which frame it
  // was taken from.
  std::mt19937 rng(5);
  std::vector<Frame> frames;
  for (int i = 0; i < 3000; ++i) {
    // The other two thirds use i / 10, which climbs from 0 to 299 and repeats neighbouring keys.
    // The random third, from 0 to 199, jumps back to keys already seen, or ahead to keys that come
    // later.
    const int k = i % 3 == 0 ? static_cast<int>(rng() % 200) : i / 10;  // mostly ascending
    std::optional<Value> value;
    // About one frame in five has no value and so is a deletion.
    if (rng() % 5 != 0) value = Value::integer(i);
    char name[16];
    std::snprintf(name, sizeof name, "k%04d", k);  // padded, so texts ascend with k as well
    // Odd numbers become integer keys and even ones text keys, so both kinds are interleaved in
    // the same file.
    frames.push_back({k % 2 ? K(k) : K(name), value});
  }
  const Bytes file = encode(frames);
  // Encoded a second time because the helper drops the lengths, and the replay needs them to work
  // out offsets.
  std::vector<uint32_t> lengths;
  ASSERT_TRUE(encodeFrames(frames, lengths).ok());

  std::map<Key, std::pair<int64_t, uint64_t>, KeyLess> expected;  // value, offset
  uint64_t obsolete = 0, at = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    // A frame that meets a live entry displaces it and counts one, whether it replaces or deletes.
    // Erasing first also means that a later frame for a deleted key finds nothing and counts
    // nothing.
    const auto found = expected.find(frames[i].key);
    if (found != expected.end()) {
      ++obsolete;
      expected.erase(found);
    }
    if (frames[i].value) expected[frames[i].key] = {*frames[i].value->asInteger(), at};
    // Advances for deletions too, since they take up room in the file like any other frame.
    at += lengths[i];
  }

  const ReadOutcome out = read(file);
  EXPECT_EQ(out.obsolete, obsolete);
  // Must stop the test on a mismatch: the loop below advances an iterator through the index
  // without checking for its end.
  ASSERT_EQ(out.index.size(), expected.size());
  // Walking both maps in step checks the order of the index as well as its content, as both must
  // list the keys in KeyLess order.
  auto it = out.index.begin();
  for (const auto& [key, entry] : expected) {
    EXPECT_EQ(it->first, key);
    EXPECT_EQ(it->second.value, Value::integer(entry.first));
    EXPECT_EQ(it->second.offset, entry.second);
    ++it;
  }
}

// Pins the exact bytes, so a change made to both the encoder and the reader, which round trips
// would not notice, still fails here. The deletion frame is the key followed directly by the
// checksum; having no value bytes at all is what marks it.
TEST(FrameBytes, KnownFramesEncodeExactlyAndReadBack) {
  struct Case {
    Frame frame;
    std::string bytes;
  };
  const Case cases[] = {
      {{K("history"), Value::list({})},
       "16 00 00 00 01 07 68 69 73 74 6F 72 79 0A 00 00 00 00 4A E1 EF 06"},
      {{K("bottombar"), Value::text("right")},
       "1D 00 00 00 01 09 62 6F 74 74 6F 6D 62 61 72 04 05 00 00 00 72 69 67 68 74 6E 52 F7 D1"},
      {{K("bottombar"), std::nullopt}, "13 00 00 00 01 09 62 6F 74 74 6F 6D 62 61 72 FB 38 0D 17"},
      {{K(5), Value::boolean(true)}, "0F 00 00 00 00 05 00 00 00 03 01 CC B7 98 F4"},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> lengths;
    auto encoded = encodeFrames({c.frame}, lengths);
    ASSERT_TRUE(encoded.ok()) << encoded.error().message;
    EXPECT_EQ(encoded.value(), hex(c.bytes));
    // The reported length is that of the complete frame, with its length field and checksum.
    EXPECT_EQ(lengths, std::vector<uint32_t>{uint32_t(hex(c.bytes).size())});

    // A value frame reads back as the key's entry; a deletion alone leaves the index empty.
    ReadOutcome out = read(encoded.value());
    EXPECT_FALSE(out.repairAt.has_value());
    if (c.frame.value) {
      ASSERT_EQ(out.index.count(c.frame.key), 1u);
      EXPECT_EQ(out.index.at(c.frame.key).value, *c.frame.value);
      EXPECT_EQ(out.index.at(c.frame.key).offset, 0u);
    } else {
      EXPECT_TRUE(out.index.empty());
    }
  }
}

TEST(FrameBytes, IntegerOneIsStoredAsTheDoubleOne) {
  // The value starts at byte 9, after 4 length bytes, 1 key type byte and 4 key bytes; the last 4
  // bytes are the checksum. What is left is the type id 01 and the eight bytes of 1.0.
  const Bytes frame = encode({{K(1), Value::integer(1)}});
  // length, key 00 01000000, then the value, then the checksum.
  EXPECT_EQ(Bytes(frame.begin() + 9, frame.end() - 4), hex("01 00 00 00 00 00 00 F0 3F"));
}

TEST(FrameBytes, OneBufferForARequestWithLengthsAndOffsetsInOrder) {
  std::vector<uint32_t> lengths;
  auto r = encodeFrames({{K("history"), Value::list({})},
                         {K("bottombar"), Value::text("right")},
                         {K("bottombar"), std::nullopt}},
                        lengths);
  ASSERT_TRUE(r.ok());
  // One entry per frame in request order; 22 + 29 + 19 = 70 is the size of the buffer, so the
  // frames lie back to back with nothing between them.
  EXPECT_EQ(lengths, (std::vector<uint32_t>{22, 29, 19}));
  EXPECT_EQ(r.value().size(), 70u);
  ReadOutcome out = read(r.value());
  EXPECT_EQ(out.index.size(), 1u);
  EXPECT_EQ(out.index.at(K("history")).offset, 0u);
  // The deletion displaces the "bottombar" entry written by the second frame, which leaves
  // "history" as the only key.
  EXPECT_EQ(out.obsolete, 1u);
}

// One value of every type id, including the edge cases of each.
std::vector<Value> everyType() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The text with a NUL passes its length, 9, because a plain literal would end at the NUL. The
  // box name is split into two literals because the hex escape would otherwise take in the "c"
  // that follows it. The last map has the key "k" twice, so duplicates and entry order have to
  // survive the trip.
  return {
      Value::null(),
      Value::integer(0),
      Value::integer(-(int64_t{1} << 53)),
      Value::integer(std::numeric_limits<int64_t>::max()),  // passes through 2^63 and saturates
      Value::integer(std::numeric_limits<int64_t>::min()),
      Value::real(-0.0),
      Value::real(nan),
      Value::real(-inf),
      Value::real(5e-324),
      Value::boolean(false),
      Value::boolean(true),
      Value::text(""),
      Value::text(std::string("nul\0 \xF0\x9F\x98\x80", 9)),
      Value::bytes({}),
      Value::bytes({0, 1, 255}),
      Value::intList({}),
      Value::intList({1, -1, int64_t{1} << 53}),
      Value::realList({0.5, inf, nan}),
      Value::boolList({true, false, true}),
      Value::textList({}),
      Value::textList({"a", "", "\xC3\xA9"}),
      Value::list({}),
      Value::list({Value::integer(1), Value::integer(2)}),  // same-typed elements stay generic
      Value::list({Value::null(), Value::list({Value::textList({"x"})}), Value::bytes({7})}),
      Value::map({}),
      Value::map({{Value::text("k"), Value::list({Value::map({{Value::null(), Value::null()}})})},
                  {Value::integer(3), Value::dateTime(1, true)},
                  {Value::text("k"), Value::boolean(true)}}),
      Value::refList("", {}),
      Value::refList("b\xC3\xBC"
                     "cher",
                     {K(0), K("key"), K(4294967295)}),
      Value::localDateTime(-8640000000000000),
      Value::localDateTime(1700000000123),
      Value::bigInteger("0"),
      Value::bigInteger("-98765432109876543210987654321098765432109876543210"),
      Value::dateTime(8640000000000000, true),
      Value::dateTime(-1, false),
  };
}

TEST(RoundTrip, EveryTypeIdReadsBackAsTheSameValueAndType) {
  std::vector<Frame> frames;
  const auto values = everyType();
  // The position serves as the key, so each value can be looked up again by its index and no frame
  // replaces another.
  for (size_t i = 0; i < values.size(); ++i) frames.push_back({K(int64_t(i)), values[i]});
  ReadOutcome out = read(encode(frames));
  ASSERT_EQ(out.index.size(), values.size());
  EXPECT_EQ(out.obsolete, 0u);
  for (size_t i = 0; i < values.size(); ++i) {
    const Value& back = out.index.at(K(int64_t(i))).value;
    EXPECT_EQ(back.type(), values[i].type()) << i;
    // The NaN entries can only pass if Value's equality treats NaN as equal to itself, unlike a
    // comparison of doubles.
    EXPECT_EQ(back, values[i]) << i;
  }
}

TEST(RoundTrip, EmptyTextListAndEmptyGenericListKeepTheirTypeIds) {
  const Bytes file = encode({{K("t"), Value::textList({})}, {K("g"), Value::list({})}});
  // The type id follows 4 length bytes and 3 key bytes (type, length, one character). The first
  // frame takes 4 + 3 + 1 + 4 + 4 = 16 bytes, so the second frame's type id is at 16 + 7.
  EXPECT_EQ(file[4 + 3], 9);
  EXPECT_EQ(file[16 + 4 + 3], 10);
  ReadOutcome out = read(file);
  EXPECT_EQ(out.index.at(K("t")).value.type(), Value::Type::TextList);
  EXPECT_EQ(out.index.at(K("g")).value.type(), Value::Type::List);
}

TEST(RoundTrip, IntegersPassThroughADouble) {
  struct Case {
    double stored;
    int64_t read;
  };
  const Case cases[] = {
      {9007199254740993.0, 9007199254740992},  // 2^53 + 1 is already rounded when stored
      {-2.9, -2},                              // truncated toward zero
      {2.9, 2},
      {1e300, std::numeric_limits<int64_t>::max()},
      {-1e300, std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) {
    // Built by hand because an integer value cannot carry a fraction or 1e300 into the encoder.
    // The content is integer key 0, type id 01 and the double.
    const Bytes file = frameAround(hex("00 00 00 00 00 01") + f64le(c.stored));
    ReadOutcome out = read(file);
    ASSERT_EQ(out.index.size(), 1u);
    EXPECT_EQ(*out.index.at(K(0)).value.asInteger(), c.read) << c.stored;
  }
  // The same rounding through the encoder: 2^53 + 1 has no double of its own and becomes 2^53, so
  // integers beyond 2^53 may not come back exactly.
  ReadOutcome big = read(encode({{K(0), Value::integer((int64_t{1} << 53) + 1)}}));
  EXPECT_EQ(*big.index.at(K(0)).value.asInteger(), int64_t{1} << 53);
}

TEST(RoundTrip, BigIntegersAreReadInCanonicalForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"007", "7"}, {"-0", "0"}, {"+12", "12"}, {"-000120", "-120"}};
  for (const auto& [stored, canonical] : cases) {
    Bytes content = hex("00 00 00 00 00 11");
    // A single byte holds the number of characters, sign included, so "-000120" is stored with
    // length 7.
    content.push_back(uint8_t(stored.size()));
    content.insert(content.end(), stored.begin(), stored.end());
    ReadOutcome out = read(frameAround(content));
    EXPECT_EQ(out.index.at(K(0)).value, Value::bigInteger(canonical)) << stored;
  }
}

TEST(Reading, ExtraBytesBeforeTheChecksumAreIgnored) {
  ReadOutcome out = read(frameAround(hex("01 01 6B 03 01 DE AD BE EF")));
  EXPECT_EQ(out.index.at(K("k")).value, Value::boolean(true));
  // Nine content bytes plus 8: the ignored bytes still belong to the frame's length, without which
  // the next frame's offset would be wrong.
  EXPECT_EQ(out.index.at(K("k")).length, 17u);
  EXPECT_FALSE(out.repairAt.has_value());
}

TEST(Reading, LastFrameOfAKeyDecidesAndReplacedOrRemovedEntriesCount) {
  ReadOutcome out = read(encode({{K("a"), Value::integer(1)},
                                 {K("a"), Value::integer(2)},
                                 {K("b"), Value::text("x")},
                                 {K("a"), std::nullopt},
                                 {K("zz"), std::nullopt}}));  // deletes nothing, counts nothing
  EXPECT_EQ(out.index.count(K("a")), 0u);
  EXPECT_EQ(out.index.size(), 1u);
  // The second "a" displaces the first and the deletion displaces the second, which makes 2.
  EXPECT_EQ(out.obsolete, 2u);
  EXPECT_EQ(out.index.at(K("b")).offset, 40u);  // two 20-byte frames before it
}

TEST(Reading, IndexListsKeysInKeyOrderNotFileOrder) {
  ReadOutcome out = read(encode({{K("\xEF\xBD\xA1"), Value::null()},
                                 {K("\xF0\x9F\x98\x80"), Value::null()},
                                 {K("a"), Value::null()},
                                 {K(7), Value::null()},
                                 {K(2), Value::null()}}));
  std::vector<Key> keys;
  for (const auto& [k, e] : out.index) keys.push_back(k);
  // Integer keys come first in numeric order, then texts by UTF-16 code units, so U+1F600 precedes
  // U+FF61.
  EXPECT_EQ(keys, (std::vector<Key>{K(2), K(7), K("a"), K("\xF0\x9F\x98\x80"), K("\xEF\xBD\xA1")}));
}

// A damaged tail: the frames before it are applied, the walk stops at its first byte.
TEST(Repair, TheFirstFrameThatFailsTheChecksMarksTheTail) {
  const Bytes a = encode({{K("a"), Value::integer(1)}});
  const Bytes b = encode({{K("b"), Value::integer(2)}});
  auto withCrcFlipped = [](Bytes f) {
    // Changes one bit of the stored checksum and leaves the length and content intact, so nothing
    // but the checksum comparison can catch it.
    f.back() ^= 0x01;
    return f;
  };
  auto withLength = [](Bytes f, uint32_t length) {
    // Overwrites the length without renewing the checksum or changing the number of bytes.
    const Bytes l = u32le(length);
    std::copy(l.begin(), l.end(), f.begin());
    return f;
  };
  auto truncated = [](Bytes f, size_t keep) { return Bytes(f.begin(), f.begin() + keep); };
  // Seven bytes long itself, so a reader that accepted the length would land exactly on the sound
  // frame behind it. The expected result is still a stop at the short length.
  const Bytes lengthSeven = hex("07 00 00 00 00 00 00");
  struct Case {
    const char* name;
    Bytes file;
    std::optional<uint64_t> repairAt;
    size_t liveKeys;
  };
  // repairAt is the offset of the first bad frame, and no value differs from offset 0: an empty
  // file needs no repair, while a single stray byte needs one from the start. Sound frames behind
  // the damage are not picked up again. For the huge length, adding it to the position in 32 bits
  // would wrap from 20 round to 19 and look as if it were inside the file.
  const Case cases[] = {
      {"empty file", {}, std::nullopt, 0},
      {"1 byte", hex("16"), 0, 0},
      {"3 bytes", hex("16 00 00"), 0, 0},
      {"sound frames", a + b, std::nullopt, 2},
      {"1-3 stray bytes after a frame", a + hex("01 02 03"), a.size(), 1},
      {"length below 8, sound frame behind", a + lengthSeven + b, a.size(), 1},
      {"length 0", a + hex("00 00 00 00") + b, a.size(), 1},
      {"length beyond the end", a + withLength(b, uint32_t(b.size() + 1)), a.size(), 1},
      {"frame cut short", a + truncated(b, b.size() - 1), a.size(), 1},
      {"bad checksum, sound frame behind", withCrcFlipped(a) + b, 0, 0},
      {"bad checksum in the middle", a + withCrcFlipped(b) + a, a.size(), 1},
      {"huge length", a + withLength(b, 0xFFFFFFFF), a.size(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadOutcome out = read(c.file);
    EXPECT_EQ(out.repairAt, c.repairAt);
    EXPECT_EQ(out.index.size(), c.liveKeys);
  }
}

TEST(Reading, SoundFramesThatCannotBeDecodedFailTheReadWithTheirError) {
  const std::string notEnough = "Not enough bytes available.";
  const std::string int0 = "00 00 00 00 00 ";  // integer key 0
  Bytes tooDeep;
  // Each step adds the header of a list with one element, so the values nest 1001 deep, one more
  // than allowed.
  for (int i = 0; i < 1001; ++i) tooDeep = tooDeep + hex("0A 01 00 00 00");
  struct Case {
    const char* name;
    Bytes content;  // key and value of a frame with a matching checksum
    std::string error;
  };
  // The huge counts claim 4294967295 elements in frames with at most a few bytes left and must end
  // in the ordinary shortage error. The date-time cases use the very next double beyond the limit,
  // since doubles of this size are exactly 1 apart.
  const Case cases[] = {
      {"length 8: no room for a key", {}, notEnough},
      {"integer key cut short", hex("00 01 02"), notEnough},
      {"text key longer than the frame", hex("01 05 61 62 63"), notEnough},
      {"key type 2", hex("02 00"), "Unsupported key type. Frame might be corrupted."},
      {"key type 255", hex("FF"), "Unsupported key type. Frame might be corrupted."},
      {"text key not UTF-8", hex("01 02 C0 80 00"), "Cannot read key: not valid UTF-8."},
      {"type id 13", hex(int0 + "0D"),
       "Cannot read, unknown typeId: 13. Did you forget to register an adapter?"},
      {"type id 15", hex(int0 + "0F"),
       "Cannot read, unknown typeId: 15. Did you forget to register an adapter?"},
      {"type id 19", hex(int0 + "13"),
       "Cannot read, unknown typeId: 19. Did you forget to register an adapter?"},
      {"type id 255", hex(int0 + "FF"),
       "Cannot read, unknown typeId: 255. Did you forget to register an adapter?"},
      {"unknown type id inside a list", hex(int0 + "0A 02 00 00 00 00 0E"),
       "Cannot read, unknown typeId: 14. Did you forget to register an adapter?"},
      {"double cut short", hex(int0 + "02 00 00 00 00"), notEnough},
      {"text longer than the frame", hex(int0 + "04 06 00 00 00 72 69 67 68 74"), notEnough},
      {"text not UTF-8 (surrogate)", hex(int0 + "04 03 00 00 00 ED A0 80"),
       "Cannot read text: not valid UTF-8."},
      {"text list element not UTF-8", hex(int0 + "09 01 00 00 00 01 00 00 00 FF"),
       "Cannot read text: not valid UTF-8."},
      {"list count beyond the frame", hex(int0 + "0A FF FF FF FF 00 00"), notEnough},
      {"integer list count beyond the frame", hex(int0 + "06 FF FF FF FF"), notEnough},
      {"map with a key and no element", hex(int0 + "0B 01 00 00 00 00"), notEnough},
      {"reference list key cut short", hex(int0 + "0C 01 00 00 00 00 00 01"), notEnough},
      {"integer NaN", hex(int0 + "01") + f64le(std::nan("")),
       "Cannot read integer: the stored number is not finite."},
      {"integer infinity in a list",
       hex(int0 + "06 01 00 00 00") + f64le(std::numeric_limits<double>::infinity()),
       "Cannot read integer: the stored number is not finite."},
      {"date-time beyond the range", hex(int0 + "12") + f64le(8.64e15 + 1) + hex("01"),
       "Cannot read date-time: milliseconds out of range."},
      {"local date-time before the range", hex(int0 + "10") + f64le(-8.64e15 - 1),
       "Cannot read date-time: milliseconds out of range."},
      {"date-time NaN", hex(int0 + "12") + f64le(std::nan("")) + hex("00"),
       "Cannot read date-time: milliseconds out of range."},
      {"big integer not decimal", hex(int0 + "11 03 31 32 61"),
       "Cannot read big integer: not a decimal number."},
      {"big integer empty", hex(int0 + "11 00"), "Cannot read big integer: not a decimal number."},
      {"lists nested 1001 deep", hex(int0) + tooDeep + hex("00"),
       "Cannot read: values nested deeper than 1000 levels."},
  };
  const Bytes good = encode({{K("a"), Value::integer(1)}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // frameAround supplies a matching length and checksum, so the content gets past the damage
    // checks and the error has to come from decoding.
    EXPECT_EQ(readError(frameAround(c.content)), c.error);
    // Also behind a sound frame and in front of a damaged tail: the whole read fails.
    EXPECT_EQ(readError(good + frameAround(c.content) + hex("01 02")), c.error);
  }
}

TEST(Encoding, ValuesAndKeysTheFormatCannotHoldFailAndEncodeNothing) {
  Value tooDeep = Value::null();
  // Wraps a null in 1001 lists, one level more than the encoder accepts.
  for (int i = 0; i < 1001; ++i) tooDeep = Value::list({std::move(tooDeep)});
  struct Case {
    const char* name;
    Frame frame;
    std::string error;
  };
  // Several entries sit one step past a limit: 4294967296 for an integer key, 256 bytes for a text
  // key, 256 digits for a big integer and one millisecond outside the date range. The nested
  // entries show that the checks also reach values and keys inside lists.
  const Case cases[] = {
      {"integer key above 4294967295",
       {K(4294967296), Value::null()},
       "Cannot write key 4294967296: integer keys must be from 0 to 4294967295."},
      {"negative integer key",
       {K(-1), std::nullopt},
       "Cannot write key -1: integer keys must be from 0 to 4294967295."},
      {"text key of 256 bytes",
       {Key(std::string(256, 'k')), Value::null()},
       "Cannot write key: a text key must be at most 255 bytes in UTF-8, not 256."},
      {"text key not UTF-8", {K("\xC3"), Value::null()}, "Cannot write key: not valid UTF-8."},
      {"text not UTF-8",
       {K("k"), Value::text("\xED\xA0\x80")},
       "Cannot write text: not valid UTF-8."},
      {"text list element not UTF-8",
       {K("k"), Value::list({Value::textList({"ok", "\xFF"})})},
       "Cannot write text: not valid UTF-8."},
      {"reference key out of range",
       {K("k"), Value::refList("b", {K(-5)})},
       "Cannot write key -5: integer keys must be from 0 to 4294967295."},
      {"reference box name of 256 characters",
       {K("k"), Value::refList(std::string(256, 'b'), {})},
       "Cannot write reference list: box name longer than 255 characters."},
      {"reference box name beyond U+00FF",
       {K("k"), Value::refList("\xE2\x82\xAC", {})},
       "Cannot write reference list: box name has a character above U+00FF."},
      {"big integer of 256 digits",
       {K("k"), Value::bigInteger(std::string(256, '9'))},
       "Cannot write big integer: more than 255 digits."},
      {"big integer not decimal",
       {K("k"), Value::bigInteger("12e3")},
       "Cannot write big integer: not a decimal number."},
      {"date-time beyond the range",
       {K("k"), Value::dateTime(8640000000000001, true)},
       "Cannot write date-time: milliseconds outside -8640000000000000 to 8640000000000000."},
      {"local date-time before the range",
       {K("k"), Value::localDateTime(-8640000000000001)},
       "Cannot write date-time: milliseconds outside -8640000000000000 to 8640000000000000."},
      {"lists nested 1001 deep",
       {K("k"), tooDeep},
       "Cannot write: values nested deeper than 1000 levels."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with a leftover entry, so the check for emptiness shows that a failed call clears the
    // vector and does not merely add nothing to it.
    std::vector<uint32_t> lengths = {99};
    // A sound frame before the bad one: the request fails as a whole.
    auto r = encodeFrames({{K("fine"), Value::integer(1)}, c.frame}, lengths);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_TRUE(lengths.empty());
  }
}

// Together with the 1001-level cases this fixes the limit exactly: 1000 nested maps pass, and the
// text inside the innermost one does not count as a further level.
TEST(Encoding, NestingUpToTheLimitRoundTrips) {
  Value v = Value::text("leaf");
  for (int i = 0; i < 1000; ++i) v = Value::map({{Value::null(), std::move(v)}});
  ReadOutcome out = read(encode({{K("deep"), v}}));
  EXPECT_EQ(out.index.at(K("deep")).value, v);
}

TEST(ApplyFrame, ValuesReplaceDeletionsRemoveAndBothCountWhatTheyDisplace) {
  Index index;
  uint64_t obsolete = 0;
  applyFrame(index, {K("a"), Value::integer(1)}, 20, 0, obsolete);
  // An entry can have no offset. The replacement must not keep the offset 0 of the entry it
  // displaces, nor its length of 20.
  applyFrame(index, {K("a"), Value::integer(2)}, 21, std::nullopt, obsolete);
  EXPECT_EQ(obsolete, 1u);
  EXPECT_EQ(index.at(K("a")).value, Value::integer(2));
  EXPECT_EQ(index.at(K("a")).length, 21u);
  EXPECT_FALSE(index.at(K("a")).offset.has_value());
  // Deleting a key that is not in the index displaces nothing, so the count stays at 1.
  applyFrame(index, {K("b"), std::nullopt}, 12, 41, obsolete);
  EXPECT_EQ(obsolete, 1u);
  // The counter is added to and not reset by each call: the earlier replacement and this deletion
  // make 2. The deletion leaves no entry behind, so the index ends up empty.
  applyFrame(index, {K("a"), std::nullopt}, 12, 53, obsolete);
  EXPECT_EQ(obsolete, 2u);
  EXPECT_TRUE(index.empty());
}

}  // namespace
}  // namespace tavrin::storage
