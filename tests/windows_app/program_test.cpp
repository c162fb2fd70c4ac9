// tavrin.exe as a person meets it on a Windows machine without the system's web view (Wine has
// none): the real loader finds no runtime, and the start-up failure window says so.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "other_windows.h"

namespace {

using namespace std::chrono_literals;
using namespace tavrin::testing;

// This program doubles as the browser the test registers for https: started as
//   program_test.exe --tavrin-record FILE URL
// it writes URL to FILE and exits before the tests would run.
const bool kRecorder = [] {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 4 || std::wstring(argv[1]) != L"--tavrin-record") return false;
  {
    std::wofstream out(std::filesystem::path(std::wstring(argv[2]) + L".part"));
    out << argv[3];
  }
  ::MoveFileExW((std::wstring(argv[2]) + L".part").c_str(), argv[2], MOVEFILE_REPLACE_EXISTING);
  ::ExitProcess(0);
}();

std::wstring thisProgram() {
  wchar_t path[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return std::wstring(path, n);
}

void setString(HKEY key, const wchar_t* name, const std::wstring& value) {
  ASSERT_EQ(::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// https opens this program as the recorder, for everyone in this (throw-away) prefix. Wine 8
// shows HKEY_CLASSES_ROOT as the machine's classes only.
void registerBrowser(const std::wstring& recorded) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\https", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  setString(key, nullptr, L"URL:HyperText Transfer Protocol with privacy");
  setString(key, L"URL Protocol", L"");
  ::RegCloseKey(key);
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\https\\shell");
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\https\\shell\\open\\command",
                              0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  setString(key, nullptr,
            L"\"" + thisProgram() + L"\" --tavrin-record \"" + recorded + L"\" \"%1\"");
  ::RegCloseKey(key);
}

TEST(WindowsProgram, WithoutTheSystemsWebViewItSaysSoOffersTheDownloadAndEnds) {
  wchar_t temp[MAX_PATH + 1];
  ::GetTempPathW(MAX_PATH + 1, temp);
  const std::wstring recorded =
      std::wstring(temp) + L"tavrin-browser-" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
  ::DeleteFileW(recorded.c_str());
  registerBrowser(recorded);

  // The build's program, or one unpacked from the package.
  const char* unpacked = std::getenv("TAVRIN_EXE_UNDER_TEST");
  std::wstring commandLine =
      L"\"" + windowsPath(unpacked != nullptr ? unpacked : TAVRIN_EXE) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process))
      << "tavrin.exe did not start: " << ::GetLastError();
  ::CloseHandle(process.hThread);
  struct Ender {
    HANDLE process;
    ~Ender() {
      if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) ::TerminateProcess(process, 99);
      ::CloseHandle(process);
    }
  } ender{process.hProcess};

  HWND window = nullptr;
  ASSERT_TRUE(waitFor([&] { return (window = windowOf(process.dwProcessId)) != nullptr; }, 60s))
      << "no window";
  EXPECT_EQ(textOf(window), L"Tavrin");

  HWND offer = nullptr, close = nullptr;
  std::wstring text;
  for (const Control& c : controlsOf(window)) {
    if (c.className == L"Edit") text = c.text;
    if (c.className == L"Button" && c.text == L"Open download page") offer = c.window;
    if (c.className == L"Button" && c.text == L"Close") close = c.window;
  }
  EXPECT_EQ(text,
            L"Tavrin shows its site in the system's web view, the Microsoft Edge WebView2 "
            L"Runtime, which is missing on this computer. Install it from Microsoft's download "
            L"page, then start Tavrin again.");
  ASSERT_NE(offer, nullptr);
  ASSERT_NE(close, nullptr);

  // The offer hands the download page to the browser; the window stays.
  press(offer);
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(recorded); }, 30s))
      << "nothing reached the browser";
  std::wifstream in{std::filesystem::path(recorded)};
  std::wstring url;
  std::getline(in, url);
  EXPECT_EQ(url, L"https://developer.microsoft.com/microsoft-edge/webview2/#download");
  EXPECT_EQ(::WaitForSingleObject(process.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(::IsWindowVisible(window));

  // Close ends the program with status 1.
  press(close);
  ASSERT_EQ(::WaitForSingleObject(process.hProcess, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  EXPECT_EQ(status, 1u);
  ::DeleteFileW(recorded.c_str());
}

}  // namespace
