// Foreign links from the web page screen, handed to recording handlers through the real GIO
// launcher, and the alert for links nothing can handle (run under Xvfb).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "support/xdg_handlers.h"
#include "web_page_fixture.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::html;
using testing::kLoadTimeout;
using testing::waitUntil;
using testing::XdgHandlerSandbox;

constexpr const char* kLinks =
    "<title>links</title><body>"
    "<a id=mail href='mailto:someone@example.test'>mail</a>"
    "<a id=foo href='foo://bar'>foo</a>"
    "<a id=one href='foo://one'>one</a>"
    "<a id=two href='foo://two'>two</a>"
    "<a id=blankmail target=_blank href='mailto:blank@example.test'>blank mail</a>"
    "<a id=blankpage target=_blank href='/next'>blank page</a>"
    "</body>";

class ForeignLinksTest : public testing::WebPageFixture {
 protected:
  // GLib reads the XDG directories once per process, before GTK starts.
  static void SetUpTestSuite() { handlers_ = new XdgHandlerSandbox({"mailto", "https"}); }
  static void TearDownTestSuite() {
    delete handlers_;
    handlers_ = nullptr;
  }

  WebPage& openLinks() {
    site_.setPage("/", html(kLinks));
    site_.setPage("/next", html("<title>next</title><p>next"));
    WebPage& page = open(site_.url("/"));
    EXPECT_TRUE(waitForLoaded(page, "the page of links"));
    return page;
  }

  // A click as the page sees it (the engine counts it as the person's).
  void click(WebPage& page, const std::string& id) {
    eval(page, "document.getElementById('" + id + "').click(); 0");
  }

  // Presses the button of the top alert whose label is `label`.
  bool press(const std::string& label) {
    Gtk::Widget* top = navigator_->topDialogWidget();
    if (top == nullptr) return false;
    Gtk::Button* found = nullptr;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
      if (auto* b = dynamic_cast<Gtk::Button*>(&w)) {
        if (b->get_label().raw() == label) found = b;
        if (auto* l = dynamic_cast<Gtk::Label*>(b->get_child());
            l && l->get_text().raw() == label) {
          found = b;
        }
      }
      for (auto* c = w.get_first_child(); c; c = c->get_next_sibling()) walk(*c);
    };
    walk(*top);
    if (found == nullptr) return false;
    found->activate();
    return true;
  }

  // Waits for the scheme's handler to record one more URL than `before` and returns the newest.
  std::optional<std::string> handedOver(const std::string& scheme, size_t before) {
    const bool got = waitUntil([&] { return handlers_->recorded(scheme).size() > before; }, 10s,
                               "a " + scheme + " URL handed to the system");
    EXPECT_TRUE(got);
    if (!got) return std::nullopt;
    return handlers_->recorded(scheme).back();
  }
  size_t count(const std::string& scheme) { return handlers_->recorded(scheme).size(); }

  ::testing::AssertionResult waitForAlerts(size_t n) {
    return waitUntil([&] { return navigator_->dialogCount() == n; }, kLoadTimeout,
                     std::to_string(n) + " alert(s)");
  }

  static XdgHandlerSandbox* handlers_;
};

XdgHandlerSandbox* ForeignLinksTest::handlers_ = nullptr;

TEST_F(ForeignLinksTest, ClickedMailLinkGoesToTheSystemAndThePageStays) {
  WebPage& page = openLinks();
  const size_t before = count("mailto");
  click(page, "mail");
  EXPECT_EQ(handedOver("mailto", before), "mailto:someone@example.test");
  EXPECT_EQ(eval(page, "location.href"), site_.url("/"));
  EXPECT_EQ(navigator_->dialogCount(), 0u);
}

TEST_F(ForeignLinksTest, LinkNothingHandlesRaisesTheAlertWhichOffersTheBrowser) {
  WebPage& page = openLinks();
  click(page, "foo");
  ASSERT_TRUE(waitForAlerts(1));

  const size_t before = count("https");
  ASSERT_TRUE(press("Open Browser"));
  EXPECT_EQ(handedOver("https", before), "https://bar");
  EXPECT_EQ(navigator_->dialogCount(), 1u) << "the alert stays open after Open Browser";

  ASSERT_TRUE(press("OK"));
  EXPECT_TRUE(waitForAlerts(0));
  EXPECT_EQ(eval(page, "location.href"), site_.url("/"));
}

TEST_F(ForeignLinksTest, TwoFailuresStackTwoAlertsAndOkClosesTheTopOne) {
  WebPage& page = openLinks();
  click(page, "one");
  ASSERT_TRUE(waitForAlerts(1));
  click(page, "two");
  ASSERT_TRUE(waitForAlerts(2));

  const size_t before = count("https");
  ASSERT_TRUE(press("Open Browser"));
  EXPECT_EQ(handedOver("https", before), "https://two");
  ASSERT_TRUE(press("OK"));
  ASSERT_TRUE(waitForAlerts(1));
  ASSERT_TRUE(press("Open Browser"));
  EXPECT_EQ(handedOver("https", before + 1), "https://one");
}

TEST_F(ForeignLinksTest, PageThatRedirectsItselfToAForeignSchemeLaunchesNothing) {
  site_.setPage("/", html("<title>redirect</title><p>redirect<script>"
                          "setTimeout(() => {"
                          "  location.href = 'mailto:redirect@example.test';"
                          "  setTimeout(() => { window.tried = 'yes'; }, 100);"
                          "}, 0);</script>"));
  const size_t before = count("mailto");
  WebPage& page = open(site_.url("/"));
  ASSERT_TRUE(waitForLoaded(page, "the redirecting page"));
  ASSERT_TRUE(waitUntil([&] { return eval(page, "String(window.tried)") == "yes"; }, kLoadTimeout,
                        "the page's redirect attempt"));
  EXPECT_FALSE(waitUntil([&] { return count("mailto") > before; }, 2s, "a launch"))
      << "the page started the mail handler on its own";
  EXPECT_EQ(eval(page, "location.href"), site_.url("/"));
  EXPECT_EQ(navigator_->dialogCount(), 0u);
}

TEST_F(ForeignLinksTest, NewWindowLinksGoThroughTheSameDecisionInTheSameView) {
  WebPage& page = openLinks();
  const size_t before = count("mailto");
  click(page, "blankmail");
  EXPECT_EQ(handedOver("mailto", before), "mailto:blank@example.test");
  EXPECT_EQ(eval(page, "location.href"), site_.url("/"));

  click(page, "blankpage");
  EXPECT_TRUE(waitUntil([&] { return eval(page, "location.href") == site_.url("/next"); },
                        kLoadTimeout, "the new-window link to load in the same view"));
}

}  // namespace
}  // namespace tavrin
