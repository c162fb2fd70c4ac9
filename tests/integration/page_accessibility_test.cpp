// The web page screen as a screen reader and the keyboard meet it, with the real engine in a real
// window (run under Xvfb with the accessibility bus): what is told without the focus moving,
// where the keyboard is once the page shows, and where Tab goes on leaving the page. Presses
// real keys (XTEST), so it runs alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/atspi.h"
#include "support/keyboard.h"
#include "web_page_fixture.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using namespace testing;  // html, waitUntil, keysyms, AtspiReader

class PageAccessibilityTest : public WebPageFixture {
 protected:
  static void SetUpTestSuite() { g_setenv("GTK_A11Y", "atspi", TRUE); }

  // A connectivity probe the test answers itself.
  Probe heldProbe() {
    return [this](std::function<void(Result<bool>)> done) { probes_.push_back(std::move(done)); };
  }

  // The lines a reader printed after "ready".
  static std::vector<std::string> afterReady(const AtspiReader& reader) {
    std::vector<std::string> lines = reader.lines();
    auto ready = std::find(lines.begin(), lines.end(), "ready");
    return ready == lines.end() ? lines : std::vector<std::string>(ready + 1, lines.end());
  }

  std::vector<std::function<void(Result<bool>)>> probes_;
  Keyboard keys_;
};

TEST_F(PageAccessibilityTest, GoingOfflineIsToldWhenTheRedLayerShows) {
  site_.setPage("/", html("<title>home</title><p>home"));
  WebPage& page = open(site_.url("/"), heldProbe());
  ASSERT_TRUE(waitUntil([&] { return !probes_.empty(); }, 10s, "the connectivity check"));
  AtspiReader reader("listen", {"30", "You are offline"});
  ASSERT_TRUE(reader.waitForLine("ready", 30s));
  for (auto& done : probes_) done(false);
  EXPECT_TRUE(reader.finish(30s)) << reader.out();
  EXPECT_TRUE(page.offlineLayer().get_visible());
}

TEST_F(PageAccessibilityTest, AZoomChangeIsToldAsItsLevel) {
  if (!keys_.available()) GTEST_SKIP() << "no XTEST: key presses not sent";
  site_.setPage("/", html("<title>home</title><p>home"));
  WebPage& page = open(site_.url("/"));
  ASSERT_TRUE(waitForLoaded(page, "the home page"));
  keys_.focus(*window_);
  page.webView().widget().grab_focus();
  const std::pair<std::vector<unsigned long>, const char*> steps[] = {
      {{kXkControlL, kXkPlus}, "Zoom 110 %"},
      {{kXkControlL, kXkMinus}, "Zoom 100 %"},
      {{kXkControlL, kXkMinus}, "Zoom 90 %"},
      {{kXkControlL, kX0}, "Zoom 100 %"},
  };
  for (const auto& [chord, said] : steps) {
    AtspiReader reader("listen", {"30", said});
    ASSERT_TRUE(reader.waitForLine("ready", 30s));
    keys_.chord({chord[0], chord[1]});
    EXPECT_TRUE(reader.finish(30s)) << said << ": " << reader.out();
  }
  EXPECT_TRUE(page.webView().widget().has_focus()) << "telling the zoom moved the focus";
}

TEST_F(PageAccessibilityTest, ThePageHasTheKeyboardOnceItShowsSoSpaceScrolls) {
  if (!keys_.available()) GTEST_SKIP() << "no XTEST: key presses not sent";
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  if (seat == nullptr || gdk_seat_get_keyboard(seat) == nullptr) {
    GTEST_SKIP() << "the display has no seat with a keyboard";
  }
  site_.setPage("/", html("<title>home</title><div style='height: 5000px'>tall</div>"));
  WebPage& page = open(site_.url("/"));
  Gtk::Widget& view = page.webView().widget();
  // Nothing clicked, nothing grabbed: the screen gives the page the keyboard by itself.
  EXPECT_TRUE(waitUntil([&] { return view.has_focus(); }, 10s, "the page to have the keyboard"));
  ASSERT_TRUE(waitForLoaded(page, "the tall page"));
  keys_.focus(*window_);  // as the window manager does for a new window
  keys_.chord({kXkSpace});
  EXPECT_TRUE(waitUntil([&] { return eval(page, "String(window.scrollY > 0)") == "true"; }, 5s,
                        "Space to scroll the page"));
}

TEST_F(PageAccessibilityTest, TabFromTheLastFieldGoesStraightToHomeAndNothingElseIsFocused) {
  if (!keys_.available()) GTEST_SKIP() << "no XTEST: key presses not sent";
  site_.setPage("/", html("<title>home</title><a id=l href='/x'>link</a> <input id=t>"));
  WebPage& page = open(site_.url("/"));
  ASSERT_TRUE(waitForLoaded(page, "the home page"));
  ASSERT_TRUE(waitUntil([&] { return page.navbar() && page.navbar()->homeButton().get_mapped(); },
                        kLoadTimeout, "the home button"));
  Gtk::Widget& view = page.webView().widget();
  keys_.focus(*window_);
  view.grab_focus();
  eval(page, "document.getElementById('t').focus()");
  ASSERT_EQ(eval(page, "document.activeElement.id"), "t");

  AtspiReader reader("focus", {"30", "Home"});
  ASSERT_TRUE(reader.waitForLine("ready", 30s));
  keys_.chord({kXkTab});
  ASSERT_TRUE(reader.finish(30s)) << reader.out();
  // A reader hears Home next, not an unnamed text first.
  EXPECT_EQ(afterReady(reader), std::vector<std::string>{"push button\tHome"});
  EXPECT_TRUE(page.navbar()->homeButton().has_focus());
  // The page did not take the key as well.
  EXPECT_EQ(eval(page, "document.getElementById('t').value"), "");
}

}  // namespace
}  // namespace tavrin
