// Foreign links from the web page screen, handed to recording handlers through the real GIO
// launcher, and the alert for links nothing can handle (run under Xvfb).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    "<a id=broken href='broken:open-me'>broken handler</a>"
    "<a id=tel href='tel:+1'>phone</a>"
    "</body>";

class ForeignLinksTest : public testing::WebPageFixture {
 protected:
  // GLib reads the XDG directories once per process, before GTK starts.
  // "broken" has a handler that records the URL and then fails to open it.
  static void SetUpTestSuite() {
    handlers_ = new XdgHandlerSandbox({"mailto", "https"}, {"broken"});
  }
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

  // A click as a person makes it: only a person's click on the home site's page hands a link
  // over without asking.
  void click(WebPage& page, const std::string& id) { clickElement(page, keys_, id); }
  // A click made by the page's script, for links that need no person (and can be followed
  // while an alert lies over the page).
  void scriptClick(WebPage& page, const std::string& id) {
    eval(page, "document.getElementById('" + id + "').click(); 0");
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

  void SetUp() override {
    if (!keys_.available()) GTEST_SKIP() << "no XTEST: clicks not sent";
  }

  static XdgHandlerSandbox* handlers_;
  testing::Keyboard keys_;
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
  EXPECT_EQ(alertLabels(), (std::vector<std::string>{"OK", "Open Browser"}));

  const size_t before = count("https");
  ASSERT_TRUE(pressAlert("Open Browser"));
  EXPECT_EQ(handedOver("https", before), "https://bar");
  EXPECT_EQ(navigator_->dialogCount(), 1u) << "the alert stays open after Open Browser";

  ASSERT_TRUE(pressAlert("OK"));
  EXPECT_TRUE(waitForAlerts(0));
  EXPECT_EQ(eval(page, "location.href"), site_.url("/"));
}

TEST_F(ForeignLinksTest, TwoFailuresStackTwoAlertsAndOkClosesTheTopOne) {
  WebPage& page = openLinks();
  click(page, "one");
  ASSERT_TRUE(waitForAlerts(1));
  scriptClick(page, "two");
  ASSERT_TRUE(waitForAlerts(2));

  const size_t before = count("https");
  ASSERT_TRUE(pressAlert("Open Browser"));
  EXPECT_EQ(handedOver("https", before), "https://two");
  ASSERT_TRUE(pressAlert("OK"));
  ASSERT_TRUE(waitForAlerts(1));
  ASSERT_TRUE(pressAlert("Open Browser"));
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

// A frame's blob: document is the page's own: no person starts it, and no system program could
// take it, so it loads.
TEST_F(ForeignLinksTest, ScriptStartedBlobDocumentLoadsInAFrame) {
  site_.setPage("/", html("<title>frame</title><iframe id=f></iframe><script>"
                          "setTimeout(async () => {"
                          "  await new Promise((done) => setTimeout(done, 0));"
                          "  const blob = new Blob(['<p id=inside>from a blob</p>'],"
                          "                        {type: 'text/html'});"
                          "  document.getElementById('f').src = URL.createObjectURL(blob);"
                          "}, 0);</script>"));
  WebPage& page = open(site_.url("/"));
  ASSERT_TRUE(waitForLoaded(page, "the page with a frame"));
  EXPECT_TRUE(waitUntil(
      [&] {
        return eval(page,
                    "String(!!document.getElementById('f').contentDocument?.getElementById("
                    "'inside'))") == "true";
      },
      kLoadTimeout, "the blob: document in the frame"));
  EXPECT_EQ(eval(page, "document.getElementById('f').contentWindow.location.protocol"), "blob:");
  EXPECT_EQ(eval(page, "location.href"), site_.url("/"));
  EXPECT_EQ(navigator_->dialogCount(), 0u);
}

// The handler is found but cannot be started: one click, one attempt, and the page stays.
TEST_F(ForeignLinksTest, ClickedLinkWhoseHandOverFailsIsTriedOnce) {
  WebPage& page = openLinks();
  const size_t before = count("broken");
  click(page, "broken");
  EXPECT_EQ(handedOver("broken", before), "broken:open-me");
  EXPECT_FALSE(waitUntil([&] { return count("broken") > before + 1; }, 3s, "a second attempt"))
      << "the failed hand-over was tried again";
  EXPECT_EQ(count("broken"), before + 1);
  EXPECT_EQ(eval(page, "location.href"), site_.url("/"));
  EXPECT_EQ(navigator_->dialogCount(), 0u);
}

// Nothing takes tel:, and the browser rewrite leaves it as it is: nothing could take it either.
TEST_F(ForeignLinksTest, AlertOffersNoBrowserWhereNoneCouldHelp) {
  WebPage& page = openLinks();
  const size_t before = count("https");
  click(page, "tel");
  ASSERT_TRUE(waitForAlerts(1));
  EXPECT_EQ(alertLabels(), std::vector<std::string>{"OK"});
  ASSERT_TRUE(pressAlert("OK"));
  EXPECT_TRUE(waitForAlerts(0));
  EXPECT_EQ(count("https"), before);
  EXPECT_EQ(eval(page, "location.href"), site_.url("/"));
}

}  // namespace
}  // namespace tavrin
