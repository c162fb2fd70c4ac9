// The platform's half of core/text.h and core/log.h on Windows: the invariant locale's lower case
// and the debugger's output.
#include <windows.h>

#include <cstdio>
#include <string>

#include "core/log.h"
#include "core/text.h"
#include "platform/windows/windows_strings.h"

namespace tavrin {

namespace {

// Titlecase letters (the Dz digraphs, Greek letters with prosgegrammeni) and their lower case,
// which the invariant locale's tables leave as they are.
wchar_t lowerTitlecase(wchar_t c) {
  switch (c) {
    case 0x01C5:
      return 0x01C6;
    case 0x01C8:
      return 0x01C9;
    case 0x01CB:
      return 0x01CC;
    case 0x01F2:
      return 0x01F3;
    case 0x1FBC:
      return 0x1FB3;
    case 0x1FCC:
      return 0x1FC3;
    case 0x1FFC:
      return 0x1FF3;
    default:
      break;
  }
  if ((c >= 0x1F88 && c <= 0x1F8F) || (c >= 0x1F98 && c <= 0x1F9F) ||
      (c >= 0x1FA8 && c <= 0x1FAF)) {
    return static_cast<wchar_t>(c - 8);
  }
  return 0;
}

// Whether the character starting at `text[i]` is a letter. The type tables know the basic plane
// only; beyond it, the ranges of historic scripts and of ideographs count as letters and the
// rest (symbols, emoji) not, which is right for nearly every character there.
bool isLetterAt(const std::wstring& text, size_t i) {
  if (i >= text.size()) return false;
  if (IS_HIGH_SURROGATE(text[i]) && i + 1 < text.size() && IS_LOW_SURROGATE(text[i + 1])) {
    const unsigned c = 0x10000 + ((text[i] - 0xD800u) << 10) + (text[i + 1] - 0xDC00u);
    return c < 0x1F000 || (c >= 0x20000 && c < 0x40000);
  }
  WORD type = 0;
  return ::GetStringTypeW(CT_CTYPE1, text.data() + i, 1, &type) && (type & C1_ALPHA);
}

}  // namespace

// The box names the store keeps are lowered on Linux by GLib; the same names must give the same
// files here. The invariant locale's tables agree with GLib's for plain upper-case letters; the
// cases where GLib does more or less are handled before them: the final sigma, the dotted
// capital I, titlecase letters and the capital sharp s are lowered as GLib does, and Roman
// numerals and circled letters (not letters to GLib) are kept.
std::string unicodeLower(std::string_view text) {
  if (!windows::isValidUtf8(text)) return asciiLower(text);
  if (text.empty()) return {};
  const std::wstring wide = windows::widen(text);
  const int size = static_cast<int>(wide.size());
  // The invariant locale: no Turkish dotless i, the same answer on every machine.
  std::wstring mapped(wide.size(), L'\0');
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), size,
                                mapped.data(), size, nullptr, nullptr, 0);
  if (n != size) return asciiLower(text);  // the tables never change the length of text
  std::wstring lower;
  lower.reserve(wide.size() + 4);
  for (size_t i = 0; i < wide.size(); ++i) {
    const wchar_t c = wide[i];
    if (c == 0x0130) {  // capital I with dot above: i and a combining dot
      lower += L'i';
      lower += static_cast<wchar_t>(0x0307);
    } else if (c == 0x03A3) {  // capital sigma: final unless a letter follows
      lower += static_cast<wchar_t>(isLetterAt(wide, i + 1) ? 0x03C3 : 0x03C2);
    } else if (c == 0x1E9E) {  // capital sharp s
      lower += static_cast<wchar_t>(0x00DF);
    } else if (const wchar_t t = lowerTitlecase(c)) {
      lower += t;
    } else if ((c >= 0x2160 && c <= 0x216F) || (c >= 0x24B6 && c <= 0x24CF)) {
      lower += c;
    } else {
      lower += mapped[i];
    }
  }
  return windows::narrow(lower);
}

void logDebug(std::string_view message) {
  ::OutputDebugStringW(windows::widen("Tavrin-DEBUG: " + std::string(message) + "\n").c_str());
}

void logWarning(std::string_view message) {
  const std::string line = "Tavrin-WARNING: " + std::string(message) + "\n";
  ::OutputDebugStringW(windows::widen(line).c_str());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tavrin
