/*
 * Runs safeDownloadName on a suggestion and checks the result against rules that hold for any
 * input, so no expected name is needed. Checks on the whole name come first, then a walk over its
 * code points, and last a second pass through safeDownloadName to see that nothing changes. The
 * answer is a description of the first broken rule, or an empty string.
 */
#pragma once

// What every name safeDownloadName returns must hold, whatever the site suggested. Shared by the
// property test and the fuzz target.

#include <string>
#include <string_view>

#include "core/utf8.h"
#include "pages/download_rules.h"

namespace tavrin::testing {

// Written from the Unicode character database on its own, not from the rule's tables, so that a
// character the rule forgets shows here.
inline bool formatOrLineSeparator(char32_t cp) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kCf[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F}, {0x2028, 0x2029},
  };
  for (const Range& r : kCf) {
    if (cp >= r.first && cp <= r.last) return true;
  }
  return false;
}

inline bool spaceSeparatorOtherThanSpace(char32_t cp) {
  return cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Only the part before the first dot counts, without trailing spaces and with ASCII letters
// raised: "Nul .txt" becomes "Nul ", then "Nul", then "NUL", which matches. The comparison is
// exact, so "COM10" is not taken for COM1.
inline bool windowsDeviceName(std::string_view name) {
  std::string base(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  }
  for (const char* d : {"CON", "PRN", "AUX", "NUL"}) {
    if (base == d) return true;
  }
  for (const char* p : {"COM", "LPT"}) {
    // The last three are the superscript digits one, two and three as UTF-8 bytes.
    for (const char* n :
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"}) {
      if (base == std::string(p) + n) return true;
    }
  }
  return false;
}

// Empty when `safeDownloadName(suggested)` keeps every promise, else the first one it breaks.
inline std::string brokenNamePromise(std::string_view suggested) {
  const std::string name = safeDownloadName(suggested);
  // Has to come first, as front() and back() below need at least one character.
  if (name.empty()) return "empty";
  if (name.size() > kMaxDownloadNameBytes) return "too long: " + std::to_string(name.size());
  if (!isValidUtf8(name)) return "not UTF-8";
  if (name == "." || name == "..") return "a dot name";
  if (name.front() == '.' || name.front() == ' ') return "a leading dot or space";
  if (name.back() == '.' || name.back() == ' ') return "a trailing dot or space";
  if (windowsDeviceName(name)) return "a Windows device name";
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    const std::size_t len = decodeUtf8(name, i, cp);
    // A length of 0 means nothing could be decoded; returning here also keeps the loop from
    // standing still.
    if (len == 0) return "not UTF-8";
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return "a control character";
    if (formatOrLineSeparator(cp)) return "a format character or line separator";
    if (spaceSeparatorOtherThanSpace(cp)) return "a space other than U+0020";
    // The range test guards the cast to char: U+012F cut to one byte would be 0x2F and pass for a
    // slash.
    if (cp < 0x80 &&
        std::string_view("/\\<>:\"|?*").find(static_cast<char>(cp)) != std::string_view::npos) {
      return "a path separator or a character Windows forbids";
    }
    i += len;
  }
  if (safeDownloadName(name) != name) return "not stable: " + safeDownloadName(name);
  return {};
}

}  // namespace tavrin::testing
