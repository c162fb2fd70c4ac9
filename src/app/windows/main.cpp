// tavrin.exe: the site in the system's web view (WebView2).
#include <ole2.h>
#include <windows.h>

#include <optional>
#include <string>

#include <knownfolders.h>

#include "app/windows/windows_app.h"
#include "config.h"
#include "core/log.h"
#include "platform/webview2/webview2_engine.h"
#include "platform/webview2/webview2_loader.h"
#include "platform/windows/windows_fonts.h"
#include "platform/windows/windows_known_folders.h"
#include "platform/windows/windows_loop.h"
#include "platform/windows/windows_single_instance.h"
#include "platform/windows/windows_strings.h"
#include "platform/windows/windows_url_launcher.h"
#include "views/win32/startup_failure_window.h"

namespace tavrin {
namespace {

// Where a person gets the system's web view.
constexpr char kRuntimeDownloadPage[] =
    "https://developer.microsoft.com/microsoft-edge/webview2/#download";

constexpr char kRuntimeMissing[] =
    "Tavrin shows its site in the system's web view, the Microsoft Edge WebView2 Runtime, "
    "which is missing on this computer. Install it from Microsoft's download page, then start "
    "Tavrin again.";

// A failed start: said in the log (standard error when there is one) and in the window, which
// ends the program with status 1 once closed.
int failStart(HINSTANCE instance, const std::string& text,
              std::optional<StartupFailureOffer> offer = std::nullopt) {
  logWarning("tavrin: " + text);
  runStartupFailureWindow(instance, text, std::move(offer));
  return 1;
}

int run(HINSTANCE instance) {
  // One window: a second start brings the first one's to the front.
  SingleInstance single(L"io.github.tavrin.Tavrin");
  if (!single.first()) {
    // The first copy shows its window, or the window that says why it could not start.
    if (!SingleInstance::bringRunningToFront(WindowsApp::kWindowClass)) {
      SingleInstance::bringRunningToFront(kStartupFailureWindowClass);
    }
    return 0;
  }
  const std::optional<std::wstring> folder = webview2::programFolder();
  if (!folder) return failStart(instance, "Tavrin could not find the folder it was started from.");
  loadPrivateFonts(*folder + L"\\fonts");

  auto loader = webview2::Loader::load(*folder);
  if (!loader.ok()) {
    return failStart(instance,
                     "Tavrin could not start the system's web view: " + loader.error().message);
  }
  if (!loader.value()->runtimeVersion()) {
    WindowsLoop loop;
    WindowsUrlLauncher launcher(loop);
    return failStart(instance, kRuntimeMissing,
                     StartupFailureOffer{"Open download page", [&launcher] {
                                           launcher.launch(kRuntimeDownloadPage, true,
                                                           [](Result<bool>) {});
                                         }});
  }
  // The engine keeps the site's cookies and storage here, so a person stays signed in.
  const std::optional<std::string> localData = windows::knownFolder(FOLDERID_LocalAppData);
  if (!localData) {
    return failStart(instance, "Tavrin could not find the folder for its data (Local AppData).");
  }
  webview2::WebView2Engine engine(loader.value()->createEnvironment(),
                                  windows::widen(*localData) + L"\\Tavrin\\WebView2");
  WindowsApp app(instance, AppConfig{build::kHomeUrl, build::kHomeHost, build::kFbWebRootUrl},
                 engine);
  return app.run();
}

}  // namespace
}  // namespace tavrin

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // The engine, the shell's dialogs and drag and drop need the UI thread in a single-threaded
  // apartment with OLE, for the program's whole life; the one-call scopes elsewhere then only
  // count up and down.
  const HRESULT ole = ::OleInitialize(nullptr);
  const int status = tavrin::run(instance);
  if (SUCCEEDED(ole)) ::OleUninitialize();
  return status;
}
