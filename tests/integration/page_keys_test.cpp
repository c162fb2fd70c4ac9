// The browser keys of the web page screen, pressed for real (XTEST) in a real window with the
// real engine. Runs alone: the keys go to whichever window has the focus on the shared display.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pages/view_state.h"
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
  // Opens the home page with the keyboard in the page itself; the site gets two plain pages
  // unless the test has set its own.
  WebPage& openFocused() {
    if (site_.requestedPaths().empty() && !pagesSet_) {
      site_.setPage("/", html("<title>home</title><p>home <a id=a href='/next'>next</a>"));
      site_.setPage("/next", html("<title>next</title><p>next"));
    }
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
  bool pagesSet_ = false;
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
  // Where the keyboard is and has been, for a failure's message.
  std::vector<std::string> focusLog;
  auto where = [&] {
    Gtk::Widget* f = window_->get_focus();
    std::string path;
    for (Gtk::Widget* w = f; w != nullptr; w = w->get_parent()) {
      path += std::string(G_OBJECT_TYPE_NAME(w->gobj())) + (w == &home ? "(home)" : "") +
              (w == &back ? "(back)" : "") + " < ";
    }
    std::string moves;
    for (const std::string& m : focusLog) moves += m + " -> ";
    return "focus: " + (f ? path : std::string("none")) + " active element: " + active() +
           " back mapped: " + std::to_string(back.get_mapped()) + " moves: " + moves;
  };
  window_->property_focus_widget().signal_changed().connect([&] {
    Gtk::Widget* f = window_->get_focus();
    focusLog.push_back(!f           ? "none"
                       : f == &home ? "home"
                       : f == &back ? "back"
                       : f == &view ? "view"
                                    : G_OBJECT_TYPE_NAME(f->gobj()));
  });
  // One key at a time, as a person presses them: the engine answers a key that leaves the page
  // a moment later, on its own schedule, so the next press waits for things to settle.
  auto tab = [&](bool backward) {
    waitUntil([] { return false; }, 300ms, "the last key's effects (settling)");
    backward ? keys_.chord({kXkShiftL, kXkTab}) : keys_.chord({kXkTab});
  };
  keys_.focus(*window_);
  view.grab_focus();

  // Without a way back: the page, Home, the page.
  eval(page, "document.getElementById('b').focus()");
  ASSERT_EQ(active(), "b");
  window_->set_focus_visible(false);  // as after a click into the page
  tab(false);
  EXPECT_TRUE(waitUntil([&] { return home.has_focus(); }, 5s, "Tab from the page to Home"))
      << where();
  EXPECT_TRUE(window_->get_focus_visible()) << "Home shows its focus ring";
  tab(false);
  EXPECT_TRUE(waitUntil([&] { return view.has_focus() && active() == "a"; }, 5s,
                        "Tab from Home (Back hidden) to the page's first field"))
      << where();

  page.webView().controller()->loadUrl(site_.url("/next"));
  ASSERT_TRUE(waitUntil([&] { return back.get_mapped(); }, kLoadTimeout, "the back button"));
  ASSERT_TRUE(waitForLoaded(page, "the next page"));
  view.grab_focus();
  eval(page, "document.getElementById('b').focus()");
  ASSERT_EQ(active(), "b");

  tab(false);
  EXPECT_TRUE(
      waitUntil([&] { return home.has_focus(); }, 5s, "Tab from the page's last field to Home"))
      << where();
  tab(false);
  EXPECT_TRUE(waitUntil([&] { return back.has_focus(); }, 5s, "Tab from Home to Back")) << where();
  tab(false);
  EXPECT_TRUE(waitUntil([&] { return view.has_focus() && active() == "a"; }, 5s,
                        "Tab from Back to the page's first field"))
      << where();

  tab(true);
  EXPECT_TRUE(waitUntil([&] { return back.has_focus(); }, 5s, "Shift+Tab from the page to Back"))
      << where();
  tab(true);
  EXPECT_TRUE(waitUntil([&] { return home.has_focus(); }, 5s, "Shift+Tab from Back to Home"))
      << where();
  tab(true);
  EXPECT_TRUE(waitUntil([&] { return view.has_focus() && active() == "b"; }, 5s,
                        "Shift+Tab from Home to the page's last field"))
      << where();
}

TEST_F(PageKeysTest, AltArrowsAndAltHomeWorkInsideThePageWhichKeepsItsPlainKeys) {
  if (!keys_.available()) GTEST_SKIP() << "no XTEST: key presses not sent";
  // The page takes plain arrows and Home for itself, as a slide deck does.
  const std::string deck =
      "<p>deck<script>window.seen = [];"
      "addEventListener('keydown', e => { if (!e.altKey && !e.ctrlKey) {"
      " seen.push(e.key); e.preventDefault(); } });</script>";
  site_.setPage("/", html("<title>home</title>" + deck));
  site_.setPage("/next", html("<title>next</title>" + deck));
  pagesSet_ = true;
  WebPage& page = openFocused();
  page.webView().controller()->loadUrl(site_.url("/next"));
  ASSERT_TRUE(waitUntil([&] { return eval(page, "document.title") == "next"; }, kLoadTimeout,
                        "the next page"));
  ASSERT_TRUE(waitForLoaded(page, "the next page"));
  page.webView().widget().grab_focus();

  keys_.chord({kXkRight});
  keys_.chord({kXkHome});
  EXPECT_TRUE(waitUntil([&] { return eval(page, "seen.join()") == "ArrowRight,Home"; }, 5s,
                        "the page to get its own arrows and Home"));
  EXPECT_EQ(eval(page, "document.title"), "next") << "plain keys must not navigate";

  keys_.chord({kXkAltL, kXkLeft});
  EXPECT_TRUE(waitUntil([&] { return eval(page, "document.title") == "home"; }, kLoadTimeout,
                        "Alt+Left to go back from inside the page"));
  ASSERT_TRUE(waitForLoaded(page, "the page gone back to"));
  page.webView().widget().grab_focus();
  keys_.chord({kXkAltL, kXkRight});
  EXPECT_TRUE(waitUntil([&] { return eval(page, "document.title") == "next"; }, kLoadTimeout,
                        "Alt+Right to go forward"));
  ASSERT_TRUE(waitForLoaded(page, "the page gone forward to"));
  const size_t homes = gets("/");
  page.webView().widget().grab_focus();
  keys_.chord({kXkAltL, kXkHome});
  EXPECT_TRUE(
      waitUntil([&] { return gets("/") > homes; }, kLoadTimeout, "Alt+Home to load the home page"));
}

TEST_F(PageKeysTest, ZoomKeysAndCtrlWheelChangeTheZoomShowItAndKeepItForTheNextStart) {
  if (!keys_.available()) GTEST_SKIP() << "no XTEST: key presses not sent";
  WebPage& page = openFocused();
  EXPECT_EQ(page.zoom(), 1.0);
  keys_.chord({kXkControlL, kXkPlus});
  EXPECT_TRUE(waitUntil([&] { return page.zoom() == 1.1; }, 5s, "Ctrl+plus to zoom in"));
  EXPECT_TRUE(page.zoomIndicator().get_visible());
  EXPECT_EQ(page.zoomIndicator().get_text().raw(), "110 %");
  keys_.chord({kXkControlL, kXkEqual});
  EXPECT_TRUE(waitUntil([&] { return page.zoom() == 1.25; }, 5s, "Ctrl+= to zoom in"));
  keys_.chord({kXkControlL, kXkMinus});
  EXPECT_TRUE(waitUntil([&] { return page.zoom() == 1.1; }, 5s, "Ctrl+minus to zoom out"));
  EXPECT_TRUE(waitUntil([&] { return !page.zoomIndicator().get_visible(); }, 5s,
                        "the indicator to go after a moment"));

  // Ctrl+wheel up, as a person scrolls over the page.
  keys_.chord({kXkControlL, kX0});
  EXPECT_TRUE(waitUntil([&] { return page.zoom() == 1.0; }, 5s, "Ctrl+0 to reset the zoom"));
  keys_.wheelWithCtrl(true);
  EXPECT_TRUE(waitUntil([&] { return page.zoom() == 1.1; }, 5s, "Ctrl+wheel up to zoom in"));

  // The next start (a new screen over the same state folder) begins at the kept level.
  EXPECT_EQ(ViewState(stateDirectory()).zoom(), 1.1);
  navigator_->replaceAll([this] {
    WebPage::Deps deps{
        {config_, *navigator_, *store_, launcher_, loop_, online()}, *engine_, stateDirectory()};
    return std::make_unique<WebPage>(deps, site_.url("/"));
  });
  auto* next = dynamic_cast<WebPage*>(navigator_->topScreen());
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->zoom(), 1.1);
}

TEST_F(PageKeysTest, CtrlFFindsInThePageAndEscapeCloses) {
  if (!keys_.available()) GTEST_SKIP() << "no XTEST: key presses not sent";
  site_.setPage("/", html("<title>home</title><p>banana apple banana<p>BANANA"));
  WebPage& page = open(site_.url("/"));
  ASSERT_TRUE(waitForLoaded(page, "the home page"));
  keys_.focus(*window_);
  page.webView().widget().grab_focus();
  FindBar& find = page.findBar();
  EXPECT_FALSE(find.isOpen());
  keys_.chord({kXkControlL, kXkF});
  auto typingInFind = [&] {
    Gtk::Widget* f = window_->get_focus();
    return f && (f == &find.entry() || f->is_ancestor(find.entry()));
  };
  ASSERT_TRUE(waitUntil([&] { return find.isOpen() && typingInFind(); }, 5s,
                        "Ctrl+F to open the find bar with the keyboard in it"));
  for (unsigned long k : {kXkA, kXkN, kXkA, kXkN}) keys_.chord({k});
  EXPECT_TRUE(waitUntil([&] { return find.matches().get_text() == "3 matches"; }, 5s,
                        "the count of \"anan\""))
      << find.matches().get_text().raw();
  find.entry().set_text("cherry");
  EXPECT_TRUE(waitUntil([&] { return find.matches().get_text() == "No matches"; }, 5s, "no match"));
  keys_.chord({kXkEscape});
  EXPECT_TRUE(waitUntil([&] { return !find.isOpen(); }, 5s, "Escape to close the find bar"));
  EXPECT_TRUE(page.webView().widget().has_focus()) << "the page gets the keyboard back";
}

TEST_F(PageKeysTest, TabGoesAlongTheOpenFindBarAndBack) {
  if (!keys_.available()) GTEST_SKIP() << "no XTEST: key presses not sent";
  WebPage& page = openFocused();
  FindBar& find = page.findBar();
  keys_.chord({kXkControlL, kXkF});
  auto typingInFind = [&] {
    Gtk::Widget* f = window_->get_focus();
    return f && (f == &find.entry() || f->is_ancestor(find.entry()));
  };
  ASSERT_TRUE(waitUntil([&] { return find.isOpen() && typingInFind(); }, 5s, "the find field"));
  keys_.chord({kXkTab});
  EXPECT_TRUE(waitUntil([&] { return find.previousButton().has_focus(); }, 5s,
                        "Tab from the field to Previous match"));
  keys_.chord({kXkTab});
  EXPECT_TRUE(waitUntil([&] { return find.nextButton().has_focus(); }, 5s, "Tab to Next match"));
  keys_.chord({kXkShiftL, kXkTab});
  keys_.chord({kXkShiftL, kXkTab});
  EXPECT_TRUE(waitUntil(typingInFind, 5s, "Shift+Tab back into the field"));
}

TEST_F(PageKeysTest, CtrlPOpensThePrintDialogAndCtrlWClosesTheWindow) {
  if (!keys_.available()) GTEST_SKIP() << "no XTEST: key presses not sent";
  openFocused();
  auto printDialog = []() -> GtkWindow* {
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
      auto* w = static_cast<GtkWindow*>(g_list_model_get_item(windows, i));
      g_object_unref(w);
      if (std::string(G_OBJECT_TYPE_NAME(w)) == "GtkPrintUnixDialog") return w;
    }
    return nullptr;
  };
  // The dialog runs a loop of its own: it is looked for, and cancelled, from inside that loop.
  bool seen = false;
  Glib::signal_timeout().connect(
      [&] {
        if (GtkWindow* dialog = printDialog()) {
          seen = true;
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
          return false;
        }
        return true;
      },
      50);
  keys_.chord({kXkControlL, kXkP});
  EXPECT_TRUE(waitUntil([&] { return seen; }, 10s, "Ctrl+P to open the print dialog"));
  ASSERT_TRUE(waitUntil([&] { return printDialog() == nullptr; }, 10s, "the dialog to close"));

  bool closed = false;
  window_->signal_close_request().connect(
      [&] {
        closed = true;
        return true;  // the fixture ends the window itself
      },
      false);
  keys_.focus(*window_);
  keys_.chord({kXkControlL, kXkW});
  EXPECT_TRUE(waitUntil([&] { return closed; }, 5s, "Ctrl+W to close the window"));
}

}  // namespace
}  // namespace tavrin
