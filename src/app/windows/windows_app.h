#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app_config.h"
#include "pages/view_state.h"
#include "platform/webview2/web_engine_port.h"
#include "platform/windows/windows_connectivity.h"
#include "platform/windows/windows_documents_dir.h"
#include "platform/windows/windows_download_folder.h"
#include "platform/windows/windows_file_manager.h"
#include "platform/windows/windows_loop.h"
#include "platform/windows/windows_url_launcher.h"
#include "shell/connectivity_probe.h"
#include "shell/startup.h"
#include "storage/box_store.h"
#include "views/win32/win32_navigator.h"

namespace tavrin {

// The Windows program's root: start-up, then the main window with the intro, which hands over to
// the web page screen on the engine `engine` makes views with.
class WindowsApp {
 public:
  static constexpr const wchar_t* kWindowClass = L"TavrinMain";
  static constexpr int kDefaultWidth = 1024;  // logical pixels
  static constexpr int kDefaultHeight = 768;

  WindowsApp(HINSTANCE instance, AppConfig config, webview2::WebEnginePort& engine);
  ~WindowsApp();
  WindowsApp(const WindowsApp&) = delete;
  WindowsApp& operator=(const WindowsApp&) = delete;

  // Runs start-up and then the window until it is closed. Yields the program's status: 0 after
  // the window closed, 1 after a failed start (shown in the start-up failure window).
  int run();

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void startRoot();
  std::unique_ptr<Screen> makeWebPage();
  // Keeps the window's size when not maximised (logical pixels) and whether it is maximised.
  void keepWindowState();

  HINSTANCE instance_;
  AppConfig config_;
  webview2::WebEnginePort& engine_;
  WindowsLoop loop_;
  WindowsUrlLauncher launcher_{loop_};
  WindowsDocumentsDirectory documents_{loop_};
  WindowsConnectivityService connectivity_{loop_};
  ConnectivityProbe probe_{connectivity_};
  // Downloads go to the Downloads known folder; Explorer shows them, the shell opens them.
  WindowsDownloadFolder downloadFolder_;
  WindowsFileManager fileManager_{loop_};
  WindowsFileOpener fileOpener_{fileManager_, loop_};
  storage::BoxStore store_{loop_};
  ViewState viewState_;
  HWND window_ = nullptr;
  std::unique_ptr<Win32Navigator> navigator_;
  bool closed_ = false;
};

}  // namespace tavrin
