// The Win32 navigator and the intro in a real main window, under Wine on a private display.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/look.h"
#include "platform/windows/windows_fonts.h"
#include "platform/windows/windows_loop.h"
#include "views/win32/intro_page.h"
#include "views/win32/win32_navigator.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

constexpr COLORREF kBrand =
    RGB((brandColor >> 16) & 0xff, (brandColor >> 8) & 0xff, brandColor & 0xff);
constexpr COLORREF kRed = RGB(0xff, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 0xff);

// A screen of one colour.
class SolidScreen final : public Win32Screen {
 public:
  explicit SolidScreen(COLORREF colour) : colour_(colour) {}
  ~SolidScreen() override {
    if (window_) ::DestroyWindow(window_);
  }

  HWND create(HWND parent) override {
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &SolidScreen::proc;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.lpszClassName = L"TavrinTestSolid";
      return ::RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    window_ = ::CreateWindowExW(0, L"TavrinTestSolid", L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                                parent, nullptr, ::GetModuleHandleW(nullptr), this);
    return window_;
  }
  HWND window() const override { return window_; }

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      ::SetWindowLongPtrW(
          window, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    }
    auto* self = reinterpret_cast<SolidScreen*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && (message == WM_PAINT || message == WM_PRINTCLIENT)) {
      PAINTSTRUCT ps;
      HDC dc = message == WM_PAINT ? ::BeginPaint(window, &ps) : reinterpret_cast<HDC>(wparam);
      RECT r;
      ::GetClientRect(window, &r);
      HBRUSH brush = ::CreateSolidBrush(self->colour_);
      ::FillRect(dc, &r, brush);
      ::DeleteObject(brush);
      if (message == WM_PAINT) ::EndPaint(window, &ps);
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  COLORREF colour_;
  HWND window_ = nullptr;
};

ScreenBuilder solid(COLORREF colour) {
  return [colour] { return std::make_unique<SolidScreen>(colour); };
}

// What the main window's client area shows, as Wine keeps it.
class Shot {
 public:
  explicit Shot(HWND window) {
    RECT r;
    ::GetClientRect(window, &r);
    width_ = r.right;
    height_ = r.bottom;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width_;
    info.bmiHeader.biHeight = -height_;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC mem = ::CreateCompatibleDC(nullptr);
    HGDIOBJ old = ::SelectObject(mem, dib);
    HDC source = ::GetDC(window);
    ::BitBlt(mem, 0, 0, width_, height_, source, 0, 0, SRCCOPY);
    ::ReleaseDC(window, source);
    ::GdiFlush();
    const auto* p = static_cast<const uint32_t*>(bits);
    pixels_.assign(p, p + static_cast<size_t>(width_) * static_cast<size_t>(height_));
    ::SelectObject(mem, old);
    ::DeleteDC(mem);
    ::DeleteObject(dib);
  }

  int width() const { return width_; }
  int height() const { return height_; }
  COLORREF at(int x, int y) const {
    const uint32_t p =
        pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
    return RGB((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
  }
  int count(COLORREF colour, RECT area) const {
    int n = 0;
    for (int y = area.top; y < area.bottom; ++y) {
      for (int x = area.left; x < area.right; ++x) n += at(x, y) == colour;
    }
    return n;
  }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint32_t> pixels_;
};

std::wstring textOf(HWND window) {
  const auto length = ::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const auto got =
      ::SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(got));
  return text;
}

// The texts and buttons inside a window, as a screen reader finds them.
struct Controls {
  std::vector<std::wstring> texts;
  std::vector<HWND> buttons;
  std::vector<std::wstring> labels;
};

Controls controlsOf(HWND window) {
  Controls found;
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        auto* c = reinterpret_cast<Controls*>(data);
        wchar_t name[64];
        ::GetClassNameW(child, name, 64);
        if (::lstrcmpiW(name, L"Static") == 0) c->texts.push_back(textOf(child));
        if (::lstrcmpiW(name, L"Button") == 0) {
          c->buttons.push_back(child);
          c->labels.push_back(textOf(child));
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// What a click on the button sends its parent.
void press(HWND button) {
  ::SendMessageW(::GetParent(button), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

// The top child window of the main window at a point of its client area.
HWND childAt(HWND window, int x, int y) {
  return ::ChildWindowFromPointEx(window, POINT{x, y}, CWP_SKIPINVISIBLE);
}

class Win32Views : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // As tavrin.exe does from fonts/ beside it.
    ASSERT_GT(loadPrivateFonts(L"Z:\\usr\\share\\fonts\\truetype\\lato"), 0);
    ASSERT_GT(loadPrivateFonts(L"Z:\\usr\\share\\fonts\\truetype\\font-awesome"), 0);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &Win32Views::mainProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = L"TavrinTestMain";
    ::RegisterClassExW(&wc);
  }

  void SetUp() override {
    window_ =
        ::CreateWindowExW(0, L"TavrinTestMain", L"Tavrin", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                          40, 40, 640, 480, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    navigator_ = std::make_unique<Win32Navigator>(window_, loop_);
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(navigator_.get()));
    ::ShowWindow(window_, SW_SHOW);
    ::UpdateWindow(window_);
    ::SetForegroundWindow(window_);
  }

  void TearDown() override {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    navigator_.reset();
    ::DestroyWindow(window_);
  }

  static LRESULT CALLBACK mainProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* n = reinterpret_cast<Win32Navigator*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_SIZE && n) n->layout();
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  // Runs the loop until `done`, for at most `deadline`.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 20s) {
    return loop_.runUntil(done, deadline);
  }
  // Runs the loop until everything queued, paints included, is done.
  void settle() {
    bool idle = false;
    loop_.delay(50ms, [&] { idle = true; });
    runUntil([&] { return idle; });
  }

  WindowsLoop loop_;
  HWND window_ = nullptr;
  std::unique_ptr<Win32Navigator> navigator_;
};

TEST_F(Win32Views, IntroShowsTheGlobeOnBrandColourThenHandsOverOnceWithAFade) {
  int built = 0;
  navigator_->replaceAll([&]() -> std::unique_ptr<Screen> {
    return std::make_unique<IntroPage>(loop_, *navigator_, [&]() -> std::unique_ptr<Screen> {
      ++built;
      return std::make_unique<SolidScreen>(kRed);
    });
  });
  HWND intro = navigator_->topScreen()->window();
  ASSERT_TRUE(::IsWindowVisible(intro));
  EXPECT_FALSE(navigator_->fading()) << "the first screen shows at once";

  std::unique_ptr<Shot> shot;
  ASSERT_TRUE(runUntil([&] {
    shot = std::make_unique<Shot>(window_);
    return shot->at(2, 2) == kBrand;
  })) << "the intro never painted brandColor";
  const int w = shot->width(), h = shot->height();
  EXPECT_EQ(shot->at(w - 3, h - 3), kBrand);
  // The white globe, about 100 px, in the middle and nowhere else.
  const RECT middle{w / 2 - 70, h / 2 - 70, w / 2 + 70, h / 2 + 70};
  EXPECT_GT(shot->count(RGB(0xff, 0xff, 0xff), middle), 500);
  EXPECT_EQ(shot->count(RGB(0xff, 0xff, 0xff), RECT{0, 0, w, middle.top}), 0);
  EXPECT_EQ(built, 0) << "handed over before its delay";

  ASSERT_TRUE(runUntil([&] { return built == 1; })) << "no hand-over";
  EXPECT_TRUE(navigator_->fading());
  EXPECT_TRUE(::IsWindow(intro)) << "the old screen stays while the new one fades in";
  ASSERT_TRUE(runUntil([&] { return !navigator_->fading() && !::IsWindow(intro); }));
  ASSERT_NE(navigator_->topScreen(), nullptr);
  EXPECT_TRUE(::IsWindowVisible(navigator_->topScreen()->window()));
  ASSERT_TRUE(runUntil([&] { return Shot(window_).at(w / 2, h / 2) == kRed; }));

  // Once only, however long the new screen stays.
  bool later = false;
  loop_.delay(1500ms, [&] { later = true; });
  ASSERT_TRUE(runUntil([&] { return later; }));
  EXPECT_EQ(built, 1);
}

TEST_F(Win32Views, AlertReadsAsTextsAndButtonsThatRunTheirActionsByClickAndKeys) {
  navigator_->replaceAll(solid(kRed));
  HWND screen = navigator_->topScreen()->window();
  navigator_->showSnackbar({"Saved", "All is well", Snackbar::Place::Bottom, 60s});
  settle();
  std::vector<std::string> pressed;
  navigator_->showDialog({"Leave the page?",
                          "Changes you made may not be saved.",
                          {{"Stay", [&] { pressed.push_back("Stay"); }}, {"Leave", [&] {
                                                                            pressed.push_back(
                                                                                "Leave");
                                                                            navigator_->goBack();
                                                                          }}}});
  HWND scrim = navigator_->topDialogWindow();
  ASSERT_NE(scrim, nullptr);
  const Controls c = controlsOf(scrim);
  EXPECT_EQ(c.texts,
            (std::vector<std::wstring>{L"Leave the page?", L"Changes you made may not be saved."}));
  ASSERT_EQ(c.labels, (std::vector<std::wstring>{L"Stay", L"Leave"}));
  EXPECT_EQ(::GetFocus(), c.buttons[0]);

  // Over everything, taking the input: the page beneath shows dimmed and is disabled.
  RECT client;
  ::GetClientRect(window_, &client);
  EXPECT_EQ(childAt(window_, 3, 3), scrim);
  EXPECT_FALSE(::IsWindowEnabled(screen));
  // Where the snackbar was, once it has gone, too: it stays above alerts, not in what they dim.
  navigator_->goBack();
  settle();
  const Shot shot(window_);
  for (const COLORREF dimmed : {shot.at(3, 3), shot.at(shot.width() / 2, shot.height() - 30)}) {
    EXPECT_NEAR(GetRValue(dimmed), 0xff * 46 / 100, 12) << std::hex << dimmed;
    EXPECT_LT(GetGValue(dimmed) + GetBValue(dimmed), 20) << std::hex << dimmed;
  }

  // A click runs its action; closing is the action's business.
  press(c.buttons[0]);
  EXPECT_EQ(pressed, (std::vector<std::string>{"Stay"}));
  EXPECT_EQ(navigator_->dialogCount(), 1u);

  // Tab moves to the next button, Enter presses the focused one.
  ::SendMessageW(c.buttons[0], WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(::GetFocus(), c.buttons[1]);
  ::SendMessageW(c.buttons[1], WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(pressed, (std::vector<std::string>{"Stay", "Leave"}));
  EXPECT_EQ(navigator_->dialogCount(), 0u);
  EXPECT_TRUE(::IsWindowEnabled(screen));
  ASSERT_TRUE(runUntil([&] { return !::IsWindow(scrim); }));
}

TEST_F(Win32Views, GoBackClosesTheSnackbarThenTheTopAlertButNeverTheScreen) {
  navigator_->replaceAll(solid(kRed));
  Win32Screen* screen = navigator_->topScreen();
  navigator_->showDialog({"First", "One", {{"OK", [] {}}}});
  HWND first = navigator_->topDialogWindow();
  const HWND firstButton = controlsOf(first).buttons.at(0);
  navigator_->showDialog({"Second", "Two", {{"OK", [] {}}}});
  HWND second = navigator_->topDialogWindow();
  navigator_->showSnackbar({"Saved", "All is well", Snackbar::Place::Bottom, 60s});
  EXPECT_FALSE(::IsWindowEnabled(first)) << "only the top alert takes input";

  // A screen that comes meanwhile lies beneath the alerts.
  navigator_->replaceAll(solid(kBlue));
  ASSERT_TRUE(runUntil([&] { return !navigator_->fading(); }));
  screen = navigator_->topScreen();
  EXPECT_EQ(childAt(window_, 3, 3), second);
  EXPECT_FALSE(::IsWindowEnabled(screen->window()));

  navigator_->goBack();
  EXPECT_EQ(navigator_->snackbarWindow(), nullptr);
  EXPECT_EQ(navigator_->dialogCount(), 2u);

  navigator_->goBack();
  ASSERT_EQ(navigator_->dialogCount(), 1u);
  EXPECT_EQ(navigator_->topDialogWindow(), first);
  EXPECT_EQ(controlsOf(first).texts.at(0), L"First");
  EXPECT_TRUE(::IsWindowEnabled(first));
  EXPECT_EQ(::GetFocus(), firstButton);
  EXPECT_EQ(childAt(window_, 3, 3), first);

  // Escape closes the alert as goBack does; one more goBack leaves the screen.
  ::SendMessageW(firstButton, WM_KEYDOWN, VK_ESCAPE, 0);
  navigator_->goBack();
  EXPECT_EQ(navigator_->dialogCount(), 0u);
  EXPECT_EQ(navigator_->topScreen(), screen);
  EXPECT_TRUE(::IsWindowVisible(screen->window()));
  EXPECT_TRUE(::IsWindowEnabled(screen->window()));
  ASSERT_TRUE(runUntil([&] { return !::IsWindow(first) && !::IsWindow(second); }));
}

TEST_F(Win32Views, SnackbarShowsAtItsPlaceAndGoesAfterItsDuration) {
  navigator_->replaceAll(solid(kRed));
  RECT client;
  ::GetClientRect(window_, &client);
  for (const auto place : {Snackbar::Place::Top, Snackbar::Place::Bottom}) {
    SCOPED_TRACE(place == Snackbar::Place::Top ? "top" : "bottom");
    navigator_->showSnackbar({"Downloaded", "report.pdf is in Downloads", place, 400ms});
    HWND box = navigator_->snackbarWindow();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(::IsWindowVisible(box));
    EXPECT_EQ(controlsOf(box).texts,
              (std::vector<std::wstring>{L"Downloaded", L"report.pdf is in Downloads"}));
    RECT r;
    ::GetWindowRect(box, &r);
    ::MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_GT(r.bottom - r.top, 20);
    EXPECT_GT(r.right - r.left, client.right / 2);
    if (place == Snackbar::Place::Top) {
      EXPECT_LT(r.bottom, client.bottom / 2);
    } else {
      EXPECT_GT(r.top, client.bottom / 2);
    }
    ASSERT_TRUE(runUntil([&] { return navigator_->snackbarWindow() == nullptr; }));
    ASSERT_TRUE(runUntil([&] { return !::IsWindow(box); }));
  }

  // A later snackbar's time is its own: the first one's end leaves it.
  navigator_->showSnackbar({"One", "", Snackbar::Place::Bottom, 200ms});
  navigator_->showSnackbar({"Two", "", Snackbar::Place::Bottom, 60s});
  HWND two = navigator_->snackbarWindow();
  bool later = false;
  loop_.delay(600ms, [&] { later = true; });
  ASSERT_TRUE(runUntil([&] { return later; }));
  EXPECT_EQ(navigator_->snackbarWindow(), two);
}

TEST_F(Win32Views, ResizingLaysOutTheScreenAlertAndSnackbarAgain) {
  navigator_->replaceAll(solid(kRed));
  navigator_->showDialog({"Title", "Text", {{"OK", [] {}}}});
  navigator_->showSnackbar({"Saved", "", Snackbar::Place::Bottom, 60s});
  ::SetWindowPos(window_, nullptr, 0, 0, 900, 700, SWP_NOMOVE | SWP_NOZORDER);
  RECT client, r;
  ::GetClientRect(window_, &client);
  ::GetClientRect(navigator_->topScreen()->window(), &r);
  EXPECT_EQ(r.right, client.right);
  EXPECT_EQ(r.bottom, client.bottom);
  ::GetClientRect(navigator_->topDialogWindow(), &r);
  EXPECT_EQ(r.right, client.right);
  EXPECT_EQ(r.bottom, client.bottom);
  ::GetWindowRect(navigator_->snackbarWindow(), &r);
  ::MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
  EXPECT_GT(r.top, client.bottom / 2);
  EXPECT_LE(r.bottom, client.bottom);
}

}  // namespace
}  // namespace tavrin
