#pragma once

#include <windows.h>

#include "core/loop.h"
#include "core/navigator.h"
#include "pages/intro_page_state.h"
#include "views/win32/win32_screen.h"

namespace tavrin {

// The intro: brandColor, FontAwesome's globe in white in the middle. After its first paint it
// starts IntroPageState's delay, which hands over to the screen `next` builds.
class IntroPage final : public Win32Screen {
 public:
  IntroPage(Loop& loop, Navigator& navigator, ScreenBuilder next);
  ~IntroPage() override;
  IntroPage(const IntroPage&) = delete;
  IntroPage& operator=(const IntroPage&) = delete;

  HWND create(HWND parent) override;
  HWND window() const override { return window_; }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void paint(HDC dc);

  IntroPageState state_;
  HWND window_ = nullptr;
  HFONT glyphFont_ = nullptr;
  UINT glyphDpi_ = 0;
  bool painted_ = false;
};

}  // namespace tavrin
