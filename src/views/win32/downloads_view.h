#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/download_folder.h"
#include "core/downloads.h"
#include "core/file_manager.h"
#include "core/loop.h"
#include "core/url_launcher.h"
#include "pages/downloads_state.h"

namespace tavrin {

// The downloads' notices (see DownloadsState) as cards at the bottom left of the web page
// screen, as on GTK: name, status and progress, then "Open" and "Show in folder", or why it
// failed, with "Cancel" while under way and "Dismiss" once ended. Each card is a child window
// above the engine's, a group named by what DownloadsState tells a screen reader (raised as an
// alert when a download starts and when it ends), its buttons standard buttons named by their
// words. Tab and Shift+Tab go along the buttons of every notice, Enter and Space
// press one, F6 and Shift+F6 go back to the page.
class DownloadsView {
 public:
  struct Deps {
    DownloadSource& downloads;
    DownloadFolder& folder;
    FileManager& fileManager;
    // Opens a saved file, given as a file: URL.
    UrlLauncher& opener;
    Loop& loop;
  };

  // The cards are children of `parent`; `leave` gives the page the keyboard back.
  DownloadsView(Deps deps, HWND parent, std::function<void()> leave);
  ~DownloadsView();
  DownloadsView(const DownloadsView&) = delete;
  DownloadsView& operator=(const DownloadsView&) = delete;

  // Lays the cards out at the bottom left of the parent's client area, oldest on top, and
  // puts them above their siblings.
  void place();
  // Gives the first notice's first button the keyboard; false when no notice shows.
  bool focus();
  // Tab past the last button, or Shift+Tab before the first (forward false): the handler takes
  // the keyboard elsewhere and answers true. Without one, Tab goes round the buttons.
  void setTabOut(std::function<bool(bool forward)> tabOut) { tabOut_ = std::move(tabOut); }
  // A key pressed while one of the buttons has the keyboard (WM_KEYDOWN, WM_SYSKEYDOWN): the
  // handler answers true when it took it, which keeps it from the button.
  void setKeys(std::function<bool(UINT virtualKey)> keys) { keys_ = std::move(keys); }
  // The visible buttons of every notice, in reading order.
  std::vector<HWND> buttons() const;

  const DownloadsState& state() const { return *state_; }
  // A notice's card, and its button with `label`, for tests; nullptr when there is none.
  HWND card(std::uint64_t id) const;
  HWND button(std::uint64_t id, const std::wstring& label) const;

 private:
  struct Card;
  static LRESULT CALLBACK cardProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK buttonProc(HWND button, UINT message, WPARAM wparam, LPARAM lparam);

  void render();
  Card& addCard(std::uint64_t id);
  void ensureFonts();
  int layoutCard(Card& card, int width);  // yields the card's height
  void paintCard(const Card& card, HDC dc);
  void drawButton(const DRAWITEMSTRUCT& item);
  void pressed(HWND card, int command);
  Card* cardOf(HWND window);

  Deps deps_;
  HWND parent_;
  std::function<void()> leave_;
  std::function<bool(bool forward)> tabOut_;
  std::function<bool(UINT virtualKey)> keys_;
  std::map<std::uint64_t, std::unique_ptr<Card>> cards_;
  HFONT titleFont_ = nullptr;
  HFONT statusFont_ = nullptr;
  HFONT buttonFont_ = nullptr;
  UINT fontDpi_ = 0;
  HBRUSH brand_ = nullptr;
  // Last: it goes first, before the cards it renders to.
  std::unique_ptr<DownloadsState> state_;
};

}  // namespace tavrin
