#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/download_folder.h"
#include "core/file_manager.h"
#include "core/lifetime.h"
#include "core/url_launcher.h"
#include "pages/page_keys_rules.h"
#include "pages/screen_services.h"
#include "pages/view_state.h"
#include "pages/web_page_state.h"
#include "platform/webview2/web_engine_port.h"
#include "views/win32/downloads_view.h"
#include "views/win32/navbar.h"
#include "views/win32/notification_balloons.h"
#include "views/win32/win32_screen.h"

namespace tavrin {

// Where the page's downloads go and what shows them.
struct PageDownloads {
  DownloadFolder& folder;
  FileManager& fileManager;
  // Opens a saved file, given as a file: URL.
  UrlLauncher& opener;
};

// The web page screen: the web view filling the screen, and over it, each a window of its own,
// the red "You are offline" layer, the failed-load notice, the 3 px progress bar, the download
// notices and the floating bar (a translucent pop-up that follows the screen). Renders from
// WebPageState's fields.
class WebPage final : public Win32Screen {
 public:
  // `viewState`, when given, keeps the page zoom for the next start. Without `downloads`, the
  // engine's downloads are cancelled: nobody would say where they go.
  WebPage(ScreenServices services, webview2::WebEnginePort& engine, std::string pageUrl,
          ViewState* viewState = nullptr, std::optional<PageDownloads> downloads = std::nullopt);
  ~WebPage() override;
  WebPage(const WebPage&) = delete;
  WebPage& operator=(const WebPage&) = delete;

  HWND create(HWND parent) override;
  HWND window() const override { return window_; }

  // What is shown, for tests.
  const WebPageState& state() const { return *state_; }
  webview2::WebViewHost* view() const { return view_.get(); }
  HWND progressBar() const { return progress_; }
  HWND offlineLayer() const { return offline_; }
  HWND notice() const { return notice_; }
  HWND tryAgainButton() const { return tryAgain_; }
  HWND waitButton() const { return wait_; }
  const Navbar* navbar() const { return navbar_.get(); }
  const DownloadsView* downloads() const { return downloadsView_.get(); }

 private:
  static LRESULT CALLBACK pageProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK layerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK noticeButtonProc(HWND button, UINT message, WPARAM wparam, LPARAM lparam);
  HWND makeLayer(DWORD style);
  void onViewMade(Result<std::unique_ptr<webview2::WebViewHost>> made);
  // The keyboard's stops outside the page, in Tab's order: the bar's buttons, the notices'.
  std::vector<HWND> tabStops() const;
  void tabFrom(HWND from, bool forward);
  void render();
  void layout();
  void layoutNotice(int width, int height);
  void restack();
  void ensureFonts();
  void paintLayer(HWND layer, HDC dc);
  void drawButton(const DRAWITEMSTRUCT& item);
  // The keys a browser keeps for itself; false leaves the key to the page and the engine.
  bool onKey(const webview2::KeyPress& key);
  // A key pressed in the bar or a download notice.
  bool onOwnKey(UINT virtualKey);
  // The keys of the table (pageCommandFor), wherever they were pressed.
  bool onPageKey(const webview2::KeyPress& key);
  void run(PageCommand command);
  void setZoom(double level);

  ScreenServices services_;
  webview2::WebEnginePort& engine_;
  std::string pageUrl_;
  ViewState* viewState_;
  std::unique_ptr<WebPageState> state_;
  std::unique_ptr<webview2::WebViewHost> view_;
  std::unique_ptr<NotificationBalloons> balloons_;
  std::unique_ptr<Navbar> navbar_;
  std::optional<PageDownloads> downloads_;
  std::unique_ptr<DownloadsView> downloadsView_;

  HWND window_ = nullptr;
  HWND offline_ = nullptr;
  HWND offlineText_ = nullptr;
  HWND notice_ = nullptr;
  HWND noticeTitle_ = nullptr;
  HWND noticeText_ = nullptr;
  HWND tryAgain_ = nullptr;  // the notice's action: "Try again" or "Reload"
  HWND wait_ = nullptr;
  HWND progress_ = nullptr;

  HFONT textFont_ = nullptr;
  HFONT titleFont_ = nullptr;
  HFONT buttonFont_ = nullptr;
  UINT fontDpi_ = 0;
  HBRUSH red_ = nullptr;
  HBRUSH white_ = nullptr;
  bool painted_ = false;
  LifetimeGuard alive_;  // last: late answers stop before the rest goes
};

}  // namespace tavrin
