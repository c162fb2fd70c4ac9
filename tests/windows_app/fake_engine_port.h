// A stand-in for the system's web view, for running the whole program where there is none
// (Wine): its page is a child window of one colour, and it reports a load as the engine does.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/webview2/web_engine_port.h"
#include "platform/webview2/webview2_downloads.h"
#include "platform/windows/windows_loop.h"

namespace tavrin::testing {

class FakeWebView2;

// What the fake page draws.
constexpr COLORREF kFakePageColour = RGB(0x00, 0xc0, 0x60);
// The fake page's window class, for a test to find it among the program's windows.
constexpr wchar_t kFakePageClass[] = L"TavrinFakeEnginePage";
// Posted to the fake page's window: a person follows a link of a scheme nothing handles, as
// soon as the first load has finished.
constexpr wchar_t kFollowUnknownSchemeMessage[] = L"TavrinFakeEngine.FollowUnknownScheme";
constexpr char kUnknownSchemeUrl[] = "tavrin-test-unknown://x";
// Posted to the fake page's window: the page starts a download of kFakeDownloadName, which the
// engine saves as it is told and completes.
constexpr wchar_t kStartDownloadMessage[] = L"TavrinFakeEngine.StartDownload";
constexpr char kFakeDownloadName[] = "fake-download.txt";
constexpr char kFakeDownloadData[] = "data from the fake engine";

// Records what the screens ask of the page.
class FakeEngineController final : public WebViewController {
 public:
  explicit FakeEngineController(Loop& loop) : loop_(loop) {}
  void loadUrl(const std::string& url) override { calls.push_back("load " + url); }
  void goBack() override { calls.push_back("back"); }
  void reload(bool) override { calls.push_back("reload"); }
  void canGoBack(std::function<void(Result<bool>)> done) override {
    loop_.post([done] { done(false); });
  }
  void evaluateJavascript(const std::string&,
                          std::function<void(Result<std::optional<std::string>>)> done) override {
    loop_.post([done] { done(std::optional<std::string>()); });
  }
  void setBackForwardChangedListener(std::function<void()> listener) override {
    historyChanged_ = std::move(listener);
  }

  std::vector<std::string> calls;

 private:
  Loop& loop_;
  std::function<void()> historyChanged_;
};

class FakeEnginePort final : public webview2::WebEnginePort {
 public:
  FakeEnginePort();
  ~FakeEnginePort() override;

  // Makes the view a turn later, as the engine does, then loads `initialUrl`: start, progress,
  // commit, stop, each on a turn of its own.
  void createView(
      HWND parent, const std::string& initialUrl, WebViewHandlers handlers,
      std::function<void(Result<std::unique_ptr<webview2::WebViewHost>>)> done) override;
  // Downloads come through the real adapter, over the SDK's interfaces faked in process.
  DownloadSource& downloads() override { return downloads_; }

 private:
  class Host;
  void followUnknownScheme();
  void startDownload();

  WindowsLoop loop_;
  webview2::WebView2Downloads downloads_;
  FakeWebView2* view_;  // the engine's view, for its downloads
  std::unique_ptr<webview2::WebView2Downloads::Watch> watch_;
  WebViewHandlers handlers_;
  std::shared_ptr<FakeEngineController> controller_;
  bool loaded_ = false;
  bool followWhenLoaded_ = false;
  // Whether the port is still there when a posted step runs.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavrin::testing
