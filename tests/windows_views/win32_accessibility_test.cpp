// Tavrin's own Win32 windows as a screen reader finds them: through the system's accessibility
// objects (oleacc), under Wine on a private display.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <oleacc.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/app_config.h"
#include "platform/windows/windows_com.h"
#include "views/win32/intro_page.h"
#include "views/win32/navbar.h"
#include "views/win32/startup_failure_window.h"
#include "win32_views_fixture.h"

namespace tavrin {
namespace {

// What a reader is told about a window's client area. For a standard control (a button, a
// static text) the role is the one the system's proxy for its class gives, which Wine's oleacc
// does not have (it says "client" for every class): there its class stands for the role.
struct Read {
  std::wstring className;
  LONG role = 0;
  std::wstring name;
  std::wstring description;
  LONG state = 0;
};

std::wstring taken(BSTR text) {
  std::wstring out = text != nullptr ? std::wstring(text, ::SysStringLen(text)) : L"";
  ::SysFreeString(text);
  return out;
}

Read readerSees(HWND window) {
  Read read;
  wchar_t name[64] = L"";
  ::GetClassNameW(window, name, 64);
  read.className = name;
  IAccessible* object = nullptr;
  const HRESULT hr = ::AccessibleObjectFromWindow(window, OBJID_CLIENT, __uuidof(IAccessible),
                                                  reinterpret_cast<void**>(&object));
  EXPECT_TRUE(SUCCEEDED(hr) && object != nullptr) << std::hex << hr;
  if (object == nullptr) return read;
  VARIANT self;
  ::VariantInit(&self);
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  VARIANT v;
  ::VariantInit(&v);
  if (SUCCEEDED(object->get_accRole(self, &v)) && v.vt == VT_I4) read.role = v.lVal;
  ::VariantClear(&v);
  if (SUCCEEDED(object->get_accState(self, &v)) && v.vt == VT_I4) read.state = v.lVal;
  ::VariantClear(&v);
  BSTR text = nullptr;
  if (SUCCEEDED(object->get_accName(self, &text))) read.name = taken(text);
  text = nullptr;
  if (SUCCEEDED(object->get_accDescription(self, &text))) read.description = taken(text);
  object->Release();
  return read;
}

// The visible child windows of `window`, in their order, as a reader walks them.
std::vector<HWND> shownChildren(HWND window) {
  std::vector<HWND> found;
  for (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (::IsWindowVisible(child)) found.push_back(child);
  }
  return found;
}

// A page that records what the bar asks of it; it has somewhere to go back to.
class RecordingController final : public WebViewController {
 public:
  explicit RecordingController(Loop& loop) : loop_(loop) {}
  void loadUrl(const std::string& url) override { calls.push_back("load " + url); }
  void goBack() override { calls.push_back("back"); }
  void reload(bool) override { calls.push_back("reload"); }
  void canGoBack(std::function<void(Result<bool>)> done) override {
    loop_.post([done] { done(true); });
  }
  void evaluateJavascript(const std::string&,
                          std::function<void(Result<std::optional<std::string>>)>) override {}
  void setBackForwardChangedListener(std::function<void()>) override {}

  std::vector<std::string> calls;

 private:
  Loop& loop_;
};

class Win32Accessibility : public Win32Views {
 protected:
  windows::ComScope com_;
};

TEST_F(Win32Accessibility, IntroAlertAndSnackbarReadAsWhatTheyAre) {
  navigator_->replaceAll([&]() -> std::unique_ptr<Screen> {
    return std::make_unique<IntroPage>(loop_, *navigator_, solid(kRed));
  });
  HWND intro = navigator_->topScreen()->window();
  navigator_->showDialog({"Open another application?",
                          "A page wants to open mailto: with Mail.",
                          {{"Cancel", [] {}}, {"Open", [] {}}}});
  HWND scrim = navigator_->topDialogWindow();
  const std::vector<HWND> layers = shownChildren(scrim);
  ASSERT_EQ(layers.size(), 1u) << "the card alone lies on the scrim";
  HWND card = layers[0];
  navigator_->showSnackbar({"Saved", "All is well", Snackbar::Place::Bottom, 60s});

  struct Case {
    const char* what;
    HWND window;
    LONG role;
    std::wstring name;
    std::wstring description;
  };
  const Case cases[] = {
      // The emblem is a private-use glyph: never read out as one.
      {"intro", intro, ROLE_SYSTEM_GRAPHIC, L"Tavrin", L""},
      {"scrim", scrim, ROLE_SYSTEM_CLIENT, L"", L""},
      {"alert", card, ROLE_SYSTEM_DIALOG, L"Open another application?",
       L"A page wants to open mailto: with Mail."},
      {"snackbar", navigator_->snackbarWindow(), ROLE_SYSTEM_ALERT, L"Saved", L"All is well"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Read read = readerSees(c.window);
    EXPECT_EQ(read.role, c.role);
    EXPECT_EQ(read.name, c.name);
    EXPECT_EQ(read.description, c.description);
  }

  // Inside the alert: its texts, then its buttons by their labels, the first with the focus.
  struct Part {
    std::wstring className;
    std::wstring name;
    bool focused;
  };
  const std::vector<Part> parts{{L"Static", L"Open another application?", false},
                                {L"Static", L"A page wants to open mailto: with Mail.", false},
                                {L"Button", L"Cancel", true},
                                {L"Button", L"Open", false}};
  const std::vector<HWND> inside = shownChildren(card);
  ASSERT_EQ(inside.size(), parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(i);
    const Read read = readerSees(inside[i]);
    EXPECT_EQ(::lstrcmpiW(read.className.c_str(), parts[i].className.c_str()), 0)
        << read.className.c_str();
    EXPECT_EQ(read.name, parts[i].name);
    EXPECT_EQ((read.state & STATE_SYSTEM_FOCUSED) != 0, parts[i].focused);
    EXPECT_EQ(read.state & (STATE_SYSTEM_UNAVAILABLE | STATE_SYSTEM_INVISIBLE), 0);
  }

  // Modal: the screen beneath, and an alert beneath a newer one, take nothing.
  EXPECT_NE(readerSees(intro).state & STATE_SYSTEM_UNAVAILABLE, 0);
  navigator_->showDialog({"Second", "On top", {{"OK", [] {}}}});
  EXPECT_NE(readerSees(scrim).state & STATE_SYSTEM_UNAVAILABLE, 0);
  EXPECT_EQ(readerSees(navigator_->topDialogWindow()).state & STATE_SYSTEM_UNAVAILABLE, 0);
  navigator_->goBack();  // the snackbar
  navigator_->goBack();
  navigator_->goBack();
  EXPECT_EQ(readerSees(intro).state & STATE_SYSTEM_UNAVAILABLE, 0);
}

TEST_F(Win32Accessibility, BarIsANamedToolbarWhoseButtonsAnAlertMakesInert) {
  navigator_->replaceAll(solid(kRed));
  HWND page = navigator_->topScreen()->window();
  Navbar bar(AppConfig{"https://home.example/", "home.example", ""}, *navigator_, "right", page);
  // As the page screen does: the bar is placed again when its page is enabled or disabled.
  static Navbar* placing = nullptr;
  static WNDPROC pageProc = nullptr;
  placing = &bar;
  pageProc = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
      page, GWLP_WNDPROC,
      reinterpret_cast<LONG_PTR>(+[](HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_ENABLE && placing != nullptr) placing->place();
        return ::CallWindowProcW(pageProc, w, message, wparam, lparam);
      })));
  struct Unplace {
    ~Unplace() { placing = nullptr; }
  } unplace;
  auto controller = std::make_shared<RecordingController>(loop_);
  bar.describe(controller);
  ASSERT_TRUE(runUntil([&] { return ::IsWindowVisible(bar.backButton()) != FALSE; }));

  const Read panel = readerSees(bar.window());
  EXPECT_EQ(panel.role, ROLE_SYSTEM_TOOLBAR);
  EXPECT_EQ(panel.name, L"Navigation");
  struct Case {
    const char* what;
    HWND window;
    std::wstring name;
  };
  const Case cases[] = {{"bar", bar.window(), L"Navigation"},
                        {"home", bar.homeButton(), L"Home"},
                        {"back", bar.backButton(), L"Back"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Read read = readerSees(c.window);
    EXPECT_EQ(read.name, c.name);
    EXPECT_EQ(read.state & (STATE_SYSTEM_UNAVAILABLE | STATE_SYSTEM_INVISIBLE), 0);
  }

  // Under an alert; the focus was on Home.
  ::SetFocus(bar.homeButton());
  navigator_->showDialog({"Alert!", "Something happened.", {{"OK", [] {}}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(readerSees(c.window).state & STATE_SYSTEM_UNAVAILABLE, 0);
  }
  EXPECT_NE(readerSees(bar.window()).state & STATE_SYSTEM_INVISIBLE, 0);
  // A reader's press on a button it found before (what its default action sends) does nothing.
  ::SendMessageW(bar.homeButton(), BM_CLICK, 0, 0);
  ::SendMessageW(bar.backButton(), BM_CLICK, 0, 0);
  EXPECT_EQ(controller->calls, std::vector<std::string>{});

  // Once it has gone, the focus is back on Home.
  navigator_->goBack();
  EXPECT_EQ(::GetFocus(), bar.homeButton());
  EXPECT_EQ(readerSees(bar.homeButton()).state & STATE_SYSTEM_UNAVAILABLE, 0);
  ::SendMessageW(bar.homeButton(), BM_CLICK, 0, 0);
  EXPECT_EQ(controller->calls, std::vector<std::string>{"load https://home.example/"});

  // The keyboard: Tab goes round the buttons, Enter presses the focused one.
  ::SendMessageW(bar.homeButton(), WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(::GetFocus(), bar.backButton());
  ::SendMessageW(bar.backButton(), WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(::GetFocus(), bar.homeButton());
  ::SendMessageW(bar.homeButton(), WM_KEYDOWN, VK_TAB, 0);
  ::SendMessageW(bar.backButton(), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(controller->calls, (std::vector<std::string>{"load https://home.example/", "back"}));
}

// What readers are told without the focus moving: an alert starts and ends, a snackbar shows.
TEST_F(Win32Accessibility, AlertsAndTheSnackbarRaiseTheEventsReadersListenFor) {
  static std::vector<std::pair<DWORD, HWND>> events;
  events.clear();
  const HWINEVENTHOOK hook = ::SetWinEventHook(
      EVENT_SYSTEM_ALERT, EVENT_SYSTEM_DIALOGEND, nullptr,
      [](HWINEVENTHOOK, DWORD event, HWND window, LONG, LONG, DWORD, DWORD) {
        events.emplace_back(event, window);
      },
      ::GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  ASSERT_NE(hook, nullptr);
  navigator_->replaceAll(solid(kRed));
  navigator_->showDialog({"Alert!", "Something happened.", {{"OK", [] {}}}});
  HWND card = shownChildren(navigator_->topDialogWindow())[0];
  navigator_->showSnackbar({"Saved", "All is well", Snackbar::Place::Bottom, 60s});
  HWND snackbar = navigator_->snackbarWindow();
  navigator_->goBack();  // the snackbar
  navigator_->goBack();  // the alert
  const std::vector<std::pair<DWORD, HWND>> expected{{EVENT_SYSTEM_DIALOGSTART, card},
                                                     {EVENT_SYSTEM_ALERT, snackbar},
                                                     {EVENT_SYSTEM_DIALOGEND, card}};
  runUntil([&] { return events.size() >= expected.size(); });
  ::UnhookWinEvent(hook);
  EXPECT_EQ(events, expected);
}

// Real key presses, through the system's input queue: Tab reaches the next button, Space
// presses it, as with any button.
TEST_F(Win32Accessibility, AlertsButtonsAreReachedByTabAndPressedBySpace) {
  navigator_->replaceAll(solid(kRed));
  std::vector<std::string> pressed;
  navigator_->showDialog({"Leave the page?",
                          "Changes you made may not be saved.",
                          {{"Stay", [&] { pressed.push_back("Stay"); }},
                           {"Leave", [&] { pressed.push_back("Leave"); }}}});
  const std::vector<HWND> inside = shownChildren(shownChildren(navigator_->topDialogWindow())[0]);
  ASSERT_EQ(inside.size(), 4u);
  ASSERT_TRUE(runUntil([&] { return ::GetForegroundWindow() == window_; }))
      << "the window never became the one the keys go to";
  const auto key = [](WORD vk) {
    INPUT presses[2] = {};
    for (INPUT& in : presses) {
      in.type = INPUT_KEYBOARD;
      in.ki.wVk = vk;
    }
    presses[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ::SendInput(2, presses, sizeof(INPUT));
  };
  key(VK_TAB);
  ASSERT_TRUE(runUntil([&] { return ::GetFocus() == inside[3]; }));
  EXPECT_NE(readerSees(inside[3]).state & STATE_SYSTEM_FOCUSED, 0);
  settle();
  if (const char* dir = std::getenv("TAVRIN_A11Y_SHOT")) {
    Shot(window_).save(std::filesystem::path(dir).wstring() + L"\\alert-focus.bmp");
  }
  key(VK_SPACE);
  ASSERT_TRUE(runUntil([&] { return !pressed.empty(); }));
  EXPECT_EQ(pressed, std::vector<std::string>{"Leave"});
}

// The window runs its own loop until closed: the reader looks from a timer inside that loop.
TEST_F(Win32Accessibility, StartupFailureWindowIsADialogWhoseTextAndButtonsAreRead) {
  static struct Seen {
    Read window;
    std::vector<Read> parts;
    int ticks = 0;
  } seen;
  seen = Seen{};
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
    HWND window = ::FindWindowW(kStartupFailureWindowClass, nullptr);
    // Deadline: 10 s of ticks, then the loop is ended whatever showed.
    if (++seen.ticks > 200) ::PostQuitMessage(0);
    if (window == nullptr || !::IsWindowVisible(window) || !seen.parts.empty()) return;
    seen.window = readerSees(window);
    for (HWND child : shownChildren(window)) seen.parts.push_back(readerSees(child));
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  });
  ASSERT_NE(timer, 0u);
  runStartupFailureWindow(::GetModuleHandleW(nullptr), "tavrin: Unable to open box \"browser\".",
                          StartupFailureOffer{"Move it aside and start anew", [] {}});
  ::KillTimer(nullptr, timer);

  EXPECT_EQ(seen.window.role, ROLE_SYSTEM_DIALOG);
  EXPECT_EQ(seen.window.name, L"Tavrin");
  EXPECT_EQ(seen.window.description, L"tavrin: Unable to open box \"browser\".");
  std::vector<std::wstring> buttons;
  for (const Read& part : seen.parts) {
    if (::lstrcmpiW(part.className.c_str(), L"Button") == 0) buttons.push_back(part.name);
  }
  EXPECT_EQ(buttons, (std::vector<std::wstring>{L"Move it aside and start anew", L"Close"}));
}

}  // namespace
}  // namespace tavrin
