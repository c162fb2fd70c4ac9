// The whole Windows program under Wine, with a stand-in for the system's web view: start-up, the
// intro, the web page screen with its bar, an alert for a link nothing handles, the end, and
// what it left in the settings.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/look.h"
#include "fake_engine_port.h"
#include "other_windows.h"
#include "screen_capture.h"

namespace {

using namespace std::chrono_literals;
using namespace tavrin::testing;

constexpr COLORREF kBrand = RGB((tavrin::brandColor >> 16) & 0xff, (tavrin::brandColor >> 8) & 0xff,
                                tavrin::brandColor & 0xff);

using Capture = ScreenCapture;

// Runs `commandLine` and yields its standard output; "" when it failed or took too long.
std::string outputOf(std::wstring commandLine) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!::CreatePipe(&read, &write, &inherit, 0)) return {};
  ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = write;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  const bool started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  ::CloseHandle(write);
  std::string out;
  if (started) {
    char buffer[4096];
    DWORD got = 0;
    // Ends when the child has ended and the pipe's last writer with it.
    while (::ReadFile(read, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
      out.append(buffer, got);
    }
    if (::WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
      ::TerminateProcess(process.hProcess, 99);
      out.clear();
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  ::CloseHandle(read);
  return out;
}

std::wstring knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) folder = path;
  ::CoTaskMemFree(path);
  return folder;
}

std::wstring documentsFolder() {
  return knownFolder(FOLDERID_Documents);
}

// Where the program keeps what its window looked like.
std::wstring windowStateFile() {
  return knownFolder(FOLDERID_LocalAppData) + L"\\Tavrin\\window.ini";
}

// The program, started; ended by force if a test leaves it running.
class Program {
 public:
  Program() {
    std::wstring commandLine = L"\"" + windowsPath(TAVRIN_FAKE_ENGINE_EXE) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                         &startup, &process)) {
      ::CloseHandle(process.hThread);
      process_ = process.hProcess;
      pid_ = process.dwProcessId;
    }
  }
  ~Program() {
    if (process_ == nullptr) return;
    if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) ::TerminateProcess(process_, 99);
    ::CloseHandle(process_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return process_ != nullptr; }
  HANDLE process() const { return process_; }
  // Its main window, once shown (it exists before it has its kept size and state).
  HWND window() const {
    HWND found = nullptr;
    waitFor(
        [&] {
          found = windowOf(pid_, L"TavrinMain");
          return found != nullptr && ::IsWindowVisible(found);
        },
        60s, 10ms);
    return found;
  }
  // Closes the window as a person does; yields the exit status, or nothing when it did not end.
  std::optional<DWORD> close(HWND window) const {
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(process_, 30000) != WAIT_OBJECT_0) return std::nullopt;
    DWORD status = 99;
    ::GetExitCodeProcess(process_, &status);
    return status;
  }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

TEST(WholeProgramOverAFakeEngine, IntroPageAlertForAnUnknownSchemeEndAndTheSettingsWritten) {
  const std::wstring shots = windowsPath(TAVRIN_SHOTS_DIR);
  std::filesystem::create_directories(std::filesystem::path(shots));
  // A first start, which writes the settings anew.
  const std::wstring documents = documentsFolder();
  ASSERT_FALSE(documents.empty());
  for (const wchar_t* name : {L"browser.kvbx", L"browser.lock", L"setting.kvbx", L"setting.lock"}) {
    ::DeleteFileW((documents + L"\\" + name).c_str());
  }

  ::DeleteFileW(windowStateFile().c_str());  // at the default size

  const Program program;
  ASSERT_TRUE(program.started()) << "the program did not start: " << ::GetLastError();
  const HWND window = program.window();
  ASSERT_NE(window, nullptr) << "no main window";
  EXPECT_EQ(textOf(window), L"Tavrin");

  // The intro: brandColor all over but for the globe, to the corners. It shows for a second
  // after its first paint, so it is looked for often; a capture taken while the window is still
  // being painted for the first time may be mostly brandColor but not yet to its corners.
  ASSERT_TRUE(waitFor(
      [&] {
        Capture shot(window);
        if (shot.width() == 0 || shot.share(kBrand) < 0.8) return false;
        if (shot.at(2, 2) != kBrand || shot.at(shot.width() - 3, shot.height() - 3) != kBrand) {
          return false;
        }
        shot.save(shots + L"\\intro.bmp");
        return true;
      },
      30s, 10ms))
      << "no intro in brandColor to its corners";

  // The web page screen: the fake page fills it, the bar lies over it at the right.
  HWND page = nullptr;
  ASSERT_TRUE(waitFor(
      [&] {
        page = nullptr;
        for (const Control& c : controlsOf(window)) {
          if (c.className == tavrin::testing::kFakePageClass && ::IsWindowVisible(c.window)) {
            page = c.window;
          }
        }
        return page != nullptr && Capture(window).share(tavrin::testing::kFakePageColour) > 0.7;
      },
      60s))
      << "the fake page is not on screen";
  HWND home = nullptr;
  ASSERT_TRUE(waitFor(
      [&] {
        home = findControl(window, L"Button", L"Home");
        return home != nullptr && ::IsWindowVisible(home);
      },
      30s))
      << "no Home button";
  {
    Capture shot(window);
    shot.save(shots + L"\\page.bmp");
    EXPECT_EQ(shot.at(shot.width() / 3, shot.height() / 2), tavrin::testing::kFakePageColour);
    RECT bar;
    ::GetWindowRect(home, &bar);
    ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&bar), 2);
    EXPECT_GT(bar.left, shot.width() / 2) << "the bar is not at the right";
    EXPECT_NE(shot.at((bar.left + bar.right) / 2, (bar.top + bar.bottom) / 2),
              tavrin::testing::kFakePageColour)
        << "the Home button is not drawn over the page";
    // The page shows through the panel beside the disc: black at 0x8A over it.
    const COLORREF panel = shot.at(bar.left - 2, (bar.top + bar.bottom) / 2);
    const auto through = [](BYTE page) { return page * (255 - 0x8A) / 255; };
    EXPECT_NEAR(GetRValue(panel), through(GetRValue(tavrin::testing::kFakePageColour)), 2);
    EXPECT_NEAR(GetGValue(panel), through(GetGValue(tavrin::testing::kFakePageColour)), 2);
    EXPECT_NEAR(GetBValue(panel), through(GetBValue(tavrin::testing::kFakePageColour)), 2);
  }

  // A link nothing handles: the alert says so.
  ::PostMessageW(page, ::RegisterWindowMessageW(tavrin::testing::kFollowUnknownSchemeMessage), 0,
                 0);
  HWND title = nullptr;
  ASSERT_TRUE(
      waitFor([&] { return (title = findControl(window, L"Static", L"Alert!")) != nullptr; }, 30s))
      << "no alert";
  bool says = false;
  HWND ok = nullptr;
  for (const Control& c : controlsOf(window)) {
    if (c.text.rfind(L"Unknown Webpage URI", 0) == 0) says = true;
    if (_wcsicmp(c.className.c_str(), L"Button") == 0 && c.text == L"OK") ok = c.window;
  }
  EXPECT_TRUE(says) << "the alert does not name the unknown address";
  EXPECT_FALSE(::IsWindowVisible(home)) << "the bar floats over the alert";
  ASSERT_NE(ok, nullptr);
  // Once it is drawn.
  waitFor([&] { return Capture(window).share(tavrin::testing::kFakePageColour) < 0.7; }, 10s);
  Capture(window).save(shots + L"\\alert.bmp");

  // "OK" closes it and leaves the page.
  ::SendMessageW(::GetParent(ok), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(ok), BN_CLICKED),
                 reinterpret_cast<LPARAM>(ok));
  EXPECT_TRUE(waitFor([&] { return !::IsWindow(title) || !::IsWindowVisible(title); }, 30s))
      << "the alert stays";
  EXPECT_TRUE(::IsWindow(page));
  EXPECT_TRUE(waitFor([&] { return ::IsWindowVisible(home) != FALSE; }, 10s))
      << "the bar is gone after the alert";

  // Closing the window ends the program, with status 0.
  EXPECT_EQ(program.close(window), std::optional<DWORD>(0));

  // The settings it wrote, read back by the box tool.
  const std::wstring tool = L"\"" + windowsPath(TAVRIN_BOX_EXE) + L"\" dump ";
  const std::string browser = outputOf(tool + L"\"" + documents + L"\\browser.kvbx\"");
  EXPECT_NE(browser.find("\"key\": \"history\""), std::string::npos) << browser;
  const std::string setting = outputOf(tool + L"\"" + documents + L"\\setting.kvbx\"");
  EXPECT_NE(setting.find("\"key\": \"bottombar\""), std::string::npos) << setting;
  EXPECT_NE(setting.find("\"value\": \"right\""), std::string::npos) << setting;
}

TEST(WholeProgramOverAFakeEngine, TheWindowComesBackAtTheSizeAndMaximisedAsItWasClosed) {
  ::DeleteFileW(windowStateFile().c_str());
  const auto sizeOf = [](HWND window) {
    RECT r;
    ::GetWindowRect(window, &r);
    return std::pair{r.right - r.left, r.bottom - r.top};
  };
  {
    const Program program;
    const HWND window = program.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(sizeOf(window), (std::pair{1024L, 768L})) << "the default size";
    ::SetWindowPos(window, nullptr, 0, 0, 800, 600, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_EQ(program.close(window), std::optional<DWORD>(0));
  }
  {
    const Program program;
    const HWND window = program.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(sizeOf(window), (std::pair{800L, 600L}));
    EXPECT_FALSE(::IsZoomed(window));
    ::ShowWindowAsync(window, SW_MAXIMIZE);
    ASSERT_TRUE(waitFor([&] { return ::IsZoomed(window) != FALSE; }, 10s));
    ASSERT_EQ(program.close(window), std::optional<DWORD>(0));
  }
  {
    const Program program;
    const HWND window = program.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(::IsZoomed(window)) << "maximised again";
    // Restored, it has the size it had before it was maximised.
    ::ShowWindowAsync(window, SW_RESTORE);
    ASSERT_TRUE(waitFor([&] { return !::IsZoomed(window); }, 10s));
    EXPECT_EQ(sizeOf(window), (std::pair{800L, 600L}));
    ASSERT_EQ(program.close(window), std::optional<DWORD>(0));
  }
  ::DeleteFileW(windowStateFile().c_str());
}

TEST(WholeProgramOverAFakeEngine, ADownloadIsSavedBesideThePersonsFileAndShownInANotice) {
  const std::filesystem::path downloads = knownFolder(FOLDERID_Downloads);
  ASSERT_FALSE(downloads.empty());
  std::filesystem::create_directories(downloads);
  const std::filesystem::path mine = downloads / kFakeDownloadName;
  const std::filesystem::path saved = downloads / "fake-download (1).txt";
  std::filesystem::remove(saved);
  { std::ofstream(mine, std::ios::binary) << "mine"; }
  const auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  const Program program;
  const HWND window = program.window();
  ASSERT_NE(window, nullptr);
  HWND page = nullptr;
  ASSERT_TRUE(waitFor(
      [&] {
        page = findControl(window, tavrin::testing::kFakePageClass, L"");
        return page != nullptr && ::IsWindowVisible(page) &&
               Capture(window).share(tavrin::testing::kFakePageColour) > 0.7;
      },
      60s))
      << "the fake page is not on screen";
  ::PostMessageW(page, ::RegisterWindowMessageW(kStartDownloadMessage), 0, 0);
  const std::wstring told = L"Download fake-download (1).txt: Saved in Downloads \u00b7 " +
                            std::to_wstring(std::string(kFakeDownloadData).size()) + L" bytes";
  HWND notice = nullptr;
  ASSERT_TRUE(waitFor(
      [&] {
        notice = findControl(window, L"TavrinDownloadNotice", told);
        return notice != nullptr && ::IsWindowVisible(notice);
      },
      30s))
      << "no notice of the saved download";
  EXPECT_NE(findControl(notice, L"Button", L"Open"), nullptr);
  EXPECT_NE(findControl(notice, L"Button", L"Show in folder"), nullptr);
  const Capture shot(window);
  shot.save(windowsPath(TAVRIN_SHOTS_DIR) + L"\\download.bmp");
  RECT card;
  ::GetWindowRect(notice, &card);
  ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&card), 2);
  EXPECT_EQ(shot.at(card.left + 4, card.bottom - 20), kBrand) << "the notice is not drawn";

  EXPECT_EQ(read(saved), kFakeDownloadData);
  EXPECT_EQ(read(mine), "mine");
  for (const auto& entry : std::filesystem::directory_iterator(downloads)) {
    EXPECT_NE(entry.path().filename().string().rfind(".tavrin-download-", 0), 0u)
        << "a work folder was left: " << entry.path().string();
  }
  ASSERT_EQ(program.close(window), std::optional<DWORD>(0));
  std::filesystem::remove(saved);
  std::filesystem::remove(mine);
}

}  // namespace
