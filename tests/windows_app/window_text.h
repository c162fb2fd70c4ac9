// What a window says, read as a screen reader reads it.
#pragma once

#include <windows.h>

#include <string>

namespace tavrin::testing {

// A window's text by message, which reaches into the control (GetWindowText of another
// process's window only reads its caption).
inline std::wstring textOf(HWND window) {
  const auto length = ::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const auto got =
      ::SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(got));
  return text;
}

}  // namespace tavrin::testing
