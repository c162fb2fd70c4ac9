// What a frame of another site may do to the home site's page, with the real engine and real
// clicks (XTEST) inside the frame: a home page on one port with a frame from another port is a
// frame of another origin.
#include <gtest/gtest.h>

#include <string>

#include "support/keyboard.h"
#include "support/xdg_handlers.h"
#include "web_page_fixture.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::html;
using testing::Keyboard;
using testing::kLoadTimeout;
using testing::TestSite;
using testing::waitUntil;

// Rows of 40 pixels from the frame's top-left corner, which lies at the window's.
constexpr int kRow = 40;

class FramesTest : public testing::WebPageFixture {
 protected:
  // GLib reads the XDG directories once per process, before GTK starts.
  static void SetUpTestSuite() { handlers_ = new testing::XdgHandlerSandbox({"mailto"}); }
  static void TearDownTestSuite() {
    delete handlers_;
    handlers_ = nullptr;
  }

  // The home page holds the other site's frame at the top-left corner of the view and counts
  // the frame's messages in its body; `homeBody` goes after the frame.
  WebPage& openWithFrame(const std::string& frameBody, const std::string& homeBody = "") {
    other_.setPage(
        "/frame",
        html("<style>body{margin:0} a,button{display:block;width:300px;height:" +
             std::to_string(kRow) + "px;margin:0;padding:0;border:0}</style>" + frameBody));
    site_.setPage("/", html("<title>home</title><body style='margin:0'>"
                            "<iframe src='" +
                            other_.url("/frame") +
                            "' style='position:absolute;left:0;top:0;border:0;"
                            "width:400px;height:300px'></iframe>" +
                            homeBody +
                            "<script>"
                            "document.cookie = 'secret=home';"
                            "addEventListener('message', (e) => {"
                            "  document.body.dataset.seen = (document.body.dataset.seen || '')"
                            "      + e.data; });</script>"));
    site_.setPage("/next", html("<title>next</title><p>next"));
    WebPage& page = open(site_.url("/"));
    // The page's load ends once its frames have loaded.
    EXPECT_TRUE(waitForLoaded(page, "the home page with a frame"));
    EXPECT_TRUE(other_.wasRequested("/frame"));
    keys_.focus(*window_);
    return page;
  }

  // Clicks the middle of row `row` of the frame, as a person does. The window lies at the
  // screen's top-left corner (Xvfb runs no window manager to place it elsewhere).
  void clickRow(WebPage& page, int row) {
    graphene_rect_t view;
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(page.webView().widget().gobj()),
                                          GTK_WIDGET(window_->gobj()), &view));
    keys_.click(static_cast<int>(view.origin.x) + 150,
                static_cast<int>(view.origin.y) + row * kRow + kRow / 2);
  }

  // Waits until the home page has seen `mark` from the frame: everything clicked before it in
  // the frame has been dealt with by then.
  ::testing::AssertionResult sawMark(WebPage& page, const std::string& mark) {
    return waitUntil(
        [&] {
          return eval(page, "document.body.dataset.seen || ''").value_or("").find(mark) !=
                 std::string::npos;
        },
        kLoadTimeout, "the frame's message " + mark);
  }

  TestSite other_;  // another port: another origin
  Keyboard keys_;
  static testing::XdgHandlerSandbox* handlers_;
};

testing::XdgHandlerSandbox* FramesTest::handlers_ = nullptr;

TEST_F(FramesTest, ANewWindowFromAFrameNeverRunsOrShowsAsTheHomePage) {
  if (!keys_.available()) GTEST_SKIP() << "no XTEST: clicks not sent";
  other_.trustIn(*engine_);
  WebPage& page = openWithFrame(
      "<a target=_blank href=\"javascript:document.title='pwned:'+document.cookie\">script</a>"
      "<button onclick=\"window.open('file:///etc/hostname')\">file</button>"
      "<button onclick=\"window.open('data:text/html,<title>pwned</title>')\">data</button>"
      "<button onclick=\"parent.postMessage('after-hostile', '*')\">mark</button>"
      "<a target=_blank href='" +
      site_.url("/next") + "'>web page</a>");

  for (int row = 0; row < 4; ++row) clickRow(page, row);
  ASSERT_TRUE(sawMark(page, "after-hostile"));
  EXPECT_EQ(eval(page, "document.title"), "home") << "a frame's script ran as the home page";
  EXPECT_EQ(eval(page, "location.href"), site_.url("/"));

  // A web page asked for from the frame still loads, in this window: the clicks above landed.
  clickRow(page, 4);
  ASSERT_TRUE(waitUntil([&] { return eval(page, "location.href") == site_.url("/next"); },
                        kLoadTimeout, "the frame's new-window link to a web page"));
  // Nothing came between the two pages: no local file, no page-made document.
  EXPECT_EQ(eval(page, "String(history.length)"), "2");
}

// A document a page made opens "in a new window" (here: over the page) only when the home page
// made it itself: a report it generates, say. The frame's own is refused.
TEST_F(FramesTest, ADocumentOnlyTheHomePageMadeOpensForANewWindow) {
  if (!keys_.available()) GTEST_SKIP() << "no XTEST: clicks not sent";
  other_.trustIn(*engine_);
  const std::string opensItsOwn =
      "onclick=\"window.open(window.URL.createObjectURL(new Blob([this.dataset.made],"
      " {type: 'text/html'})))\"";
  WebPage& page = openWithFrame(
      "<button data-made='<title>pwned</title>' " + opensItsOwn +
          ">blob</button><button onclick=\"parent.postMessage('after-blob', '*')\">mark</button>",
      "<button id=report data-made='<title>report</title>' " + opensItsOwn +
          " style='position:absolute;left:500px;top:20px'>report</button>");
  clickRow(page, 0);
  clickRow(page, 1);
  ASSERT_TRUE(sawMark(page, "after-blob"));
  EXPECT_EQ(eval(page, "document.title"), "home");

  clickElement(page, keys_, "report");
  EXPECT_TRUE(waitUntil([&] { return eval(page, "document.title") == "report"; }, kLoadTimeout,
                        "the home page's own document"));
}

// A link to another application that a frame of another site could have started is put to the
// person first, naming who asks and what would open it; only "Open" hands it over. Nothing is
// remembered, and while the frame's press is recent the home page's own link asks too (a
// frame's timer can ride the person's next press for about a second).
TEST_F(FramesTest, AForeignLinkAFrameCouldHaveStartedIsPutToThePersonFirst) {
  if (!keys_.available()) GTEST_SKIP() << "no XTEST: clicks not sent";
  other_.trustIn(*engine_);
  WebPage& page = openWithFrame(
      "<a href='mailto:link@example.test'>link</a>"
      "<button onclick=\"location='mailto:script@example.test'\">script</button>"
      "<a target=_top href='mailto:top@example.test'>top</a>",
      "<a id=home href='mailto:home@example.test' style='position:absolute;left:500px;"
      "top:20px'>home</a>");
  std::string origin = other_.url("/");
  origin.pop_back();
  const std::vector<std::string> asks = {
      "Open another application?",
      origin + " wants to open a mailto: link in Recorder for mailto."};
  const auto recorded = [] { return handlers_->recorded("mailto"); };

  struct Row {
    int row;
    const char* press;
  };
  for (const Row& r : {Row{0, "Cancel"}, Row{1, "Open"}, Row{2, "Cancel"}}) {
    SCOPED_TRACE(r.row);
    clickRow(page, r.row);
    ASSERT_TRUE(waitForAlerts(1));
    EXPECT_EQ(alertTexts(), asks);
    EXPECT_EQ(alertLabels(), (std::vector<std::string>{"Cancel", "Open"}));
    EXPECT_TRUE(recorded().empty() || r.row > 1) << "handed over before the person said so";
    ASSERT_TRUE(pressAlert(r.press));
    ASSERT_TRUE(waitForAlerts(0));
  }
  ASSERT_TRUE(waitUntil([&] { return !recorded().empty(); }, 10s, "the opened link"));
  EXPECT_EQ(recorded(), std::vector<std::string>{"mailto:script@example.test"});

  clickElement(page, keys_, "home");
  ASSERT_TRUE(waitForAlerts(1));
  EXPECT_EQ(alertTexts(), asks);
  ASSERT_TRUE(pressAlert("Cancel"));
  EXPECT_FALSE(waitUntil([&] { return recorded().size() > 1; }, 2s, "a second hand-over"));
  EXPECT_EQ(eval(page, "location.href"), site_.url("/"));
}

}  // namespace
}  // namespace tavrin
