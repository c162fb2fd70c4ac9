#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "core/loop.h"
#include "core/navigator.h"
#include "views/win32/win32_screen.h"

namespace tavrin {

// The route manager over the main window: one Win32Screen filling its client area, alerts stacked
// over it (each a dimming layer with a card on it), and one snackbar above everything. All are
// child windows of the main window, which should carry WS_CLIPCHILDREN.
class Win32Navigator final : public Navigator {
 public:
  Win32Navigator(HWND window, Loop& loop);
  ~Win32Navigator() override;
  Win32Navigator(const Win32Navigator&) = delete;
  Win32Navigator& operator=(const Win32Navigator&) = delete;

  // The first screen shows at once; a later one fades in over the old one, which then goes.
  void replaceAll(ScreenBuilder build) override;
  // The navigator never closes an alert by itself: its actions call goBack.
  void showDialog(AlertDialog dialog) override;
  void goBack() override;
  void showSnackbar(Snackbar snackbar) override;

  // The main window's procedure calls this on WM_SIZE and WM_DPICHANGED.
  void layout();

  // What is shown, for tests and for the app.
  Win32Screen* topScreen() const { return screens_.empty() ? nullptr : screens_.back().get(); }
  std::size_t dialogCount() const { return dialogs_.size(); }
  // The top alert's dimming layer (the card and its controls are inside), or nullptr.
  HWND topDialogWindow() const;
  HWND snackbarWindow() const;
  bool fading() const { return fade_ != nullptr; }

 private:
  struct Fade;
  struct DialogLayer;
  struct SnackbarLayer;

  void fadeStep();
  void finishFade();
  void closeTopDialog();
  void closeSnackbar();
  void layoutDialog(DialogLayer& d);
  void layoutSnackbar(SnackbarLayer& s);
  void restack();
  void updateModality();
  bool ours(HWND window) const;
  // Windows go on a later turn: an alert may be closed from its own button's handler.
  void bury(std::shared_ptr<void> gone);

  HWND window_;
  Loop& loop_;
  // Closures on the loop hold it weakly: they do nothing once the navigator has gone.
  std::shared_ptr<Win32Navigator*> self_;

  std::vector<std::unique_ptr<Win32Screen>> screens_;
  std::unique_ptr<Fade> fade_;
  unsigned fadeGeneration_ = 0;
  std::vector<std::unique_ptr<DialogLayer>> dialogs_;
  HWND focusBeforeDialogs_ = nullptr;
  std::unique_ptr<SnackbarLayer> snackbar_;
  unsigned snackbarGeneration_ = 0;
  std::vector<std::shared_ptr<void>> buried_;
};

}  // namespace tavrin
