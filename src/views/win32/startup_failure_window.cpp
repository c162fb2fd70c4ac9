#include "views/win32/startup_failure_window.h"

#include <algorithm>
#include <utility>

#include "core/look.h"
#include "platform/windows/windows_strings.h"
#include "views/win32/win32_accessible.h"
#include "views/win32/win32_drawing.h"

namespace tavrin {
namespace {

constexpr int kText = 100, kOffer = 101, kClose = IDCANCEL;
// Logical pixels, scaled by the window's DPI.
constexpr int kWidth = 480, kMargin = 24, kGap = 8, kButtonHeight = 36, kMinButton = 88;

struct State {
  std::wstring text;
  std::optional<StartupFailureOffer> offer;
  HFONT textFont = nullptr;
  HFONT buttonFont = nullptr;
  HBRUSH background = nullptr;
  UINT dpi = 96;
  bool closed = false;

  int px(int logical) const { return MulDiv(logical, static_cast<int>(dpi), 96); }
};

int textWidth(HWND window, HFONT font, const std::wstring& text) {
  HDC dc = ::GetDC(window);
  HGDIOBJ old = ::SelectObject(dc, font);
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ::SelectObject(dc, old);
  ::ReleaseDC(window, dc);
  return size.cx;
}

int textHeight(HWND window, HFONT font, const std::wstring& text, int width) {
  HDC dc = ::GetDC(window);
  HGDIOBJ old = ::SelectObject(dc, font);
  RECT r{0, 0, width, 0};
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
  ::SelectObject(dc, old);
  ::ReleaseDC(window, dc);
  return r.bottom;
}

// Places the controls for the window's DPI and sizes the window around them.
void layout(HWND window, State& s) {
  s.dpi = win32::dpiOf(window);
  if (s.textFont) ::DeleteObject(s.textFont);
  if (s.buttonFont) ::DeleteObject(s.buttonFont);
  s.textFont = win32::makeFont(App::mainFontStyle3(), s.dpi);
  s.buttonFont = win32::makeFont(App::whiteFontStyle3().withWeight(700), s.dpi);

  HWND text = ::GetDlgItem(window, kText);
  HWND offer = ::GetDlgItem(window, kOffer);
  HWND close = ::GetDlgItem(window, kClose);
  ::SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(s.textFont), FALSE);
  for (HWND b : {offer, close}) {
    if (b) ::SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(s.buttonFont), FALSE);
  }

  const int inner = s.px(kWidth) - 2 * s.px(kMargin);
  const int textH = textHeight(window, s.textFont, s.text, inner);
  const int buttonsTop = s.px(kMargin) + textH + s.px(kMargin);
  int right = s.px(kMargin) + inner;
  for (HWND b : {close, offer}) {
    if (!b) continue;
    wchar_t label[128];
    ::GetWindowTextW(b, label, 128);
    const int w = std::max(s.px(kMinButton), textWidth(window, s.buttonFont, label) + s.px(32));
    right -= w;
    ::MoveWindow(b, right, buttonsTop, w, s.px(kButtonHeight), TRUE);
    right -= s.px(kGap);
  }
  ::MoveWindow(text, s.px(kMargin), s.px(kMargin), inner, textH, TRUE);

  RECT frame{0, 0, s.px(kWidth), buttonsTop + s.px(kButtonHeight) + s.px(kMargin)};
  ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE)));
  ::SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A button in Tavrin's look: brandColor, white bold text, a lighter ring when it has the focus.
void drawButton(const DRAWITEMSTRUCT& item, const State& s) {
  HDC dc = item.hDC;
  RECT r = item.rcItem;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const bool focused = (item.itemState & ODS_FOCUS) != 0;
  ::FillRect(dc, &r, s.background);
  HBRUSH fill = ::CreateSolidBrush(pressed ? RGB(0x1c, 0x21, 0x2e) : win32::rgb(brandColor));
  HPEN ring = ::CreatePen(PS_SOLID, focused ? s.px(2) : 1,
                          focused ? RGB(0x8a, 0xa4, 0xd6) : win32::rgb(brandColor));
  HGDIOBJ oldBrush = ::SelectObject(dc, fill);
  HGDIOBJ oldPen = ::SelectObject(dc, ring);
  ::RoundRect(dc, r.left, r.top, r.right, r.bottom, s.px(6), s.px(6));
  ::SelectObject(dc, oldBrush);
  ::SelectObject(dc, oldPen);
  ::DeleteObject(fill);
  ::DeleteObject(ring);

  wchar_t label[128];
  const int n = ::GetWindowTextW(item.hwndItem, label, 128);
  HGDIOBJ oldFont = ::SelectObject(dc, s.buttonFont);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, RGB(0xff, 0xff, 0xff));
  ::DrawTextW(dc, label, n, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(dc, oldFont);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* s = reinterpret_cast<State*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_CTLCOLORSTATIC:
      if (s) {
        HDC dc = reinterpret_cast<HDC>(wparam);
        ::SetTextColor(dc, win32::rgb(App::mainFontStyle3().argb));
        ::SetBkColor(dc, RGB(0xff, 0xff, 0xff));
        return reinterpret_cast<LRESULT>(s->background);
      }
      break;
    case WM_DRAWITEM:
      if (s) {
        drawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam), *s);
        return TRUE;
      }
      break;
    case WM_COMMAND:
      if (s && HIWORD(wparam) == BN_CLICKED) {
        if (LOWORD(wparam) == kOffer && s->offer) {
          // A copy: the handler may do anything, the window stays.
          if (auto fn = s->offer->onPressed) fn();
          return 0;
        }
        if (LOWORD(wparam) == kClose) {
          ::DestroyWindow(window);
          return 0;
        }
      }
      break;
    case WM_DPICHANGED:
      if (s) {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(window, nullptr, suggested->left, suggested->top, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        layout(window, *s);
        return 0;
      }
      break;
    case WM_GETOBJECT:
      // A dialog to readers, as a message box is: its text is spoken with its name when it
      // shows, not only once a reader moves into the text.
      if (s) {
        if (LRESULT answer =
                win32::answerGetObject(window, wparam, lparam, {ROLE_SYSTEM_DIALOG, {}, s->text}))
          return answer;
      }
      break;
    case WM_CLOSE:
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      if (s) s->closed = true;
      // Wakes the loop below: closing may come from a message sent by another thread or process
      // (a screen reader pressing Close), which GetMessage handles without returning.
      ::PostThreadMessageW(::GetCurrentThreadId(), WM_NULL, 0, 0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void runStartupFailureWindow(HINSTANCE instance, const std::string& text,
                             std::optional<StartupFailureOffer> offer) {
  State s;
  s.text = windows::widen(text);
  s.offer = std::move(offer);
  s.background = ::CreateSolidBrush(RGB(0xff, 0xff, 0xff));

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = s.background;
  wc.lpszClassName = kStartupFailureWindowClass;
  wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
  ::RegisterClassExW(&wc);

  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  HWND window =
      ::CreateWindowExW(WS_EX_CONTROLPARENT, kStartupFailureWindowClass, L"Tavrin", style,
                        CW_USEDEFAULT, CW_USEDEFAULT, 480, 200, nullptr, nullptr, instance, &s);
  if (window == nullptr) {
    ::DeleteObject(s.background);
    return;
  }
  // The title bar's and the task switcher's icons, each at the size the system asks for.
  for (const auto& [which, metric] : {std::pair{ICON_BIG, SM_CXICON}, {ICON_SMALL, SM_CXSMICON}}) {
    const int size = ::GetSystemMetrics(metric);
    if (HANDLE icon = ::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size,
                                   LR_DEFAULTCOLOR | LR_SHARED)) {
      ::SendMessageW(window, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
    }
  }
  // Read-only text: selectable and copyable (a path in it may be needed), in the tab order
  // after the buttons.
  ::CreateWindowExW(0, L"EDIT", s.text.c_str(),
                    WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY | WS_TABSTOP, 0, 0, 10, 10,
                    window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kText)), instance,
                    nullptr);
  HWND offerButton = nullptr;
  if (s.offer) {
    offerButton =
        ::CreateWindowExW(0, L"BUTTON", windows::widen(s.offer->label).c_str(),
                          WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, 0, 0, 10, 10, window,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(kOffer)), instance, nullptr);
  }
  HWND closeButton = ::CreateWindowExW(
      0, L"BUTTON", L"Close", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, 0, 0, 10, 10,
      window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kClose)), instance, nullptr);
  layout(window, s);

  // Centred on the screen that holds the cursor.
  RECT frame;
  ::GetWindowRect(window, &frame);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  POINT cursor{};
  ::GetCursorPos(&cursor);
  ::GetMonitorInfoW(::MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  ::SetWindowPos(window, nullptr,
                 work.left + (work.right - work.left - (frame.right - frame.left)) / 2,
                 work.top + (work.bottom - work.top - (frame.bottom - frame.top)) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
  ::ShowWindow(window, SW_SHOWNORMAL);
  // Enter takes the way out when there is one.
  ::SetFocus(offerButton != nullptr ? offerButton : closeButton);

  MSG msg;
  while (!s.closed && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN) {
      // Enter presses the focused button, or the preferred one from the text.
      HWND focus = ::GetFocus();
      HWND target = (focus == offerButton || focus == closeButton)
                        ? focus
                        : (offerButton != nullptr ? offerButton : closeButton);
      ::SendMessageW(target, BM_CLICK, 0, 0);
      continue;
    }
    if (::IsDialogMessageW(window, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  if (s.textFont) ::DeleteObject(s.textFont);
  if (s.buttonFont) ::DeleteObject(s.buttonFont);
  ::DeleteObject(s.background);
}

}  // namespace tavrin
