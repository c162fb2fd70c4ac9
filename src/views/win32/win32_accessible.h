#pragma once

#include <windows.h>
// After windows.h: the roles and object ids.
#include <oleacc.h>

#include <optional>
#include <string>

namespace tavrin::win32 {

// What a screen reader is told about one of our own windows beyond what the system derives from
// its class, text and styles. Unset parts stay the system's.
struct AccessibleFacts {
  std::optional<LONG> role;  // a ROLE_SYSTEM_* value
  std::optional<std::wstring> name;
  std::optional<std::wstring> description;
};

// Answers WM_GETOBJECT for the window's client area: the system's own object for it (children,
// states, location, focus all as the system keeps them) with `facts` laid over it. Returns 0 for
// any other object asked for, so that the system answers it. `value` is what a control with a
// value (a progress bar's "40%") holds.
LRESULT answerGetObject(HWND window, WPARAM wparam, LPARAM lparam, AccessibleFacts facts,
                        std::optional<std::wstring> value = std::nullopt);

}  // namespace tavrin::win32
