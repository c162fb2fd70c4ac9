// tavrin.exe: the site in the system's web view (WebView2).
#include <windows.h>

#include <optional>
#include <string>

#include "core/log.h"
#include "platform/webview2/webview2_loader.h"
#include "platform/windows/windows_fonts.h"
#include "platform/windows/windows_loop.h"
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
  const std::optional<std::wstring> folder = webview2::programFolder();
  if (!folder) return failStart(instance, "Tavrin could not find the folder it was started from.");
  loadPrivateFonts(*folder + L"\\fonts");

  WindowsLoop loop;
  WindowsUrlLauncher launcher(loop);
  auto loader = webview2::Loader::load(*folder);
  if (!loader.ok()) {
    return failStart(instance,
                     "Tavrin could not start the system's web view: " + loader.error().message);
  }
  const std::optional<std::wstring> runtime = loader.value()->runtimeVersion();
  if (!runtime) {
    return failStart(instance, kRuntimeMissing,
                     StartupFailureOffer{"Open download page", [&launcher] {
                                           launcher.launch(kRuntimeDownloadPage, true,
                                                           [](Result<bool>) {});
                                         }});
  }
  return failStart(instance,
                   "This version of Tavrin for Windows cannot show its site yet (the "
                   "system's web view " +
                       windows::narrow(*runtime) + " was found).");
}

}  // namespace
}  // namespace tavrin

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  return tavrin::run(instance);
}
