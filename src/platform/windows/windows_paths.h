#pragma once

#include <windows.h>

#include <string>

namespace tavrin::windows {

// `path` made absolute by the system (GetFullPathNameW); empty when it cannot be.
inline std::wstring fullPath(const std::wstring& path) {
  const DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return {};
  std::wstring full(n, L'\0');
  const DWORD written = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (written == 0 || written >= n) return {};
  full.resize(written);
  return full;
}

}  // namespace tavrin::windows
