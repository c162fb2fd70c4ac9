#pragma once

// The box file format: what the reader (frame_reader.cpp) accepts and the writer
// (frame_writer.cpp) produces. Only the format's constants live here.
//
// A box file is a run of frames, one per write of a key, appended in the order written; nothing
// comes before the first frame or after the last. Every number is little-endian; a double is its
// IEEE 754 bit pattern.
//
// A frame, in order:
//   length    u32: the whole frame's size in bytes, these four and the checksum's included
//             (at least kMinFrameBytes)
//   key       a KeyTypeId byte, then
//               Int:  u32, the key
//               Text: u8 n, then n bytes of strict UTF-8 (n <= kMaxTextKeyBytes)
//   value     a TypeId byte and its payload (below); absent in a deletion
//   checksum  u32: CRC-32 (zlib's) of every byte of the frame before it, length included
//
// A deletion is a frame whose key runs up to the checksum. A reader leaves any bytes after the
// value and before the checksum unread. A later frame for a key replaces every earlier one; the
// earlier ones are obsolete and compaction drops them. A frame whose length is short of
// kMinFrameBytes or runs past the end of the file, or whose checksum does not match, is a torn or
// damaged tail: it and all after it are cut off when the box opens. A frame with a sound checksum
// that cannot be decoded makes the file unreadable.
//
// Value payloads (a "count" is a u32; "text" is a count of bytes, then that much strict UTF-8):
//   Null           nothing
//   Int            double, the integer's value (read back truncated toward zero, saturating)
//   Double         double
//   Bool           u8, nonzero for true
//   Text           text
//   Bytes          count, then the bytes
//   IntList        count, then one double per integer
//   DoubleList     count, then the doubles
//   BoolList       count, then one u8 per element
//   TextList       count, then one text per element
//   List           count, then a TypeId byte and payload per element (nesting: kMaxDepth)
//   Map            count of entries, then per entry the key and the element as in List
//   RefList        count of keys, u8 n and an n-byte box name (one byte per character, so
//                  U+0000 to U+00FF only), then each key as in a frame
//   LocalDateTime  double, milliseconds since the epoch within +-kMaxDateMs
//   BigInt         u8 n, then n bytes of decimal digits after an optional sign (written
//                  canonical: "-" only when negative, no leading zeros; n <= kMaxBigIntDigits)
//   DateTime       double, milliseconds as in LocalDateTime; u8, nonzero for UTC

#include <cstddef>
#include <cstdint>

namespace tavrin::storage {

// The type id a value is written with (Value::Type). 13 to 15 are unassigned.
enum class TypeId : uint8_t {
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

// The byte that tells a frame's key (and a reference list's keys) apart.
enum class KeyTypeId : uint8_t {
  Int = 0,
  Text = 1,
};

// A frame's length field and its checksum; a frame holds at least both.
inline constexpr size_t kLengthBytes = 4;
inline constexpr size_t kChecksumBytes = 4;
inline constexpr size_t kMinFrameBytes = kLengthBytes + kChecksumBytes;
inline constexpr uint64_t kMaxFrameBytes = UINT32_MAX;

// Element counts and text lengths are u32.
inline constexpr uint64_t kMaxCount = UINT32_MAX;
// Integer keys are u32: 0 to 4294967295.
inline constexpr int64_t kMaxIntKey = UINT32_MAX;
inline constexpr size_t kMaxTextKeyBytes = 255;
inline constexpr size_t kMaxBigIntDigits = 255;
inline constexpr size_t kMaxRefBoxNameChars = 255;
// Date-times a file can hold, in milliseconds either side of the epoch.
inline constexpr double kMaxDateMs = 8.64e15;
// Lists and maps nest by recursion, so a crafted file could exhaust the stack; no settings value
// comes anywhere near this depth. The writer holds to the same bound so that it never writes a
// file it could not read back.
inline constexpr int kMaxDepth = 1000;

}  // namespace tavrin::storage
