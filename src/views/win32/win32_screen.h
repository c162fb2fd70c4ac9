#pragma once

#include <windows.h>

#include "core/navigator.h"

namespace tavrin {

// A screen the Win32 navigator can show: one child window of the main window, which the screen
// makes when the navigator asks and destroys when it goes. The navigator places it, fills the
// main window's client area with it, shows it and keeps it beneath alerts and the snackbar.
class Win32Screen : public Screen {
 public:
  // Makes the screen's window, hidden, as a child of `parent` (it should carry WS_CLIPSIBLINGS:
  // alerts lie over it). Called once, before anything else.
  virtual HWND create(HWND parent) = 0;
  // The window create made, or nullptr before.
  virtual HWND window() const = 0;
};

}  // namespace tavrin
