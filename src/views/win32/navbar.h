#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app_config.h"
#include "core/navigator.h"
#include "core/web_view.h"
#include "pages/components/navbar_custom_state.h"

namespace tavrin {

// The floating bar over the page: a translucent panel at the bar's place ("right", "top" or
// "bottom") with the Home and Back buttons (brandColor discs, named for screen readers).
//
// The page is the engine's window, drawn by another process; a window of ours can only be seen
// through over it as a window of its own. So the panel is a layered pop-up owned by the main
// window, composed by the system with its own alpha and kept over the page's window (`anchor`)
// whenever that moves, shows, hides or is disabled under an alert. Its buttons are standard
// buttons inside it, for the keyboard and screen readers; the picture is composed here from
// their state, since a layered window shows its picture and not its children's drawing.
class Navbar {
 public:
  Navbar(const AppConfig& config, Navigator& navigator, std::string position, HWND anchor);
  ~Navbar();
  Navbar(const Navbar&) = delete;
  Navbar& operator=(const Navbar&) = delete;

  // One description with the controller in force (may be null).
  void describe(WebViewControllerPtr controller);
  // Places the panel over the anchor's client area again (after it moved, resized, showed, hid
  // or was enabled or disabled).
  void place();

  HWND window() const { return window_; }
  HWND homeButton() const { return home_; }
  HWND backButton() const { return back_; }
  void home() { state_.home(); }
  void back() { state_.back(); }
  // Tab past the last button shown, or Shift+Tab before the first (forward false): the handler
  // takes the keyboard elsewhere and answers true. Without one, Tab goes round the buttons.
  void setTabOut(std::function<bool(bool forward)> tabOut) { tabOut_ = std::move(tabOut); }
  bool tabOut(HWND from, bool forward);
  // A key pressed while one of the buttons has the keyboard (WM_KEYDOWN, WM_SYSKEYDOWN): the
  // handler answers true when it took it, which keeps it from the button.
  void setKeys(std::function<bool(UINT virtualKey)> keys) { keys_ = std::move(keys); }
  bool key(UINT virtualKey) { return keys_ && keys_(virtualKey); }

  // The message a main window sends the windows it owns when it moved.
  static UINT ownerMovedMessage();

 private:
  struct Rendered {
    bool present = false;
    bool backAvailable = false;
    double barLength = 0;
    UINT dpi = 0;
    bool operator==(const Rendered&) const = default;
  };
  struct Look {
    bool focused = false;
    bool pressed = false;
    bool operator==(const Look&) const = default;
  };

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void render();
  void compose();
  void noteLook(const DRAWITEMSTRUCT& item);

  std::string position_;
  HWND anchor_ = nullptr;
  HWND window_ = nullptr;
  HWND home_ = nullptr;
  HWND back_ = nullptr;
  std::function<bool(bool forward)> tabOut_;
  std::function<bool(UINT virtualKey)> keys_;
  RECT placed_{};  // where the panel lies, in screen coordinates
  Look looks_[2];  // Home's, Back's
  std::optional<Rendered> rendered_;
  NavbarCustomState state_;  // last: its answers may call render
};

// Tells the pop-ups `owner` owns that it moved, so that what floats over it follows.
void notifyOwnedWindowsMoved(HWND owner);

}  // namespace tavrin
