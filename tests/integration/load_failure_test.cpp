// A failed load in a real window with the real engine: the notice, its words and "Try again".
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "web_page_fixture.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::html;
using testing::kLoadTimeout;
using testing::TestSite;
using testing::waitUntil;

class LoadFailureTest : public testing::WebPageFixture {
 protected:
  ::testing::AssertionResult waitForNotice(WebPage& page) {
    return waitUntil([&] { return page.failureNotice().get_mapped(); }, kLoadTimeout,
                     "the failed-load notice");
  }

  // A port on 127.0.0.1 where nothing listens (a site that has just gone away).
  static int closedPort() {
    TestSite gone;
    return gone.port();
  }
};

struct FailureCase {
  std::string name;
  std::string url;  // "{port}" becomes a closed port, "{site}" the test site's port
  std::string title;
  std::string host;
};

TEST_F(LoadFailureTest, EachFailureShowsItsOwnWordsWithTheHostAndTryAgain) {
  site_.setPage("/", html("<title>home</title><p>home"));
  const std::vector<FailureCase> cases{
      {"closed port", "https://127.0.0.1:{port}/", "Can't reach this site", "127.0.0.1"},
      {"unresolvable host", "https://tavrin-test.invalid/", "Can't find this site",
       "tavrin-test.invalid"},
      // The site's certificate is trusted for 127.0.0.1 only.
      {"untrusted certificate", "https://localhost:{site}/",
       "This site's identity can't be checked", "localhost"},
  };
  WebPage& page = open(site_.url("/"));
  ASSERT_TRUE(waitForLoaded(page, "the home page"));
  EXPECT_FALSE(page.failureNotice().get_visible());
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string url = c.url;
    if (auto at = url.find("{port}"); at != std::string::npos) {
      url.replace(at, 6, std::to_string(closedPort()));
    }
    if (auto at = url.find("{site}"); at != std::string::npos) {
      url.replace(at, 6, std::to_string(site_.port()));
    }
    page.webView().controller()->loadUrl(url);
    ASSERT_TRUE(waitForNotice(page));
    EXPECT_EQ(page.failureTitle().get_text().raw(), c.title);
    EXPECT_NE(page.failureMessage().get_text().raw().find(c.host), std::string::npos)
        << page.failureMessage().get_text().raw();
    EXPECT_FALSE(page.offlineLayer().get_visible()) << "online: the red layer stays away";
    EXPECT_EQ(page.tryAgainButton().get_label().raw(), "Try again");
    EXPECT_TRUE(page.tryAgainButton().get_focusable());
    EXPECT_TRUE(page.tryAgainButton().has_focus()) << "the notice takes the keyboard";
    // Back home: the notice goes when the next page is committed.
    page.webView().controller()->loadUrl(site_.url("/"));
    ASSERT_TRUE(waitUntil([&] { return !page.failureNotice().get_visible(); }, kLoadTimeout,
                          "the notice to go with the next page"));
  }
  EXPECT_FALSE(page.state().fields().loadFailure.has_value());
}

// The notice stands in for the page it covers: Tab goes round it and the bar, never into the
// hidden page beneath.
TEST_F(LoadFailureTest, TabGoesRoundTheNoticeAndTheBarNotIntoTheCoveredPage) {
  site_.setPage("/", html("<title>home</title><p>home"));
  WebPage& page = open(site_.url("/"));
  ASSERT_TRUE(waitForLoaded(page, "the home page"));
  page.webView().controller()->loadUrl("https://127.0.0.1:" + std::to_string(closedPort()) + "/");
  ASSERT_TRUE(waitForNotice(page));
  ASSERT_TRUE(waitUntil([&] { return page.navbar() && page.navbar()->homeButton().get_mapped(); },
                        kLoadTimeout, "the home button"));
  ASSERT_TRUE(page.tryAgainButton().has_focus());
  // A failed load leaves nothing to go back to.
  const std::vector<Gtk::Widget*> round = {&page.navbar()->homeButton(), &page.tryAgainButton()};
  // The toolkit's own focus movement, as Tab and Shift+Tab ask for it.
  for (std::size_t i = 0; i < round.size(); ++i) {
    window_->child_focus(Gtk::DirectionType::TAB_FORWARD);
    EXPECT_TRUE(round[i]->has_focus()) << "Tab " << i + 1;
  }
  for (auto it = round.rbegin() + 1; it != round.rend(); ++it) {
    window_->child_focus(Gtk::DirectionType::TAB_BACKWARD);
    EXPECT_TRUE((*it)->has_focus());
  }
  window_->child_focus(Gtk::DirectionType::TAB_BACKWARD);
  EXPECT_TRUE(page.tryAgainButton().has_focus()) << "Shift+Tab from Home went elsewhere";
  EXPECT_FALSE(page.webView().widget().has_focus());
}

TEST_F(LoadFailureTest, TryAgainShowsThePageOnceTheServerIsBack) {
  const int port = closedPort();
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  WebPage& page = open(url);
  ASSERT_TRUE(waitForNotice(page));
  EXPECT_EQ(page.failureTitle().get_text().raw(), "Can't reach this site");

  TestSite back(port);
  back.trustIn(*engine_);
  back.setPage("/", html("<title>back</title><p>back again"));
  page.tryAgainButton().activate();
  ASSERT_TRUE(waitUntil([&] { return eval(page, "document.title") == "back"; }, kLoadTimeout,
                        "the page after Try again"));
  EXPECT_TRUE(
      waitUntil([&] { return !page.failureNotice().get_visible(); }, 5s, "the notice to go"));
  EXPECT_EQ(back.requestedPaths(), std::vector<std::string>{"/"});
}

TEST_F(LoadFailureTest, HttpErrorsKeepTheSitesOwnPage) {
  site_.setPage("/", html("<title>home</title><p>home"));
  site_.setPage("/missing",
                {404, "text/html; charset=utf-8", "<title>site 404</title><p>gone", {}});
  WebPage& page = open(site_.url("/"));
  ASSERT_TRUE(waitForLoaded(page, "the home page"));
  page.webView().controller()->loadUrl(site_.url("/missing"));
  ASSERT_TRUE(waitUntil([&] { return eval(page, "document.title") == "site 404"; }, kLoadTimeout,
                        "the site's own 404 page"));
  ASSERT_TRUE(waitForLoaded(page, "the 404 page"));
  EXPECT_FALSE(page.failureNotice().get_visible());
}

}  // namespace
}  // namespace tavrin
