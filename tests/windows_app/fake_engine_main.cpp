// tavrin-fake-engine.exe: tavrin.exe's program with a stand-in for the system's web view, for
// running it whole where there is none (Wine). Without the single-instance guard: each test
// starts its own copy.
#include <windows.h>

#include <optional>
#include <string>

#include "app/windows/windows_app.h"
#include "config.h"
#include "fake_engine_port.h"
#include "platform/webview2/webview2_loader.h"
#include "platform/windows/windows_fonts.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  using namespace tavrin;
  if (const std::optional<std::wstring> folder = webview2::programFolder()) {
    loadPrivateFonts(*folder + L"\\fonts");
  }
  testing::FakeEnginePort engine;
  WindowsApp app(instance, AppConfig{build::kHomeUrl, build::kHomeHost, build::kFbWebRootUrl},
                 engine);
  return app.run();
}
