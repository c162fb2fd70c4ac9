// The engine's processes failing under a real window: the page's process killed, stuck in a
// script or ended for its memory, and the network process killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "web_page_fixture.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::html;
using testing::Keyboard;
using testing::kLoadTimeout;
using testing::waitUntil;

constexpr unsigned long kXkF5 = 0xffc2;

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The live processes below this one whose program is `name`. The engine's helpers may run inside
// its sandbox's wrapper, a few levels down.
std::vector<pid_t> enginePids(const std::string& name) {
  std::multimap<pid_t, pid_t> children;
  std::map<pid_t, std::string> programs;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string id = entry.path().filename();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readFile(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (state == 'Z') continue;
    const pid_t pid = std::stoi(id);
    children.emplace(parent, pid);
    const std::string cmdline = readFile(entry.path() / "cmdline");
    const std::string program = cmdline.substr(0, cmdline.find('\0'));
    programs[pid] = std::filesystem::path(program).filename();
  }
  std::vector<pid_t> found;
  std::vector<pid_t> next{::getpid()};
  while (!next.empty()) {
    const pid_t at = next.back();
    next.pop_back();
    auto [from, to] = children.equal_range(at);
    for (auto it = from; it != to; ++it) {
      if (programs[it->second] == name) found.push_back(it->second);
      next.push_back(it->second);
    }
  }
  return found;
}

// Kills every process of the engine's named `name`, as the kernel's out-of-memory killer would.
::testing::AssertionResult killAll(const std::string& name) {
  const std::vector<pid_t> pids = enginePids(name);
  if (pids.empty()) return ::testing::AssertionFailure() << "no " << name << " under this process";
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  return ::testing::AssertionSuccess();
}

class PageProcessTest : public testing::WebPageFixture {
 protected:
  PageProcessTest() {
    site_.setPage("/", html("<title>home</title><p>home <a id=next href='/next'>next</a>"));
    site_.setPage("/next", html("<title>next</title><p>next"));
  }

  WebPage& openHome() {
    WebPage& page = open(site_.url("/"));
    EXPECT_TRUE(waitForLoaded(page, "the home page"));
    return page;
  }

  ::testing::AssertionResult waitForNotice(WebPage& page, const std::string& title) {
    return waitUntil(
        [&] {
          return page.failureNotice().get_mapped() && page.failureTitle().get_text().raw() == title;
        },
        kLoadTimeout, "the notice \"" + title + "\"");
  }

  // The title of the page on screen, or nullopt while no page answers (its process gone).
  std::optional<std::string> title(WebPage& page) {
    std::optional<Result<std::optional<std::string>>> got;
    page.webView().controller()->evaluateJavascript(
        "document.title", [&](Result<std::optional<std::string>> r) { got = std::move(r); });
    if (!waitUntil([&] { return got.has_value(); }, 5s, "the page's title") || !got->ok()) {
      return std::nullopt;
    }
    return got->value();
  }

  // The page is live again: it runs scripts and the notice has gone.
  ::testing::AssertionResult waitForLivePage(WebPage& page, const std::string& expected) {
    if (auto shown = waitUntil([&] { return title(page) == expected; }, kLoadTimeout,
                               "the page \"" + expected + "\" to run again");
        !shown) {
      return shown;
    }
    return waitUntil([&] { return !page.failureNotice().get_visible(); }, 5s, "the notice to go");
  }

  size_t gets(const std::string& path) const {
    const auto& paths = site_.requestedPaths();
    return static_cast<size_t>(std::count(paths.begin(), paths.end(), path));
  }

  Keyboard keys_;
};

TEST_F(PageProcessTest, AKilledPageSaysItStoppedAndReloadF5AndHomeBringItBack) {
  if (!keys_.available()) GTEST_SKIP() << "no XTEST: key presses not sent";
  WebPage& page = openHome();
  ASSERT_TRUE(waitUntil([&] { return page.navbar() != nullptr; }, 10s, "the bar"));

  // Three times, each brought back another way. Each death comes soon after the page was
  // shown: no reload by itself.
  for (const char* how : {"Reload", "F5", "Home"}) {
    SCOPED_TRACE(how);
    ASSERT_TRUE(killAll("WebKitWebProcess"));
    ASSERT_TRUE(waitForNotice(page, "This page stopped"));
    EXPECT_EQ(page.failureMessage().get_text().raw(),
              describePageEnd(PageEndReason::Crashed).message);
    EXPECT_EQ(page.tryAgainButton().get_label().raw(), "Reload");
    EXPECT_TRUE(page.tryAgainButton().has_focus()) << "the notice takes the keyboard";
    EXPECT_FALSE(page.waitButton().get_visible());
    const size_t before = gets("/");
    if (std::string(how) == "Reload") {
      page.tryAgainButton().activate();
    } else if (std::string(how) == "F5") {
      keys_.focus(*window_);
      keys_.chord({kXkF5});
    } else {
      page.navbar()->homeButton().activate();
    }
    ASSERT_TRUE(waitForLivePage(page, "home"));
    EXPECT_GT(gets("/"), before) << "the page was loaded again from the site";
    ASSERT_TRUE(waitForLoaded(page, "the home page again"));
  }
}

TEST_F(PageProcessTest, APageStuckInAScriptGetsWaitAndReloadWhileTheWindowAnswers) {
  if (!keys_.available()) GTEST_SKIP() << "no XTEST: clicks not sent";
  site_.setPage("/spin", html("<title>spin</title><button id=spin style='width:200px;height:80px'"
                              " onclick='for (;;) {}'>spin</button>"));
  WebPage& page = open(site_.url("/spin"));
  ASSERT_TRUE(waitForLoaded(page, "the page"));
  ASSERT_TRUE(waitUntil([&] { return page.navbar() != nullptr; }, 10s, "the bar"));

  // Each time the page is stuck, the window still takes the person's word: the notice's
  // buttons, the keys and the bar.
  for (const char* how : {"Wait, then F5", "Reload", "Home"}) {
    SCOPED_TRACE(how);
    clickElement(page, keys_, "spin");
    ASSERT_TRUE(waitForNotice(page, "This page isn't responding"));
    EXPECT_TRUE(page.waitButton().get_visible());
    EXPECT_EQ(page.waitButton().get_label().raw(), "Wait");
    EXPECT_EQ(page.tryAgainButton().get_label().raw(), "Reload");
    const size_t before = gets("/spin");
    const std::string way = how;
    if (way == "Reload") {
      page.tryAgainButton().activate();
    } else if (way == "Home") {
      page.navbar()->homeButton().activate();
      ASSERT_TRUE(waitForLivePage(page, "home"));
      page.webView().controller()->loadUrl(site_.url("/spin"));
    } else {
      page.waitButton().activate();
      EXPECT_TRUE(waitUntil([&] { return !page.failureNotice().get_visible(); }, 5s,
                            "Wait to take the notice away"));
      keys_.focus(*window_);
      keys_.chord({kXkF5});
    }
    ASSERT_TRUE(waitForLivePage(page, "spin"));
    EXPECT_GT(gets("/spin"), before) << "the page was loaded again from the site";
    ASSERT_TRUE(waitForLoaded(page, "the page again"));
  }
}

TEST_F(PageProcessTest, AfterTheNetworkProcessIsKilledTheNextLinkStillLoads) {
  if (!keys_.available()) GTEST_SKIP() << "no XTEST: clicks not sent";
  WebPage& page = openHome();
  ASSERT_TRUE(killAll("WebKitNetworkProcess"));
  ASSERT_TRUE(waitUntil([] { return enginePids("WebKitNetworkProcess").empty(); }, 10s,
                        "the network process to be gone"));
  // The engine's next network process does not know the test site's certificate, which the
  // program never adds: tell it again (which starts one, once the engine has seen the last go).
  ASSERT_TRUE(waitUntil(
      [&] {
        site_.trustIn(*engine_);
        return !enginePids("WebKitNetworkProcess").empty();
      },
      10s, "a new network process"));
  clickElement(page, keys_, "next");
  ASSERT_TRUE(waitForLivePage(page, "next"));
  EXPECT_EQ(gets("/next"), 1u);
  EXPECT_FALSE(page.failureNotice().get_visible());
}

// A page that takes memory without end, 100 MiB a second. It is ended at the limit (a small one
// here; TAVRIN_TEST_PAGE_MEMORY_MIB=0 runs it at the program's own, for measuring by hand), by
// the program's watch within seconds: the engine's own measure, a backstop, is minutes apart.
class RunawayPageTest : public PageProcessTest {
 protected:
  RunawayPageTest() {
    const char* chosen = std::getenv("TAVRIN_TEST_PAGE_MEMORY_MIB");
    const unsigned limit = chosen == nullptr       ? 512u
                           : std::atoi(chosen) > 0 ? static_cast<unsigned>(std::atoi(chosen))
                                                   : WebEngine::defaultPageMemoryLimitMiB();
    engine_ = std::make_unique<WebEngine>(WebEngine::Storage::Ephemeral, limit);
    site_.trustIn(*engine_);
    site_.setPage("/grow", html("<title>grow</title><script>"
                                "const kept = [];"
                                "setInterval(() => {"
                                "  for (let i = 0; i < 2; i++) kept.push(new Float64Array(1 << 17)"
                                ".fill(kept.length));"
                                "}, 20);"
                                "</script><p>growing"));
  }
};

TEST_F(RunawayPageTest, APageOverTheMemoryLimitIsEndedAndSaysSo) {
  WebPage& page = openHome();
  ASSERT_TRUE(waitUntil([&] { return page.navbar() != nullptr; }, 10s, "the bar"));
  page.webView().controller()->loadUrl(site_.url("/grow"));
  ASSERT_TRUE(waitUntil([&] { return page.failureNotice().get_mapped(); }, 120s,
                        "the page to be ended for its memory"));
  EXPECT_EQ(page.failureTitle().get_text().raw(), "This page stopped");
  EXPECT_EQ(page.failureMessage().get_text().raw(),
            describePageEnd(PageEndReason::MemoryLimit).message);
  // The bar still takes the person home.
  page.navbar()->homeButton().activate();
  ASSERT_TRUE(waitForLivePage(page, "home"));
}

}  // namespace
}  // namespace tavrin
