// The WebKitGTK adapter in a real window against a loopback https site.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/webkit_web_view.h"
#include "support/test_site.h"
#include "support/wait.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::TestPage;
using testing::waitUntil;

// Longest that a wait on a page load may last before it fails. Waits on things that need no load,
// such as a navigation decision, use 5s.
constexpr auto kLoadTimeout = 20s;

TestPage html(std::string body) {
  return {200, "text/html; charset=utf-8", std::move(body), {}};
}

// A port nothing listens on (and not one the engine refuses outright, such as 9).
int closedPort() {
  // The socket is bound but never listens, so once it is closed a connection to its port is
  // refused.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still zero from the braces, which asks the kernel to pick a free one.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  // bind does not write the chosen port back, so it has to be read from the socket. It arrives in
  // network byte order, hence the ntohs below.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// What a test keeps of one navigation question. The answer is not stored here; it goes straight to
// decide_.
struct Navigation {
  std::optional<std::string> url;
  bool userGesture;
};

// Each test gets a fresh fixture, so the event lists start empty. A test sets up its pages, calls
// open(), then alternates between driving the view through its controller and waiting until the
// handlers have recorded what it expects. The lists grow over the whole test unless the test
// clears them, so counts and back() have to be read with earlier loads in mind.
class WebViewAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gtk_init();
    engine_ = std::make_unique<WebEngine>(WebEngine::Storage::Ephemeral);
    // Comes before any open(), since the pages are served over https and the engine has to accept
    // the site's certificate for them to load.
    site_.trustIn(*engine_);
    site_.setPage("/", html("<title>home</title><a id=next href='/next'>next</a>"));
    site_.setPage("/next", html("<title>next</title><p>next page"));
    // A toplevel belongs to GTK until gtk_window_destroy, which TearDown calls; window_ is a plain
    // pointer that owns nothing.
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window_, 800, 600);
  }

  void TearDown() override {
    // The view goes first, because its handlers write into this fixture and it was built on
    // *engine_, which is released last. A test that has already dropped the view is fine, as
    // resetting an empty pointer does nothing.
    view_.reset();
    gtk_window_destroy(window_);
    engine_.reset();
  }

  // Opens a view on `url` that records every event. Navigations are answered by `decide_`.
  void open(const std::string& url) {
    WebViewHandlers h;
    h.onCreated = [this](WebViewControllerPtr c) { created_.push_back(c); };
    h.onLoadStart = [this](auto, std::optional<std::string> u) { starts_.push_back(u); };
    h.onLoadStop = [this](auto, std::optional<std::string> u) {
      stops_.push_back(u);
      // Pairs each stop with the last percentage seen before it, so a stop that overtakes its
      // final progress shows up. -1 stands for no progress at all and can't be mistaken for a
      // percentage.
      progressAtStop_.push_back(progress_.empty() ? -1 : progress_.back());
    };
    h.onProgress = [this](auto, int percent) {
      progress_.push_back(percent);
      // Asks WebKit itself whether it is still loading at the moment 100 is reported. This goes
      // through view_, which is set only after the adapter's constructor returns, so 100 must not
      // be reported from inside it.
      if (percent == 100 && webkit_web_view_is_loading(view_->webView())) ++hundredWhileLoading_;
    };
    h.onHttpError = [this](auto, std::string u, int status) {
      httpErrors_.emplace_back(std::move(u), status);
    };
    h.onLoadError = [this](auto, std::string u, Error error) {
      loadErrors_.emplace_back(std::move(u), std::move(error));
    };
    h.onNavigation = [this](auto, NavigationAction action, NavigationAnswer answer) {
      // Recorded before the answer is given, so a test that sees the result of a decision also
      // finds the question in navigations_.
      navigations_.push_back({action.url, action.userGesture});
      // decide_ is looked up for each navigation, which lets a test swap the policy while the view
      // is open.
      decide_(action, std::move(answer));
    };
    view_ = std::make_unique<WebKitWebViewAdapter>(*engine_, url, std::move(h));
    gtk_window_set_child(window_, view_->widget().gobj());
    gtk_window_present(window_);
  }

  ::testing::AssertionResult waitForStop(const std::string& url) {
    // Looks at every stop since the test began, so it returns at once for a URL that has loaded
    // before. Tests that revisit a page count the stops or check stops_.back() instead.
    return waitUntil([&] { return std::count(stops_.begin(), stops_.end(), url) > 0; },
                     kLoadTimeout, "load stop of " + url);
  }

  // Turns the asynchronous call into a blocking one: the callback fills `got` while waitUntil
  // waits for it. On a timeout the caller gets an error result, so its own ok() check fails too. A
  // script value of null or undefined is a success holding nullopt.
  Result<std::optional<std::string>> eval(const std::string& script) {
    std::optional<Result<std::optional<std::string>>> got;
    view_->controller()->evaluateJavascript(
        script, [&](Result<std::optional<std::string>> r) { got = std::move(r); });
    EXPECT_TRUE(waitUntil([&] { return got.has_value(); }, kLoadTimeout, "result of " + script));
    return got.value_or(Error::generic("no result"));
  }

  std::optional<std::string> location() {
    auto r = eval("location.href");
    // A failed script gives nullopt, which compares unequal to every URL.
    return r.ok() ? r.value() : std::nullopt;
  }

  bool canGoBack() {
    std::optional<Result<bool>> got;
    view_->controller()->canGoBack([&](Result<bool> r) { got = std::move(r); });
    // The callback must not run inside the call that asked for it, so nothing may have arrived yet
    // at this point.
    EXPECT_FALSE(got.has_value()) << "answered re-entrantly";
    EXPECT_TRUE(waitUntil([&] { return got.has_value(); }, 5s, "canGoBack"));
    // True only for a successful answer of true; a timeout or an error also reads as false.
    return got && got->ok() && got->value();
  }

  testing::TestSite site_;
  std::unique_ptr<WebEngine> engine_;
  GtkWindow* window_ = nullptr;
  std::unique_ptr<WebKitWebViewAdapter> view_;
  // Allows everything by default, so tests that don't care about navigation decisions can simply
  // load pages.
  std::function<void(const NavigationAction&, NavigationAnswer)> decide_ =
      [](const NavigationAction&, NavigationAnswer answer) { answer(NavigationDecision::Allow); };

  std::vector<WebViewControllerPtr> created_;
  std::vector<std::optional<std::string>> starts_, stops_;
  std::vector<int> progress_, progressAtStop_;
  int hundredWhileLoading_ = 0;
  std::vector<std::pair<std::string, int>> httpErrors_;
  std::vector<std::pair<std::string, Error>> loadErrors_;
  std::vector<Navigation> navigations_;
};

TEST_F(WebViewAdapterTest, ReportsCreationLoadStartStopAndProgress) {
  open(site_.url("/"));
  // Checked straight after open(), before anything waits, so a creation event fired from the
  // constructor would be caught here.
  EXPECT_TRUE(created_.empty()) << "created must come on a later turn";
  ASSERT_TRUE(waitForStop(site_.url("/")));
  ASSERT_EQ(created_.size(), 1u);
  EXPECT_EQ(created_[0], view_->controller());
  // Comparing the whole list also rules out a second start for the same load, and the next line
  // does the same for stops.
  EXPECT_EQ(starts_, (std::vector<std::optional<std::string>>{site_.url("/")}));
  EXPECT_EQ(stops_, (std::vector<std::optional<std::string>>{site_.url("/")}));

  // Whole percentages, 100 exactly once and only when the load has finished.
  ASSERT_FALSE(progress_.empty());
  // One stop, and the last progress before it was 100: the final percentage has to arrive ahead of
  // the load stop.
  EXPECT_EQ(progressAtStop_, std::vector<int>{100});
  EXPECT_EQ(std::count(progress_.begin(), progress_.end(), 100), 1);
  EXPECT_EQ(hundredWhileLoading_, 0);
  for (int p : progress_) EXPECT_TRUE(p >= 0 && p <= 100) << p;

  // A page that answers 404 is an HTTP error, shown as the site sent it, not a load error.
  view_->controller()->loadUrl(site_.url("/missing"));
  ASSERT_TRUE(waitForStop(site_.url("/missing")));
  // No page was set for /missing, so the site answers 404. The load still ends in a normal stop,
  // which is what the wait above relies on.
  EXPECT_EQ(httpErrors_, (std::vector<std::pair<std::string, int>>{{site_.url("/missing"), 404}}));
  EXPECT_TRUE(loadErrors_.empty());
  EXPECT_EQ(progressAtStop_.back(), 100);
}

TEST_F(WebViewAdapterTest, LoadErrorsAreDescribedAndShowNoErrorPage) {
  open(site_.url("/"));
  ASSERT_TRUE(waitForStop(site_.url("/")));

  // Nothing accepts connections on this port, so the load fails before any TLS or HTTP exchange.
  const std::string closed = "https://127.0.0.1:" + std::to_string(closedPort()) + "/";
  // The certificate names 127.0.0.1 only, so "localhost" fails the TLS check.
  const std::string badCertificate = "https://localhost:" + std::to_string(site_.port()) + "/";
  const struct {
    std::string url;
    std::optional<std::string> description;  // nullopt: any text but the unknown-scheme one
  } cases[] = {
      {"foo://bar", "net::ERR_UNKNOWN_URL_SCHEME"},
      {closed, std::nullopt},
      {badCertificate, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Cleared for each case so that a size of 1 below means exactly one error for this URL. stops_
    // is left to grow and compared with its earlier size instead.
    loadErrors_.clear();
    const auto stopsBefore = stops_.size();
    view_->controller()->loadUrl(c.url);
    // Waits for both events, since a failed load must report its error and still end in a stop;
    // the order between them is left open.
    ASSERT_TRUE(waitUntil([&] { return !loadErrors_.empty() && stops_.size() > stopsBefore; },
                          kLoadTimeout, "load error and load stop for " + c.url));
    ASSERT_EQ(loadErrors_.size(), 1u);
    EXPECT_EQ(loadErrors_[0].first, c.url);
    const Error& error = loadErrors_[0].second;
    if (c.description) {
      EXPECT_EQ(error.kind, Error::Kind::UnknownUrlScheme);
      EXPECT_EQ(error.message, *c.description);
    } else {
      // The text for these failures is left open, but it must not be empty; the search of the page
      // below also needs this, as an empty string is found in any text.
      EXPECT_FALSE(error.message.empty());
      EXPECT_NE(error.kind, Error::Kind::UnknownUrlScheme);
      EXPECT_NE(error.message, "net::ERR_UNKNOWN_URL_SCHEME");
    }
    EXPECT_EQ(progressAtStop_.back(), 100);
    // No error page was put up in the view.
    auto text = eval("document.documentElement ? document.documentElement.textContent : ''");
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(text.value().value_or("").find(loadErrors_[0].second.message), std::string::npos)
        << *text.value();
  }
}

TEST_F(WebViewAdapterTest, NavigationDecisionsCarryTheGestureAndAreObeyed) {
  // The redirect runs from the page's own timer after the script has finished, so no application
  // script or click stands behind it.
  site_.setPage("/timer", html("<script>setTimeout(() => location.href = '/next', 0)</script>"));
  site_.setPage("/cancelled", html("never shown"));
  site_.setPage("/dropped", html("dropped"));
  open(site_.url("/"));
  ASSERT_TRUE(waitForStop(site_.url("/")));
  ASSERT_FALSE(navigations_.empty());
  // The first load, started by the adapter's own URL, is put to onNavigation as well.
  EXPECT_EQ(navigations_[0].url, site_.url("/"));

  // A click (script from the application counts as a gesture).
  navigations_.clear();
  ASSERT_TRUE(eval("document.getElementById('next').click()").ok());
  ASSERT_TRUE(waitForStop(site_.url("/next")));
  // The list was cleared just before the click, so one entry means the click was asked about once.
  ASSERT_EQ(navigations_.size(), 1u);
  EXPECT_EQ(navigations_[0].url, site_.url("/next"));
  EXPECT_TRUE(navigations_[0].userGesture);

  // The page's own timer is no gesture.
  view_->controller()->loadUrl(site_.url("/timer"));
  // The click above already produced one stop for /next, so waitForStop would return immediately.
  // The second stop is the one the timer caused.
  ASSERT_TRUE(
      waitUntil([&] { return std::count(stops_.begin(), stops_.end(), site_.url("/next")) == 2; },
                kLoadTimeout, "the timer's redirect to /next"));
  // Since the list was cleared it holds the click to /next, the load of /timer and the redirect to
  // /next, which makes three.
  ASSERT_GE(navigations_.size(), 3u);
  EXPECT_EQ(navigations_.back().url, site_.url("/next"));
  EXPECT_FALSE(navigations_.back().userGesture);

  // Cancel keeps the page; a second answer changes nothing.
  decide_ = [](const NavigationAction&, NavigationAnswer answer) {
    answer(NavigationDecision::Cancel);
    answer(NavigationDecision::Allow);
  };
  const auto startsBefore = starts_.size();
  ASSERT_TRUE(eval("location.href = '/cancelled'").ok());
  // A cancelled navigation gives no load stop to wait for, so the test waits for the question
  // itself. Until then back() is still /next.
  ASSERT_TRUE(waitUntil([&] { return navigations_.back().url == site_.url("/cancelled"); }, 5s,
                        "the decision on /cancelled"));
  EXPECT_EQ(location(), site_.url("/next"));
  // Neither a load start nor a request may follow. If the second answer, Allow, took effect,
  // /cancelled would be fetched and the check below would fail.
  EXPECT_EQ(starts_.size(), startsBefore);
  EXPECT_FALSE(site_.wasRequested("/cancelled"));

  // An answer dropped without a call allows the navigation.
  decide_ = [](const NavigationAction&, NavigationAnswer) {};
  ASSERT_TRUE(eval("location.href = '/dropped'").ok());
  EXPECT_TRUE(waitForStop(site_.url("/dropped")));
}

TEST_F(WebViewAdapterTest, NewWindowRequestsLoadInTheSameView) {
  // Replaces the fixture's home page; this has to happen before open() loads it.
  site_.setPage("/", html("<a id=blank target=_blank href='/blank'>new window</a>"));
  site_.setPage("/blank", html("opened by a link"));
  site_.setPage("/opened", html("opened by script"));
  site_.setPage("/refused", html("never shown"));
  open(site_.url("/"));
  ASSERT_TRUE(waitForStop(site_.url("/")));

  navigations_.clear();
  ASSERT_TRUE(eval("document.getElementById('blank').click()").ok());
  ASSERT_TRUE(waitForStop(site_.url("/blank")));
  // Asked once, with the click's gesture, not again for the load it turned into.
  ASSERT_EQ(navigations_.size(), 1u);
  EXPECT_EQ(navigations_[0].url, site_.url("/blank"));
  EXPECT_TRUE(navigations_[0].userGesture);

  // The closing null becomes the script's value, in place of the window object that window.open
  // returns.
  ASSERT_TRUE(eval("window.open('/opened'); null").ok());
  ASSERT_TRUE(waitForStop(site_.url("/opened")));
  EXPECT_EQ(navigations_.back().url, site_.url("/opened"));

  decide_ = [](const NavigationAction&, NavigationAnswer answer) {
    answer(NavigationDecision::Cancel);
  };
  ASSERT_TRUE(eval("window.open('/refused'); null").ok());
  // Refused requests load nothing, so again the decision is what can be waited for.
  ASSERT_TRUE(waitUntil([&] { return navigations_.back().url == site_.url("/refused"); }, 5s,
                        "the decision on /refused"));
  EXPECT_EQ(location(), site_.url("/opened"));
  EXPECT_FALSE(site_.wasRequested("/refused"));

  // Never a second window.
  GListModel* toplevels = gtk_window_get_toplevels();
  // The fixture's own window is the one that may exist. The list belongs to GTK, so it is not
  // released here.
  EXPECT_EQ(g_list_model_get_n_items(toplevels), 1u);
}

TEST_F(WebViewAdapterTest, HistoryCanGoBackAndReportsChanges) {
  open(site_.url("/"));
  int changes = 0;
  // The first load may report changes too, which is why the counter is set back to zero before
  // each step that is measured.
  view_->controller()->setBackForwardChangedListener([&] { ++changes; });
  ASSERT_TRUE(waitForStop(site_.url("/")));
  EXPECT_FALSE(canGoBack());

  // After following a link.
  changes = 0;
  ASSERT_TRUE(eval("document.getElementById('next').click()").ok());
  ASSERT_TRUE(waitForStop(site_.url("/next")));
  EXPECT_TRUE(waitUntil([&] { return changes > 0; }, 5s, "a back/forward change"));
  EXPECT_TRUE(canGoBack());

  view_->controller()->goBack();
  // "/" has stopped once already, so the test looks at the latest stop, which stays /next until
  // going back has finished.
  ASSERT_TRUE(waitUntil([&] { return stops_.back() == site_.url("/"); }, kLoadTimeout,
                        "the load stop after going back"));
  // Back at the first entry: the page ahead in the history must not count as one to go back to.
  EXPECT_FALSE(canGoBack());

  // After history.pushState, which loads nothing.
  changes = 0;
  // No load stop follows pushState, so the listener is the only signal that the history has grown.
  ASSERT_TRUE(eval("history.pushState({}, '', '/pushed'); null").ok());
  EXPECT_TRUE(waitUntil([&] { return changes > 0; }, 5s, "a back/forward change on pushState"));
  EXPECT_TRUE(canGoBack());
}

TEST_F(WebViewAdapterTest, EvaluatesScriptInThePagesOwnWorld) {
  site_.setPage("/", html("<script>var pageValue = 'from the page';</script>"));
  open(site_.url("/"));
  ASSERT_TRUE(waitForStop(site_.url("/")));

  // Values come back as text, so 1 + 1 gives "2". The cases share one page and their order
  // matters: `fromApp` is declared by one script and read by the next, where 5 * 2 gives "10".
  const struct {
    const char* script;
    std::optional<std::string> expected;
  } cases[] = {
      {"1 + 1", "2"},
      {"'text'", "text"},
      {"pageValue", "from the page"},
      {"const fromApp = 5; fromApp", "5"},
      {"fromApp * 2", "10"},  // top-level names join the page's globals
      {"undefined", std::nullopt},
      {"null", std::nullopt},
      {"void 0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = eval(c.script);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value(), c.expected);
  }
  auto thrown = eval("throw new Error('boom')");
  ASSERT_FALSE(thrown.ok());
  // Only part of the message is matched, since the engine may put other words around the script's
  // own text.
  EXPECT_NE(thrown.error().message.find("boom"), std::string::npos) << thrown.error().message;
}

// The controller may outlive the view: then it fails or does nothing, and never crashes.
TEST_F(WebViewAdapterTest, ControllerOutlivingTheViewFailsCleanly) {
  open(site_.url("/"));
  ASSERT_TRUE(waitForStop(site_.url("/")));
  WebViewControllerPtr controller = view_->controller();
  // Takes the widget out of the window before its adapter is destroyed; `controller` is then what
  // remains.
  gtk_window_set_child(window_, nullptr);
  view_.reset();

  // These three calls have no result to check. They pass if they return without crashing, and
  // loadUrl must not reach the site, as the last check of the test shows.
  controller->loadUrl(site_.url("/next"));
  controller->goBack();
  controller->setBackForwardChangedListener([] {});
  std::optional<Result<bool>> back;
  std::optional<Result<std::optional<std::string>>> script;
  controller->canGoBack([&](Result<bool> r) { back = std::move(r); });
  controller->evaluateJavascript("1", [&](auto r) { script = std::move(r); });
  // Both callbacks still have to be called after the view is gone, with an error, so that no
  // caller waits forever. The condition tests that an answer came, not that it succeeded.
  ASSERT_TRUE(waitUntil([&] { return back && script; }, 5s, "both answers"));
  EXPECT_FALSE(back->ok());
  EXPECT_FALSE(script->ok());
  EXPECT_FALSE(site_.wasRequested("/next"));
}

}  // namespace
}  // namespace tavrin
