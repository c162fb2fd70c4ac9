// What the Win32 view tests share: a real main window with the navigator under Wine on a private
// display, a capture of what it shows, and its controls as a screen reader finds them.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/look.h"
#include "platform/windows/windows_fonts.h"
#include "platform/windows/windows_loop.h"
#include "views/win32/win32_navigator.h"
#include "windows_app/screen_capture.h"
#include "windows_app/window_text.h"

namespace tavrin {

using namespace std::chrono_literals;

constexpr COLORREF kBrand =
    RGB((brandColor >> 16) & 0xff, (brandColor >> 8) & 0xff, brandColor & 0xff);
constexpr COLORREF kRed = RGB(0xff, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 0xff);

// A screen of one colour.
class SolidScreen final : public Win32Screen {
 public:
  explicit SolidScreen(COLORREF colour) : colour_(colour) {}
  ~SolidScreen() override {
    if (window_) ::DestroyWindow(window_);
  }

  HWND create(HWND parent) override {
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &SolidScreen::proc;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.lpszClassName = L"TavrinTestSolid";
      return ::RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    window_ = ::CreateWindowExW(0, L"TavrinTestSolid", L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                                parent, nullptr, ::GetModuleHandleW(nullptr), this);
    return window_;
  }
  HWND window() const override { return window_; }

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      ::SetWindowLongPtrW(
          window, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    }
    auto* self = reinterpret_cast<SolidScreen*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && (message == WM_PAINT || message == WM_PRINTCLIENT)) {
      PAINTSTRUCT ps;
      HDC dc = message == WM_PAINT ? ::BeginPaint(window, &ps) : reinterpret_cast<HDC>(wparam);
      RECT r;
      ::GetClientRect(window, &r);
      HBRUSH brush = ::CreateSolidBrush(self->colour_);
      ::FillRect(dc, &r, brush);
      ::DeleteObject(brush);
      if (message == WM_PAINT) ::EndPaint(window, &ps);
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  COLORREF colour_;
  HWND window_ = nullptr;
};

inline ScreenBuilder solid(COLORREF colour) {
  return [colour] { return std::make_unique<SolidScreen>(colour); };
}

// What the main window's client area shows on screen.
using Shot = testing::ScreenCapture;

using testing::textOf;

// The texts and buttons inside a window, as a screen reader finds them: those not hidden.
struct Controls {
  std::vector<std::wstring> texts;
  std::vector<HWND> buttons;
  std::vector<std::wstring> labels;
};

inline Controls controlsOf(HWND window) {
  Controls found;
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        auto* c = reinterpret_cast<Controls*>(data);
        if ((::GetWindowLongPtrW(child, GWL_STYLE) & WS_VISIBLE) == 0) return TRUE;
        wchar_t name[64];
        ::GetClassNameW(child, name, 64);
        if (::lstrcmpiW(name, L"Static") == 0) c->texts.push_back(textOf(child));
        if (::lstrcmpiW(name, L"Button") == 0) {
          c->buttons.push_back(child);
          c->labels.push_back(textOf(child));
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// What a click on the button sends its parent.
inline void press(HWND button) {
  ::SendMessageW(::GetParent(button), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

// The top child window of the main window at a point of its client area.
inline HWND childAt(HWND window, int x, int y) {
  return ::ChildWindowFromPointEx(window, POINT{x, y}, CWP_SKIPINVISIBLE);
}

class Win32Views : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // As tavrin.exe does from fonts/ beside it.
    ASSERT_GT(loadPrivateFonts(L"Z:\\usr\\share\\fonts\\truetype\\lato"), 0);
    ASSERT_GT(loadPrivateFonts(L"Z:\\usr\\share\\fonts\\truetype\\font-awesome"), 0);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &Win32Views::mainProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = L"TavrinTestMain";
    ::RegisterClassExW(&wc);
  }

  void SetUp() override {
    window_ =
        ::CreateWindowExW(0, L"TavrinTestMain", L"Tavrin", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                          40, 40, 640, 480, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    navigator_ = std::make_unique<Win32Navigator>(window_, loop_);
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(navigator_.get()));
    ::ShowWindow(window_, SW_SHOW);
    ::UpdateWindow(window_);
    ::SetForegroundWindow(window_);
  }

  void TearDown() override {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    navigator_.reset();
    ::DestroyWindow(window_);
  }

  static LRESULT CALLBACK mainProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* n = reinterpret_cast<Win32Navigator*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_SIZE && n) n->layout();
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  // Runs the loop until `done`, for at most `deadline`.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 20s) {
    return loop_.runUntil(done, deadline);
  }
  // Runs the loop until everything queued, paints included, is done.
  void settle() {
    bool idle = false;
    loop_.delay(50ms, [&] { idle = true; });
    runUntil([&] { return idle; });
  }

  WindowsLoop loop_;
  HWND window_ = nullptr;
  std::unique_ptr<Win32Navigator> navigator_;
};

}  // namespace tavrin
