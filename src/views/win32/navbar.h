#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "core/app_config.h"
#include "core/navigator.h"
#include "core/web_view.h"
#include "pages/components/navbar_custom_state.h"

namespace tavrin {

// The floating bar over the page: a panel at the bar's place ("right", "top" or "bottom") with
// the Home and Back buttons (owner-drawn brandColor discs, named for screen readers). One child
// window of the page's window, which keeps it above the web view.
class Navbar {
 public:
  Navbar(const AppConfig& config, Navigator& navigator, std::string position, HWND parent);
  ~Navbar();
  Navbar(const Navbar&) = delete;
  Navbar& operator=(const Navbar&) = delete;

  // One description with the controller in force (may be null).
  void describe(WebViewControllerPtr controller);
  // Places the panel in the parent's client area again (after a resize).
  void place();

  HWND window() const { return window_; }
  HWND homeButton() const { return home_; }
  HWND backButton() const { return back_; }
  void home() { state_.home(); }
  void back() { state_.back(); }

 private:
  struct Rendered {
    bool present = false;
    bool backAvailable = false;
    double barLength = 0;
    UINT dpi = 0;
    bool operator==(const Rendered&) const = default;
  };

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void render();
  void drawButton(const DRAWITEMSTRUCT& item);

  std::string position_;
  HWND window_ = nullptr;
  HWND home_ = nullptr;
  HWND back_ = nullptr;
  HFONT glyphFont_ = nullptr;
  UINT glyphDpi_ = 0;
  std::optional<Rendered> rendered_;
  NavbarCustomState state_;  // last: its answers may call render
};

}  // namespace tavrin
