// The platform's half of core/text.h and core/log.h on Windows: the invariant locale's lower case
// and the debugger's output.
#include <windows.h>

#include <cstdio>
#include <string>

#include "core/log.h"
#include "core/text.h"
#include "platform/windows/windows_strings.h"

namespace tavrin {

std::string unicodeLower(std::string_view text) {
  if (!windows::isValidUtf8(text)) return asciiLower(text);
  if (text.empty()) return {};
  const std::wstring wide = windows::widen(text);
  const int size = static_cast<int>(wide.size());
  // The invariant locale: no Turkish dotless i, the same answer on every machine. Lowering never
  // lengthens UTF-16 text in these tables, but the size is asked for all the same.
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), size, nullptr,
                                0, nullptr, nullptr, 0);
  if (n <= 0) return asciiLower(text);
  std::wstring lower(static_cast<size_t>(n), L'\0');
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), size, lower.data(), n,
                      nullptr, nullptr, 0) <= 0) {
    return asciiLower(text);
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
