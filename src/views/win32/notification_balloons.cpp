#include "views/win32/notification_balloons.h"

#include <algorithm>
#include <cwchar>
#include <utility>

namespace tavrin {
namespace {

constexpr wchar_t kWindowClass[] = L"TavrinNotificationBalloons";
constexpr UINT kIconId = 1;

class ShellNotifyArea final : public NotifyArea {
 public:
  bool notify(DWORD message, const NOTIFYICONDATAW& data) override {
    return ::Shell_NotifyIconW(message, const_cast<NOTIFYICONDATAW*>(&data)) != FALSE;
  }
};

bool isHighSurrogate(wchar_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}

template <size_t N>
void copyInto(wchar_t (&field)[N], const std::wstring& text) {
  const std::wstring fitted = fitShellText(text, N);
  std::wmemcpy(field, fitted.c_str(), fitted.size() + 1);
}

}  // namespace

NotifyArea& systemNotifyArea() {
  static ShellNotifyArea area;
  return area;
}

std::wstring fitShellText(const std::wstring& text, size_t capacity) {
  if (capacity == 0) return {};
  std::wstring out = text.substr(0, std::min(text.size(), capacity - 1));
  // A pair cut in two would leave half a character for the shell to draw.
  if (out.size() < text.size() && !out.empty() && isHighSurrogate(out.back())) out.pop_back();
  // Control characters become spaces: the page's words are drawn as plain text, nothing else.
  for (wchar_t& c : out) {
    if (c < 0x20 || c == 0x7F) c = L' ';
  }
  return out;
}

NotificationBalloons::NotificationBalloons(HWND mainWindow, HICON icon, NotifyArea& area)
    : main_(mainWindow), icon_(icon), area_(area) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &NotificationBalloons::proc;
  wc.hInstance = instance;
  wc.lpszClassName = kWindowClass;
  ::RegisterClassExW(&wc);  // fails harmlessly when already registered
  window_ = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                              nullptr);
  if (window_ != nullptr) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
}

NotificationBalloons::~NotificationBalloons() {
  close();
  if (window_ != nullptr) ::DestroyWindow(window_);
}

NOTIFYICONDATAW NotificationBalloons::iconData() const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window_;
  data.uID = kIconId;
  return data;
}

void NotificationBalloons::show(std::shared_ptr<webview2::PageNotification> notification) {
  if (!notification || window_ == nullptr) return;
  if (current_) {
    auto older = std::exchange(current_, nullptr);
    older->reportClosed();
  }
  if (!iconShown_) {
    NOTIFYICONDATAW add = iconData();
    add.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    add.uCallbackMessage = kCallbackMessage;
    add.hIcon = icon_;
    copyInto(add.szTip, L"Tavrin");
    if (!area_.notify(NIM_ADD, add)) return;
    iconShown_ = true;
    add.uVersion = NOTIFYICON_VERSION_4;
    area_.notify(NIM_SETVERSION, add);
  }
  NOTIFYICONDATAW balloon = iconData();
  balloon.uFlags = NIF_INFO;
  copyInto(balloon.szInfoTitle, notification->title());
  copyInto(balloon.szInfo, notification->body());
  // The shell shows no balloon without words: a title alone gets a space for its body.
  if (balloon.szInfo[0] == L'\0') copyInto(balloon.szInfo, L" ");
  balloon.dwInfoFlags = icon_ != nullptr ? NIIF_USER | NIIF_LARGE_ICON : NIIF_INFO;
  balloon.hBalloonIcon = icon_;
  if (!area_.notify(NIM_MODIFY, balloon)) {
    notification->reportClosed();
    return;
  }
  current_ = notification;
  std::weak_ptr<webview2::PageNotification> weak = current_;
  current_->setCloseListener([this, weak] {
    if (!weak.expired() && weak.lock() == current_) close();
  });
  current_->reportShown();
}

void NotificationBalloons::onEvent(UINT event) {
  switch (event) {
    case NIN_BALLOONUSERCLICK: {
      if (::IsIconic(main_)) ::ShowWindow(main_, SW_RESTORE);
      ::SetForegroundWindow(main_);
      if (current_) current_->reportClicked();
      close();
      break;
    }
    case NIN_BALLOONTIMEOUT:
      close();
      break;
    default:
      break;
  }
}

void NotificationBalloons::close() {
  if (iconShown_) {
    area_.notify(NIM_DELETE, iconData());
    iconShown_ = false;
  }
  if (auto closing = std::exchange(current_, nullptr)) closing->reportClosed();
}

LRESULT CALLBACK NotificationBalloons::proc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
  auto* self = reinterpret_cast<NotificationBalloons*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr && message == kCallbackMessage) {
    self->onEvent(LOWORD(lParam));
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace tavrin
