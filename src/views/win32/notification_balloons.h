#pragma once

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <memory>
#include <string>

#include "platform/webview2/web_engine_port.h"

namespace tavrin {

// The shell's notification area (Shell_NotifyIconW); tests put a recorder in its place.
class NotifyArea {
 public:
  virtual ~NotifyArea() = default;
  virtual bool notify(DWORD message, const NOTIFYICONDATAW& data) = 0;
};
NotifyArea& systemNotifyArea();

// `text` cut to fit a shell field of `capacity` wide characters, its NUL included, never between
// the halves of a surrogate pair; control characters become spaces.
std::wstring fitShellText(const std::wstring& text, size_t capacity);

// Shows a page's notifications as balloons of the program's icon in the notification area (the
// system turns them into its own notifications). A click on one restores and raises
// `mainWindow`. The icon shows only while a notification does; a newer notification takes the
// place of an older one, which the page is told was closed.
class NotificationBalloons {
 public:
  // The message the shell calls back with; its low word of lParam is the event.
  static constexpr UINT kCallbackMessage = WM_APP + 0x4E;

  NotificationBalloons(HWND mainWindow, HICON icon, NotifyArea& area = systemNotifyArea());
  ~NotificationBalloons();
  NotificationBalloons(const NotificationBalloons&) = delete;
  NotificationBalloons& operator=(const NotificationBalloons&) = delete;

  void show(std::shared_ptr<webview2::PageNotification> notification);
  // The window the shell calls back (a message-only window).
  HWND callbackWindow() const { return window_; }

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  NOTIFYICONDATAW iconData() const;
  void onEvent(UINT event);
  // Takes the balloon and the icon away; the page hears the notification closed.
  void close();

  HWND main_;
  HICON icon_;
  NotifyArea& area_;
  HWND window_ = nullptr;
  bool iconShown_ = false;
  std::shared_ptr<webview2::PageNotification> current_;
};

}  // namespace tavrin
