// The browser keys of the web page screen, pressed for real (XTEST) in a real window with the
// real engine. Runs alone: the keys go to whichever window has the focus on the shared display.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/keyboard.h"
#include "web_page_fixture.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using namespace testing;  // keysyms, html, waitUntil

class PageKeysTest : public WebPageFixture {
 protected:
  size_t gets(const std::string& path) const {
    const auto& paths = site_.requestedPaths();
    return static_cast<size_t>(std::count(paths.begin(), paths.end(), path));
  }

  // Opens the home page with the keyboard in the page itself.
  WebPage& openFocused() {
    site_.setPage("/", html("<title>home</title><p>home <a id=a href='/next'>next</a>"));
    site_.setPage("/next", html("<title>next</title><p>next"));
    WebPage& page = open(site_.url("/"));
    EXPECT_TRUE(waitForLoaded(page, "the home page"));
    keys_.focus(*window_);
    page.webView().widget().grab_focus();
    EXPECT_TRUE(waitUntil([&] { return page.webView().widget().has_focus(); }, 5s,
                          "the page to hold the keyboard"));
    return page;
  }

  // Lets keys that should do nothing have their chance to do something.
  void settle() {
    waitUntil([] { return false; }, 700ms, "nothing (settling)");
  }

  Keyboard keys_;
};

TEST_F(PageKeysTest, F5AndCtrlRReloadWhileThePageHasTheKeyboard) {
  if (!keys_.available()) GTEST_SKIP() << "no XTEST: key presses not sent";
  WebPage& page = openFocused();
  ASSERT_EQ(gets("/"), 1u);
  keys_.chord({kXkF5});
  EXPECT_TRUE(waitUntil([&] { return gets("/") == 2; }, kLoadTimeout, "F5 to fetch the page"));
  ASSERT_TRUE(waitForLoaded(page, "the reloaded page"));
  keys_.chord({kXkControlL, kXkR});
  EXPECT_TRUE(waitUntil([&] { return gets("/") == 3; }, kLoadTimeout, "Ctrl+R to fetch the page"));
}

TEST_F(PageKeysTest, ShortcutsDoNothingBehindAnAlert) {
  if (!keys_.available()) GTEST_SKIP() << "no XTEST: key presses not sent";
  WebPage& page = openFocused();
  // Somewhere to go back from, and a bar for Alt+Home.
  page.webView().controller()->loadUrl(site_.url("/next"));
  ASSERT_TRUE(waitUntil([&] { return gets("/next") == 1; }, kLoadTimeout, "the next page"));
  ASSERT_TRUE(waitForLoaded(page, "the next page"));
  ASSERT_TRUE(waitUntil([&] { return page.navbar() != nullptr; }, kLoadTimeout, "the bar"));

  bool pressed = false;
  navigator_->showDialog(AlertDialog{"Alert!", "Something\n", {{"OK", [&] { pressed = true; }}}});
  settle();
  const auto before = site_.requestedPaths();
  keys_.chord({kXkAltL, kXkLeft});
  keys_.chord({kXkAltL, kXkHome});
  keys_.chord({kXkF5});
  keys_.chord({kXkControlL, kXkR});
  settle();
  EXPECT_EQ(site_.requestedPaths(), before) << "a shortcut reached the page behind the alert";
  EXPECT_EQ(eval(page, "document.title"), "next");
  EXPECT_FALSE(pressed);

  // The alert itself still takes its keys, and after it has gone the shortcuts work again.
  keys_.chord({kXkReturn});
  ASSERT_TRUE(waitUntil([&] { return pressed; }, 5s, "Return to press the alert's button"));
  keys_.chord({kXkEscape});
  ASSERT_TRUE(
      waitUntil([&] { return navigator_->dialogCount() == 0; }, 5s, "Escape to close the alert"));
  keys_.focus(*window_);
  page.webView().widget().grab_focus();
  keys_.chord({kXkF5});
  EXPECT_TRUE(waitUntil([&] { return gets("/next") == 2; }, kLoadTimeout,
                        "F5 to work once the alert is gone"));
}

TEST_F(PageKeysTest, TabGoesRoundPageHomeBackAndPageInBothDirections) {
  if (!keys_.available()) GTEST_SKIP() << "no XTEST: key presses not sent";
  const std::string form = "<input id=a><input id=b>";
  site_.setPage("/", html("<title>home</title>" + form));
  site_.setPage("/next", html("<title>next</title>" + form));
  WebPage& page = open(site_.url("/"));
  ASSERT_TRUE(waitForLoaded(page, "the home page"));
  ASSERT_TRUE(waitUntil([&] { return page.navbar() && page.navbar()->homeButton().get_mapped(); },
                        kLoadTimeout, "the home button"));
  Gtk::Widget& view = page.webView().widget();
  Gtk::Button& home = page.navbar()->homeButton();
  Gtk::Button& back = page.navbar()->backButton();
  auto active = [&] { return eval(page, "document.activeElement.id").value_or(""); };
  keys_.focus(*window_);
  view.grab_focus();

  // Without a way back: the page, Home, the page.
  eval(page, "document.getElementById('b').focus()");
  ASSERT_EQ(active(), "b");
  keys_.chord({kXkTab});
  EXPECT_TRUE(waitUntil([&] { return home.has_focus(); }, 5s, "Tab from the page to Home"));
  keys_.chord({kXkTab});
  EXPECT_TRUE(waitUntil([&] { return view.has_focus() && active() == "a"; }, 5s,
                        "Tab from Home (Back hidden) to the page's first field"));

  page.webView().controller()->loadUrl(site_.url("/next"));
  ASSERT_TRUE(waitUntil([&] { return back.get_mapped(); }, kLoadTimeout, "the back button"));
  ASSERT_TRUE(waitForLoaded(page, "the next page"));
  view.grab_focus();
  eval(page, "document.getElementById('b').focus()");
  ASSERT_EQ(active(), "b");

  keys_.chord({kXkTab});
  EXPECT_TRUE(
      waitUntil([&] { return home.has_focus(); }, 5s, "Tab from the page's last field to Home"));
  keys_.chord({kXkTab});
  EXPECT_TRUE(waitUntil([&] { return back.has_focus(); }, 5s, "Tab from Home to Back"));
  keys_.chord({kXkTab});
  EXPECT_TRUE(waitUntil([&] { return view.has_focus() && active() == "a"; }, 5s,
                        "Tab from Back to the page's first field"));

  keys_.chord({kXkShiftL, kXkTab});
  EXPECT_TRUE(waitUntil([&] { return back.has_focus(); }, 5s, "Shift+Tab from the page to Back"));
  keys_.chord({kXkShiftL, kXkTab});
  EXPECT_TRUE(waitUntil([&] { return home.has_focus(); }, 5s, "Shift+Tab from Back to Home"));
  keys_.chord({kXkShiftL, kXkTab});
  EXPECT_TRUE(waitUntil([&] { return view.has_focus() && active() == "b"; }, 5s,
                        "Shift+Tab from Home to the page's last field"));
}

}  // namespace
}  // namespace tavrin
