#include "pages/foreign_link_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fake_navigator.h"
#include "support/manual_loop.h"

namespace tavrin {
namespace {

// What the web view reports for a scheme it cannot show.
Error unknownScheme() {
  return Error{Error::Kind::UnknownUrlScheme, "net::ERR_UNKNOWN_URL_SCHEME"};
}

using testing::ManualLoop;

const AppConfig kConfig{"https://home.test/", "home.test", "https://fb.test/"};
const std::string kHome = "https://home.test";  // the home site's origin

// Answers on a later turn of the loop, as the system's launcher does. Schemes without an
// entry are ones the system has no handler for.
class FakeLauncher : public UrlLauncher {
 public:
  explicit FakeLauncher(ManualLoop& loop) : loop_(loop) {}

  void canLaunch(const std::string& url, std::function<void(Result<bool>)> done) override {
    queries.push_back(url);
    Result<bool> r = canAnswer.value_or(Result<bool>(handled.count(urlScheme(url)) > 0));
    if (queryFails.count(urlScheme(url))) r = Error::generic("no answer for " + url);
    loop_.post([done = std::move(done), r] { done(r); });
  }
  void launch(const std::string& url, bool external,
              std::function<void(Result<bool>)> done) override {
    launches.push_back({url, external});
    loop_.post([done = std::move(done), r = launchAnswer] { done(r); });
  }
  void handlerName(const std::string& url, std::function<void(std::string)> done) override {
    const auto it = names.find(urlScheme(url));
    loop_.post(
        [done = std::move(done), name = it != names.end() ? it->second : ""] { done(name); });
  }

  std::map<std::string, bool> handled;
  std::map<std::string, std::string> names;  // the handlers' names, by scheme
  std::optional<Result<bool>> canAnswer;     // overrides `handled` when set
  std::set<std::string> queryFails;          // schemes whose query fails; overrides both
  Result<bool> launchAnswer = true;
  std::vector<std::string> queries;
  std::vector<std::pair<std::string, bool>> launches;

 private:
  ManualLoop& loop_;
};

class ForeignLinkRulesTest : public ::testing::Test {
 protected:
  // Runs the decision to its end; nullopt when it was never answered. Unless told otherwise the
  // person last acted on the home site's own page.
  std::optional<NavigationDecision> decide(std::optional<std::string> url, bool gesture,
                                           std::vector<std::string> inputs = {kHome}) {
    std::optional<NavigationDecision> answer;
    int answers = 0;
    rules.decide(NavigationAction{std::move(url), gesture, false, std::move(inputs)},
                 [&](NavigationDecision d) {
                   answer = d;
                   ++answers;
                 });
    loop.runPending();
    EXPECT_LE(answers, 1);
    return answer;
  }

  // Runs the load-error rule to its end; returns how often checkConection ran.
  int loadError(const std::string& url, const Error& error) {
    int checks = 0;
    rules.onLoadError(url, error, [&] { ++checks; });
    loop.runPending();
    return checks;
  }

  ManualLoop loop;
  FakeLauncher launcher{loop};
  testing::FakeNavigator navigator;
  // The policy of every platform but Windows, where every hand-over asks (tested below).
  ForeignLinkRules rules{kConfig, launcher, navigator, HandOverPolicy::AskForOtherSites};
};

TEST_F(ForeignLinkRulesTest, AllowedSchemesStayInTheWebViewWithoutAskingTheSystem) {
  for (const char* url :
       {"https://home.test/", "HTTPS://Home.Test/a", "Http://x.test/", "about:blank",
        "javascript:void(0)", "data:text/html,hi", "file:///tmp/a.html", "chrome://settings"}) {
    for (bool gesture : {true, false}) {
      SCOPED_TRACE(std::string(url) + (gesture ? " clicked" : " unclicked"));
      EXPECT_EQ(decide(url, gesture), NavigationDecision::Allow);
    }
  }
  EXPECT_TRUE(launcher.queries.empty());
  EXPECT_TRUE(launcher.launches.empty());
}

// A new window's request loads over the page on screen: from a frame of another site, a script
// or a document of its own would run or show as the home site's page.
TEST_F(ForeignLinkRulesTest, NewWindowRequestsLoadHereOnlyForWebPagesAndForeignLinks) {
  launcher.handled = {{"mailto", true}};
  const auto decideNewWindow = [&](const std::string& url, bool gesture) {
    std::optional<NavigationDecision> answer;
    rules.decide(NavigationAction{url, gesture, true, {kHome}},
                 [&](NavigationDecision d) { answer = d; });
    loop.runPending();
    return answer;
  };
  for (const char* url :
       {"javascript:alert(document.cookie)", "JavaScript:void(0)", "data:text/html,<p>hi",
        "file:///etc/hostname", "blob:https://other.test/1c9d", "about:blank", "chrome://settings",
        "no url at all"}) {
    for (bool gesture : {true, false}) {
      SCOPED_TRACE(std::string(url) + (gesture ? " clicked" : " unclicked"));
      EXPECT_EQ(decideNewWindow(url, gesture), NavigationDecision::Cancel);
    }
  }
  EXPECT_TRUE(launcher.queries.empty());
  EXPECT_TRUE(launcher.launches.empty());

  EXPECT_EQ(decideNewWindow("https://home.test/next", true), NavigationDecision::Allow);
  // A document the home site made itself.
  EXPECT_EQ(decideNewWindow("blob:https://home.test/1c9d", true), NavigationDecision::Allow);
  for (const char* url : {"blob:https://home.test:8443/1c9d", "blob:http://home.test/1c9d",
                          "blob:null/1c9d", "blob:"}) {
    EXPECT_EQ(decideNewWindow(url, true), NavigationDecision::Cancel) << url;
  }
  EXPECT_EQ(decideNewWindow("http://other.test/", false), NavigationDecision::Allow);
  // A foreign link as a click on it: handed over, the page stays.
  EXPECT_EQ(decideNewWindow("mailto:a@b.test", true), NavigationDecision::Cancel);
  ASSERT_EQ(launcher.launches.size(), 1u);
  EXPECT_EQ(launcher.launches[0].first, "mailto:a@b.test");
}

TEST_F(ForeignLinkRulesTest, SchemeIsLowerCaseAndEmptyForTextThatIsNoUrl) {
  EXPECT_EQ(urlScheme("MAILTO:a@b.test"), "mailto");
  EXPECT_EQ(urlScheme("foo://bar"), "foo");
  EXPECT_EQ(urlScheme("/relative"), "");
  EXPECT_EQ(urlScheme("no url"), "");
  EXPECT_FALSE(isAllowedScheme(""));
  EXPECT_FALSE(isAllowedScheme("HTTPS"));  // callers pass the lower-cased scheme
}

struct DecisionCase {
  const char* name;
  bool gesture;
  Result<bool> can;
  Result<bool> launched;
  std::optional<NavigationDecision> answer;
  size_t launches;
};

TEST_F(ForeignLinkRulesTest, ForeignLinkDecisions) {
  const std::vector<DecisionCase> cases = {
      {"clicked, handled: handed over, page stays", true, true, true, NavigationDecision::Cancel,
       1},
      {"handler reports failure: still cancelled", true, true, false, NavigationDecision::Cancel,
       1},
      {"hand-over fails: cancelled all the same", true, true, Error::generic("spawn"),
       NavigationDecision::Cancel, 1},
      {"no handler: left to the web view", true, false, true, NavigationDecision::Allow, 0},
      {"query fails: no answer", true, Error::generic("bus"), true, std::nullopt, 0},
      {"not clicked, handled: cancelled, nothing launched", false, true, true,
       NavigationDecision::Cancel, 0},
      {"not clicked, no handler: left to the web view", false, false, true,
       NavigationDecision::Allow, 0},
      {"not clicked, query fails: no answer", false, Error::generic("bus"), true, std::nullopt, 0},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    launcher.queries.clear();
    launcher.launches.clear();
    launcher.canAnswer = c.can;
    launcher.launchAnswer = c.launched;
    EXPECT_EQ(decide("mailto:a@b.test", c.gesture), c.answer);
    EXPECT_EQ(launcher.queries, std::vector<std::string>{"mailto:a@b.test"});
    ASSERT_EQ(launcher.launches.size(), c.launches);
    if (c.launches) {
      EXPECT_EQ(launcher.launches[0].first, "mailto:a@b.test");
      EXPECT_FALSE(launcher.launches[0].second);
    }
  }
}

std::vector<std::string> labels(const AlertDialog& alert);

// Where the person last acted decides whether a link goes straight to its application: only
// after acting in the home site's own frames. Anything else asks first and says who asks.
TEST_F(ForeignLinkRulesTest, ALinkAPersonMayHaveFollowedInAnotherSitesFrameIsAskedAbout) {
  launcher.handled = {{"vscode", true}};
  launcher.names = {{"vscode", "Code Editor"}};
  struct Row {
    const char* name;
    std::vector<std::string> inputs;
    std::optional<std::string> who;  // nullopt: handed over without asking
  };
  const std::vector<Row> rows = {
      {"on the home page", {kHome}, std::nullopt},
      {"on the home page, twice", {kHome, kHome}, std::nullopt},
      {"nothing known", {}, "This page"},
      {"in another site's frame", {"https://other.test"}, "https://other.test"},
      {"in a frame, then on the home page", {"https://other.test", kHome}, "https://other.test"},
      {"on the home page, then in a frame",
       {kHome, "https://other.test:8443"},
       "https://other.test:8443"},
      {"another port of the home host", {"https://home.test:8443"}, "https://home.test:8443"},
      {"the home host without TLS", {"http://home.test"}, "http://home.test"},
      {"a frame of no origin", {"null"}, "A frame of no known site"},
      {"an origin that is no address", {"https://a b"}, "A frame of no known site"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    launcher.launches.clear();
    navigator.dialogs.clear();
    EXPECT_EQ(decide("vscode://file/a", true, row.inputs), NavigationDecision::Cancel);
    if (!row.who) {
      EXPECT_TRUE(navigator.dialogs.empty());
      ASSERT_EQ(launcher.launches.size(), 1u);
      EXPECT_EQ(launcher.launches[0].first, "vscode://file/a");
      continue;
    }
    EXPECT_TRUE(launcher.launches.empty()) << "handed over before the person said so";
    ASSERT_EQ(navigator.dialogs.size(), 1u);
    EXPECT_EQ(navigator.dialogs[0].title, "Open another application?");
    EXPECT_EQ(navigator.dialogs[0].content,
              *row.who + " wants to open a vscode: link in Code Editor.");
    EXPECT_EQ(labels(navigator.dialogs[0]), (std::vector<std::string>{"Cancel", "Open"}));
  }

  // Without the person, nothing is asked and nothing starts, wherever they acted.
  navigator.dialogs.clear();
  launcher.launches.clear();
  EXPECT_EQ(decide("vscode://file/a", false, {"https://other.test"}), NavigationDecision::Cancel);
  EXPECT_TRUE(navigator.dialogs.empty());
  EXPECT_TRUE(launcher.launches.empty());
}

TEST_F(ForeignLinkRulesTest, TheAskingAlertOpensOnlyOnOpenAndRemembersNothing) {
  launcher.handled = {{"vscode", true}};
  const std::vector<std::string> frame = {"https://other.test"};

  EXPECT_EQ(decide("vscode://one", true, frame), NavigationDecision::Cancel);
  ASSERT_EQ(navigator.dialogs.size(), 1u);
  EXPECT_EQ(navigator.dialogs[0].content,
            "https://other.test wants to open a vscode: link in another application.");
  navigator.press("Cancel");
  loop.runPending();
  EXPECT_TRUE(navigator.dialogs.empty());
  EXPECT_TRUE(launcher.launches.empty());

  // The same link again asks again; Open hands it over once and closes the alert.
  EXPECT_EQ(decide("vscode://one", true, frame), NavigationDecision::Cancel);
  ASSERT_EQ(navigator.dialogs.size(), 1u);
  navigator.press("Open");
  loop.runPending();
  EXPECT_TRUE(navigator.dialogs.empty());
  ASSERT_EQ(launcher.launches.size(), 1u);
  EXPECT_EQ(launcher.launches[0], std::make_pair(std::string("vscode://one"), false));
}

// Where every hand-over asks, the home site's own links ask too, and say the page asks.
TEST_F(ForeignLinkRulesTest, WhereEveryHandOverAsksTheHomePageAsksToo) {
  ForeignLinkRules asking{kConfig, launcher, navigator, HandOverPolicy::AskAlways};
  launcher.handled = {{"mailto", true}};
  launcher.names = {{"mailto", "Mail"}};
  std::optional<NavigationDecision> answer;
  asking.decide(NavigationAction{"mailto:a@b.test", true, false, {kHome}},
                [&](NavigationDecision d) { answer = d; });
  loop.runPending();
  EXPECT_EQ(answer, NavigationDecision::Cancel);
  EXPECT_TRUE(launcher.launches.empty());
  ASSERT_EQ(navigator.dialogs.size(), 1u);
  EXPECT_EQ(navigator.dialogs[0].content, "This page wants to open a mailto: link in Mail.");
}

TEST_F(ForeignLinkRulesTest, NavigationWithoutUrlIsNeverAnswered) {
  EXPECT_EQ(decide(std::nullopt, true), std::nullopt);
  EXPECT_TRUE(launcher.queries.empty());
}

TEST_F(ForeignLinkRulesTest, RedirectToAForeignSchemeLaunchesNothing) {
  launcher.handled = {{"mailto", true}, {"foo", true}};
  EXPECT_EQ(decide("mailto:a@b.test", false), NavigationDecision::Cancel);
  EXPECT_EQ(decide("foo://bar", false), NavigationDecision::Cancel);
  EXPECT_TRUE(launcher.launches.empty());
  EXPECT_TRUE(navigator.dialogs.empty());
}

// A frame's blob: document, or one a script opens after an await, is the page's own business.
TEST_F(ForeignLinkRulesTest, ScriptNavigationTheSystemCannotHandleGoesAhead) {
  EXPECT_EQ(decide("blob:https://home.test/0b5e7a3c-1d2f-4e6a-9b8c-7d6e5f4a3b2c", false),
            NavigationDecision::Allow);
  EXPECT_TRUE(launcher.launches.empty());
}

// The whole path of one click: the decision, and the load error the web view reports when the
// decision lets the link through. However the hand-over ends, it is tried once.
TEST_F(ForeignLinkRulesTest, OneClickLaunchesAtMostOnce) {
  const std::vector<std::pair<const char*, Result<bool>>> outcomes = {
      {"started", true}, {"handler reports failure", false}, {"fails", Error::generic("spawn")}};
  for (const auto& [name, launched] : outcomes) {
    SCOPED_TRACE(name);
    launcher.launches.clear();
    launcher.canAnswer = true;
    launcher.launchAnswer = launched;
    if (decide("mailto:a@b.test", true) != NavigationDecision::Cancel) {
      loadError("mailto:a@b.test", unknownScheme());
    }
    EXPECT_EQ(launcher.launches.size(), 1u);
    EXPECT_TRUE(navigator.dialogs.empty());
  }
}

TEST_F(ForeignLinkRulesTest, BrowserRewrite) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"fb://profile/42", "https://fb.test/profile/42"},
      {"intent://scan#Intent;end", "https://scan#Intent;end"},
      {"x://a?next=x://b", "https://a?next=https://b"},
      {"foo://bar", "https://bar"},
      {"tel:+1", "tel:+1"},
      {"FB://x", "https://x"},  // case-sensitive: not the fb rule
      {"intent://a?fb://b", "https://a?fb://b"},
  };
  for (const auto& [in, out] : rows) {
    EXPECT_EQ(browserRewrite(in, kConfig.fbWebRootUrl), out) << in;
  }
}

struct LoadErrorCase {
  const char* name;
  Error error;
  std::optional<Result<bool>> can;  // nullopt: not asked
  Result<bool> launched;
  size_t launches;
  size_t alerts;
  int checks;
};

TEST_F(ForeignLinkRulesTest, LoadErrorRule) {
  const std::vector<LoadErrorCase> cases = {
      {"system takes it now", unknownScheme(), true, true, 1, 0, 1},
      {"handler reports failure", unknownScheme(), true, false, 1, 0, 1},
      {"nothing takes it: alert", unknownScheme(), false, true, 0, 1, 1},
      {"query fails: rule ends", unknownScheme(), Error::generic("bus"), true, 0, 0, 0},
      {"hand-over fails: rule ends", unknownScheme(), true, Error::generic("spawn"), 1, 0, 0},
      {"the same words of another kind", Error::generic("net::ERR_UNKNOWN_URL_SCHEME"),
       std::nullopt, true, 0, 0, 1},
      {"host lookup failure", Error::generic("Error resolving \"nowhere.test\""), std::nullopt,
       true, 0, 0, 1},
  };
  for (const LoadErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    launcher.queries.clear();
    launcher.launches.clear();
    navigator.dialogs.clear();
    launcher.canAnswer = c.can;
    launcher.launchAnswer = c.launched;
    EXPECT_EQ(loadError("foo://bar", c.error), c.checks);
    if (c.can) {
      ASSERT_FALSE(launcher.queries.empty());
      EXPECT_EQ(launcher.queries[0], "foo://bar");
    } else {
      EXPECT_TRUE(launcher.queries.empty());
    }
    ASSERT_EQ(launcher.launches.size(), c.launches);
    if (c.launches) {
      EXPECT_EQ(launcher.launches[0], std::make_pair(std::string("foo://bar"), true));
    }
    EXPECT_EQ(navigator.dialogs.size(), c.alerts);
  }
}

// An engine that cannot show a local file may report it as an unknown scheme; it still never
// goes to the system, which would open whatever the path names.
TEST_F(ForeignLinkRulesTest, ALocalFileIsNeverHandedOverFromAPage) {
  launcher.canAnswer = true;
  for (const char* url : {"file:///C:/Windows/System32/calc.exe", "FILE://server/share/x.lnk"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(loadError(url, unknownScheme()), 1);
    EXPECT_EQ(decide(url, true), NavigationDecision::Allow);  // the engine's own rules apply
  }
  EXPECT_TRUE(launcher.queries.empty());
  EXPECT_TRUE(launcher.launches.empty());
  EXPECT_TRUE(navigator.dialogs.empty());
}

std::vector<std::string> labels(const AlertDialog& alert) {
  std::vector<std::string> out;
  for (const DialogAction& a : alert.actions) out.push_back(a.label);
  return out;
}

TEST_F(ForeignLinkRulesTest, AlertOffersTheBrowserAndStaysOpenUntilOk) {
  launcher.handled = {{"https", true}};
  loadError("foo://bar", unknownScheme());
  ASSERT_EQ(navigator.dialogs.size(), 1u);
  const AlertDialog alert = navigator.dialogs[0];
  EXPECT_EQ(alert.title, "Alert!");
  EXPECT_EQ(alert.content, "Unknown Webpage URI\n");
  ASSERT_EQ(labels(alert), (std::vector<std::string>{"OK", "Open Browser"}));

  alert.actions[1].onPressed();
  loop.runPending();
  ASSERT_EQ(launcher.launches.size(), 1u);
  EXPECT_EQ(launcher.launches[0], std::make_pair(std::string("https://bar"), true));
  EXPECT_EQ(navigator.backs, 0);

  alert.actions[0].onPressed();  // a copy: the press closes the dialog it came from
  EXPECT_EQ(navigator.backs, 1);
  EXPECT_TRUE(navigator.dialogs.empty());
}

// "Open Browser" is there only when the rewritten address parses and the system can open it.
TEST_F(ForeignLinkRulesTest, OpenBrowserIsOfferedOnlyWhenItCanWork) {
  struct Row {
    const char* url;
    bool browser;                        // the system has an https handler
    std::optional<std::string> offered;  // what "Open Browser" hands over; nullopt: no button
  };
  const std::vector<Row> rows = {
      {"foo://bar", true, "https://bar"},
      {"fb://profile/42", true, "https://fb.test/profile/42"},
      {"foo://bar", false, std::nullopt},       // no browser either
      {"mailto:a@b.test", true, std::nullopt},  // left alone by the rewrite: just refused
      {"tel:+1", true, std::nullopt},           // likewise
      {"foo://", true, std::nullopt},           // https without a host
      {"foo://[bad/x", true, std::nullopt},     // not a URL after the rewrite either
      {"foo://a b/", true, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.url) + (row.browser ? " with a browser" : " without one"));
    launcher.handled.clear();
    if (row.browser) launcher.handled["https"] = true;
    launcher.launches.clear();
    navigator.dialogs.clear();
    EXPECT_EQ(loadError(row.url, unknownScheme()), 1);
    ASSERT_EQ(navigator.dialogs.size(), 1u);
    const AlertDialog& alert = navigator.dialogs[0];
    EXPECT_EQ(alert.content, "Unknown Webpage URI\n");
    if (!row.offered) {
      EXPECT_EQ(labels(alert), std::vector<std::string>{"OK"});
      continue;
    }
    ASSERT_EQ(labels(alert), (std::vector<std::string>{"OK", "Open Browser"}));
    alert.actions[1].onPressed();
    loop.runPending();
    ASSERT_EQ(launcher.launches.size(), 1u);
    EXPECT_EQ(launcher.launches[0], std::make_pair(*row.offered, true));
  }
}

TEST_F(ForeignLinkRulesTest, BrowserNotOfferedWhenTheQueryForItFails) {
  launcher.queryFails = {"https"};
  EXPECT_EQ(loadError("foo://bar", unknownScheme()), 1);
  EXPECT_EQ(launcher.queries, (std::vector<std::string>{"foo://bar", "https://bar"}));
  ASSERT_EQ(navigator.dialogs.size(), 1u);
  EXPECT_EQ(labels(navigator.dialogs[0]), std::vector<std::string>{"OK"});
}

TEST_F(ForeignLinkRulesTest, EachFailureRaisesItsOwnAlertAndOkClosesTheTopOne) {
  launcher.handled = {{"https", true}};
  loadError("foo://one", unknownScheme());
  loadError("foo://two", unknownScheme());
  ASSERT_EQ(navigator.dialogs.size(), 2u);
  navigator.dialogs[1].actions[1].onPressed();
  navigator.dialogs[0].actions[1].onPressed();
  loop.runPending();
  ASSERT_EQ(launcher.launches.size(), 2u);
  EXPECT_EQ(launcher.launches[0].first, "https://two");
  EXPECT_EQ(launcher.launches[1].first, "https://one");
  auto ok = navigator.dialogs[1].actions[0].onPressed;  // the press closes its own dialog
  ok();
  ASSERT_EQ(navigator.dialogs.size(), 1u);
  EXPECT_EQ(navigator.dialogs[0].actions.size(), 2u);
  EXPECT_EQ(navigator.backs, 1);
}

}  // namespace
}  // namespace tavrin
