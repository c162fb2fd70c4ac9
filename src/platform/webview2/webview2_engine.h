#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "core/loop.h"
#include "platform/webview2/web_engine_port.h"
#include "platform/webview2/webview2_downloads.h"

// The SDK's interfaces, declared by its header; only pointers are named here.
struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace tavrin::webview2 {

// The system's web view behind WebEnginePort. Its environment (the engine's processes, over one
// user data folder that keeps cookies and storage between runs) starts on the first createView;
// views asked for meanwhile wait for it. A failed start fails the views waiting for it, and the
// next createView tries again.
//
// Each view gets settings fit for an app (no engine error page, so that ours shows; no developer
// tools; no status bar) and the WebView2WebView adapter over its handlers; its downloads go to
// downloads(). A view whose parent
// window has gone by the time the engine answers is closed and answered with an error. Views
// still being made when the engine goes are never answered; their controllers are closed.
//
// Lives and dies on one thread, the one the engine calls back on (a COM single-threaded
// apartment with a message loop).
class WebView2Engine final : public WebEnginePort {
 public:
  // CreateCoreWebView2EnvironmentWithOptions, the loader's or a stand-in.
  using CreateEnvironment = std::function<HRESULT(
      PCWSTR browserFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)>;

  // Answers on a loop of its own over this thread's message queue.
  WebView2Engine(CreateEnvironment create, std::wstring userDataFolder);
  // Answers on `loop`, which outlives the engine and the views it makes.
  WebView2Engine(Loop& loop, CreateEnvironment create, std::wstring userDataFolder);
  ~WebView2Engine() override;
  WebView2Engine(const WebView2Engine&) = delete;
  WebView2Engine& operator=(const WebView2Engine&) = delete;

  void createView(HWND parent, const std::string& initialUrl, WebViewHandlers handlers,
                  std::function<void(Result<std::unique_ptr<WebViewHost>>)> done) override;
  DownloadSource& downloads() override;

  class Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace tavrin::webview2
