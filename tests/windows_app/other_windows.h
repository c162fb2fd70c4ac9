// Another process's windows, as a test (or a screen reader) reaches them: found by process and
// class, read by message, pressed as their buttons report a press.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "window_text.h"

namespace tavrin::testing {

// A path of the build tree by its Windows name (Wine shows the Unix root as Z:).
inline std::wstring windowsPath(const std::string& unixPath) {
  std::wstring path = L"Z:";
  for (const char c : unixPath) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds every = std::chrono::milliseconds(50)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  return done();
}

struct Control {
  HWND window;
  std::wstring className;
  std::wstring text;
};

// Every window inside `window`, however deep, with its class and text.
inline std::vector<Control> controlsOf(HWND window) {
  std::vector<Control> found;
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        wchar_t name[64];
        ::GetClassNameW(child, name, 64);
        reinterpret_cast<std::vector<Control>*>(data)->push_back({child, name, textOf(child)});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The top-level windows `owner` owns (pop-ups that float over it).
inline std::vector<HWND> ownedBy(HWND owner) {
  struct Search {
    HWND owner;
    std::vector<HWND> found;
  } search{owner, {}};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        if (::GetWindow(window, GW_OWNER) == s->owner) s->found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A control of `window` or of a pop-up it owns, by class and text.
inline HWND findControl(HWND window, const std::wstring& className, const std::wstring& text) {
  std::vector<HWND> windows = ownedBy(window);
  windows.insert(windows.begin(), window);
  for (HWND w : windows) {
    for (const Control& c : controlsOf(w)) {
      if (_wcsicmp(c.className.c_str(), className.c_str()) == 0 && c.text == text) {
        return c.window;
      }
    }
  }
  return nullptr;
}

// The visible top-level window of process `pid` (of class `className` when given), once shown.
inline HWND windowOf(DWORD pid, const wchar_t* className = nullptr) {
  struct Search {
    DWORD pid;
    const wchar_t* className;
    HWND found = nullptr;
  } search{pid, className};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        wchar_t name[64];
        ::GetClassNameW(window, name, 64);
        if (owner == s->pid && ::IsWindowVisible(window) &&
            (s->className == nullptr || std::wstring(name) == s->className)) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Presses a button: its parent gets what the button sends when clicked or activated by key
// (BN_CLICKED with its id). BM_CLICK would depend on which window Wine lets be in front.
inline void press(HWND button) {
  ::SendMessageW(::GetParent(button), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

}  // namespace tavrin::testing
