// The Win32 navigator and the intro in a real main window, under Wine on a private display.
#include "win32_views_fixture.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "views/win32/intro_page.h"

namespace tavrin {
namespace {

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
