// A page's notifications as balloons of the notification area, over a recorder in place of the
// shell, with a real main window the click brings forward.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "views/win32/notification_balloons.h"

namespace tavrin {
namespace {

class RecordingArea final : public NotifyArea {
 public:
  struct Call {
    DWORD message;
    NOTIFYICONDATAW data;
  };
  bool notify(DWORD message, const NOTIFYICONDATAW& data) override {
    calls.push_back({message, data});
    return true;
  }
  std::vector<DWORD> messages() const {
    std::vector<DWORD> out;
    for (const Call& c : calls) out.push_back(c.message);
    return out;
  }
  std::vector<Call> calls;
};

class PageNote final : public webview2::PageNotification {
 public:
  PageNote(std::wstring title, std::wstring body)
      : title_(std::move(title)), body_(std::move(body)) {}
  std::wstring title() const override { return title_; }
  std::wstring body() const override { return body_; }
  void reportShown() override { ++shown; }
  void reportClicked() override { ++clicked; }
  void reportClosed() override { ++closed; }
  void setCloseListener(std::function<void()> listener) override { close = std::move(listener); }

  int shown = 0;
  int clicked = 0;
  int closed = 0;
  std::function<void()> close;  // the page calls close()

 private:
  std::wstring title_;
  std::wstring body_;
};

HWND topWindow(const wchar_t* title) {
  return ::CreateWindowExW(0, L"STATIC", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 300, 200,
                           nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
}

void pumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    ::Sleep(20);
  }
}

TEST(Win32Notifications, ABalloonShowsThePagesWordsAndAClickBringsTheMainWindowForward) {
  HWND main = topWindow(L"Main");
  HWND other = topWindow(L"Other");
  ::ShowWindow(main, SW_MINIMIZE);
  ::SetForegroundWindow(other);
  RecordingArea area;
  {
    NotificationBalloons balloons(main, ::LoadIconW(nullptr, IDI_APPLICATION), area);
    auto note = std::make_shared<PageNote>(L"<b>Ann</b> wrote", L"hi\nthere");
    balloons.show(note);
    ASSERT_EQ(area.messages(), (std::vector<DWORD>{NIM_ADD, NIM_SETVERSION, NIM_MODIFY}));
    const NOTIFYICONDATAW& added = area.calls[0].data;
    EXPECT_EQ(added.hWnd, balloons.callbackWindow());
    EXPECT_EQ(added.uCallbackMessage, NotificationBalloons::kCallbackMessage);
    const NOTIFYICONDATAW& shown = area.calls[2].data;
    EXPECT_TRUE(shown.uFlags & NIF_INFO);
    EXPECT_STREQ(shown.szInfoTitle, L"<b>Ann</b> wrote") << "text as it is, no markup read";
    EXPECT_STREQ(shown.szInfo, L"hi there");
    EXPECT_EQ(note->shown, 1);

    ::SendMessageW(balloons.callbackWindow(), NotificationBalloons::kCallbackMessage, 0,
                   MAKELPARAM(NIN_BALLOONUSERCLICK, 1));
    pumpUntil([&] { return ::GetForegroundWindow() == main; });
    EXPECT_FALSE(::IsIconic(main));
    EXPECT_EQ(::GetForegroundWindow(), main);
    EXPECT_EQ(note->clicked, 1);
    EXPECT_EQ(note->closed, 1);
    EXPECT_EQ(area.calls.back().message, static_cast<DWORD>(NIM_DELETE)) << "no icon left";
  }
  EXPECT_EQ(area.calls.back().message, static_cast<DWORD>(NIM_DELETE));
  ::DestroyWindow(other);
  ::DestroyWindow(main);
}

TEST(Win32Notifications, ClosedByThePageReplacedByANewerOrAtTheEndEachIsToldClosedOnce) {
  HWND main = topWindow(L"Main");
  RecordingArea area;
  auto first = std::make_shared<PageNote>(L"One", L"");
  auto second = std::make_shared<PageNote>(L"Two", L"b");
  auto third = std::make_shared<PageNote>(L"Three", L"c");
  {
    NotificationBalloons balloons(main, nullptr, area);
    balloons.show(first);
    EXPECT_STREQ(area.calls.back().data.szInfo, L" ") << "a title alone still shows";
    first->close();
    EXPECT_EQ(first->closed, 1);
    EXPECT_EQ(area.calls.back().message, static_cast<DWORD>(NIM_DELETE));

    balloons.show(second);
    balloons.show(third);
    EXPECT_EQ(second->closed, 1);
    EXPECT_STREQ(area.calls.back().data.szInfoTitle, L"Three");
    second->close();  // late: the balloon is the third's
    EXPECT_EQ(third->closed, 0);
    ::SendMessageW(balloons.callbackWindow(), NotificationBalloons::kCallbackMessage, 0,
                   MAKELPARAM(NIN_BALLOONTIMEOUT, 1));
    EXPECT_EQ(third->closed, 1);
    EXPECT_EQ(third->clicked, 0);
    balloons.show(std::make_shared<PageNote>(L"Four", L"d"));
  }
  EXPECT_EQ(area.calls.back().message, static_cast<DWORD>(NIM_DELETE)) << "removed at the end";
  EXPECT_EQ(first->closed + second->closed + third->closed, 3);
  ::DestroyWindow(main);
}

TEST(Win32Notifications, TextIsCutToTheShellsFieldsNeverInsideACharacter) {
  const std::wstring pair = L"\U0001F4AC";  // one character, two UTF-16 units
  struct Case {
    const char* name;
    std::wstring text;
    size_t capacity;
    std::wstring fitted;
  };
  const std::vector<Case> cases = {
      {"short", L"Hello", 64, L"Hello"},
      {"exactly full", std::wstring(63, L'a'), 64, std::wstring(63, L'a')},
      {"one over", std::wstring(64, L'a'), 64, std::wstring(63, L'a')},
      {"a pair across the end", std::wstring(62, L'a') + pair, 64, std::wstring(62, L'a')},
      {"a pair just inside", std::wstring(61, L'a') + pair + L"b", 64,
       std::wstring(61, L'a') + pair},
      {"a long body", std::wstring(300, L'x'), 256, std::wstring(255, L'x')},
      {"control characters", L"a\tb\r\nc\x7f", 64, L"a b  c "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fitShellText(c.text, c.capacity), c.fitted);
  }
}

}  // namespace
}  // namespace tavrin
