/*
 * Drives a WebPageState with fakes in place of the web view, the navigator and the event loop. A
 * test calls the handlers as an engine would and then looks at fields(), notice(), the render
 * count and the shared log of what was asked for in which order. Connection probes wait in a queue
 * until the test answers them, and posted work and timers run when the test moves the manual loop,
 * so each interleaving is chosen and repeatable. The box store is real and works on a temporary
 * folder.
 */
#include "pages/web_page_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "storage/box_store.h"
#include "support/fake_navigator.h"
#ifndef _WIN32
#include "support/log_capture.h"  // GLib's log; Windows writes debug lines to the debugger
#endif
#include "support/manual_loop.h"
#include "support/no_launcher.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::ManualLoop;

// Names under .test are reserved for testing, so none of these addresses can be a real site.
const AppConfig kConfig{"https://home.test/", "home.test", "https://fb.test/"};

// What happened, in order, across the fakes.
using Log = std::vector<std::string>;

// Forwards to a manual loop and notes every post and delay.
class LoggingLoop : public Loop {
 public:
  // Both arguments are kept by reference and must outlive this loop. An entry is made when work is
  // handed over, not when it runs, so the log shows the order of requests even if the manual loop
  // has not moved yet.
  LoggingLoop(ManualLoop& loop, Log& log) : loop_(loop), log_(log) {}
  void post(std::function<void()> fn) override {
    log_.push_back("post");
    loop_.post(std::move(fn));
  }
  void delay(std::chrono::milliseconds d, std::function<void()> fn) override {
    log_.push_back("delay " + std::to_string(d.count()));
    loop_.delay(d, std::move(fn));
  }

 private:
  ManualLoop& loop_;
  Log& log_;
};

// Records loads and reloads, and keeps the callback of each script without calling it. A test can
// then finish the scripts with a value, an empty result or an error, at a time of its own
// choosing.
class FakeController : public WebViewController {
 public:
  FakeController(std::string name, Log& log) : name_(std::move(name)), log_(log) {}
  void loadUrl(const std::string& url) override { loads.push_back(url); }
  void goBack() override {}
  void reload(bool bypassCache) override { reloads.push_back(bypassCache); }
  void canGoBack(std::function<void(Result<bool>)> done) override { done(false); }
  void evaluateJavascript(const std::string& source,
                          std::function<void(Result<std::optional<std::string>>)> done) override {
    log_.push_back("evaluate in " + name_);
    scripts.push_back(source);
    evaluations.push_back(std::move(done));
  }
  void evaluateIsolatedJavascript(
      const std::string& source, const std::string& world,
      std::function<void(Result<std::optional<std::string>>)> done) override {
    worlds.push_back(world);
    // Passes through the plain call, so an isolated script also shows up in scripts, evaluations
    // and the log. The extra entry in worlds is what tells the two kinds apart.
    evaluateJavascript(source, std::move(done));
  }
  void setBackForwardChangedListener(std::function<void()>) override {}

  std::vector<std::string> scripts;
  std::vector<std::string> worlds;  // of the scripts run in a world of their own
  std::deque<std::function<void(Result<std::optional<std::string>>)>> evaluations;
  std::vector<std::string> loads;
  std::vector<bool> reloads;

 private:
  std::string name_;
  Log& log_;
};

using testing::NoLauncher;

// Members are built in the order they are declared and destroyed in reverse, so the state goes
// before the store, loops and log it refers to, and the folder is removed near the end. The
// constructor's body runs after all of them are built: the state already exists when the store
// gets its folder.
class WebPageStateTest : public ::testing::Test {
 protected:
  WebPageStateTest() {
    // The process id separates test programs running side by side, and the object's address
    // separates fixtures within one of them.
    dir_ = std::filesystem::temp_directory_path() /
           ("web_page_state_test." + std::to_string(::getpid()) + "." +
            std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
    store.init(dir_.string());
  }

  // The probes asked for, answered by the test in any order.
  void probe(std::function<void(Result<bool>)> done) {
    // Probes share the log with the loop and the controllers, which lets a test check their order
    // against posts, delays and scripts.
    log.push_back("probe");
    probes.push_back(std::move(done));
  }
  void answerProbe(size_t index, Result<bool> result) {
    // The callback is taken out of the queue before it is called, because it may lead to another
    // probe being queued. An index counts the probes still waiting: after probe 1 is answered, the
    // older one is still at 0.
    auto done = std::move(probes.at(index));
    probes.erase(probes.begin() + static_cast<long>(index));
    done(result);
  }

  std::shared_ptr<FakeController> controller(std::string name) {
    return std::make_shared<FakeController>(std::move(name), log);
  }

  // Writes a bar position into box "setting" from another store, as an earlier run would have.
  void storeBarPosition(const storage::Value& value) {
    // Uses the manual loop directly, so this preparation leaves no entries in the log.
    storage::BoxStore earlier(manual);
    earlier.init(dir_.string());
    bool written = false;
    earlier.openBox("setting", [&](Result<std::shared_ptr<storage::Box>> opened) {
      ASSERT_TRUE(opened.ok()) << opened.error().message;
      std::shared_ptr<storage::Box> box = opened.value();
      // The callback holds the box by value to keep it alive until it is closed. written turns
      // true when the close has finished, and the check after runPending() makes sure of that
      // before the locals the callbacks refer to go away.
      box->put(std::string("bottombar"), value, [&written, box](Status s) {
        ASSERT_TRUE(s.ok()) << s.error().message;
        box->close(true, [&written](Status) { written = true; });
      });
    });
    manual.runPending();
    ASSERT_TRUE(written) << "the earlier run's write did not finish";
  }

  // What box "setting" holds on disk under "bottombar", as the next run would read it.
  std::optional<storage::Value> storedBarPosition() {
    storage::BoxStore next(manual);
    next.init(dir_.string());
    std::optional<storage::Value> value;
    // Tells a box that could not be opened from one without the key, since both leave value empty.
    bool read = false;
    next.openBox("setting", [&](Result<std::shared_ptr<storage::Box>> opened) {
      if (!opened.ok()) return;
      value = opened.value()->get(std::string("bottombar"));
      opened.value()->close(true);
      read = true;
    });
    manual.runPending();
    EXPECT_TRUE(read) << "box \"setting\" could not be read back";
    return value;
  }

  std::filesystem::path dir_;
  // Removes the folder once everything after it has gone: the store and the state hold their box
  // files open until then, and Windows removes no open file.
  struct RemoveOnExit {
    // A reference, because the path is filled in by the fixture's constructor after this member
    // has been built.
    const std::filesystem::path& dir;
    ~RemoveOnExit() {
      // The overload with an error code reports failure without throwing, and an exception must
      // not leave a destructor.
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } removeDir_{dir_};
  Log log;
  ManualLoop manual;
  LoggingLoop loop{manual, log};
  // Works on the logging loop, so opening a box shows up in the log as a "post".
  storage::BoxStore store{loop};
  NoLauncher launcher;
  testing::FakeNavigator navigator;
  std::deque<std::function<void(Result<bool>)>> probes;
  bool mounted = true;
  int renders = 0;
  // The state reaches the outside through these two bundles: what it depends on, and two callbacks
  // for whether the screen is still there and for drawing it again. Both callbacks use members of
  // the fixture, so a test can set mounted and count renders.
  WebPageState state{WebPageState::Deps{kConfig, navigator, store, launcher, loop,
                                        [this](std::function<void(Result<bool>)> done) {
                                          probe(std::move(done));
                                        }},
                     WebPageState::View{[this] { return mounted; }, [this] { ++renders; }}};
  WebViewHandlers handlers = state.handlers();
};

TEST_F(WebPageStateTest, StartsOnlineWithBannerSlotAndNothingElse) {
  const auto& f = state.fields();
  EXPECT_EQ(f.webViewController, nullptr);
  EXPECT_EQ(f.progress, 0.0);
  EXPECT_TRUE(f.isOnline);
  // Being online and showing the banner are separate facts: at the start both are true, before any
  // probe has answered.
  EXPECT_TRUE(f.showConnectionBanner);
  EXPECT_FALSE(f.barPosition);
  EXPECT_EQ(f.settingsBox, nullptr);
}

TEST_F(WebPageStateTest, FirstFrameProbesThenOpensTheBoxThenStartsTheTimer) {
  state.onFirstFrame();
  // The store may post more than once while opening the box, so the test pins the first two
  // entries and the last one and leaves the number between them open.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log.front(), "probe");
  EXPECT_EQ(log[1], "post") << "box \"setting\" was not opened second";
  EXPECT_EQ(log.back(), "delay 2000");
  EXPECT_EQ(renders, 0);

  manual.runPending();
  // Nothing was stored, so the bar falls back to "right". The box is read when the loop runs,
  // which is why no render was counted before that.
  EXPECT_EQ(state.fields().barPosition, "right");
  EXPECT_EQ(renders, 1);
}

TEST_F(WebPageStateTest, LastProbeToCompleteDecides) {
  // Load start and HTTP error each ask for a probe, giving two that wait at the same time.
  handlers.onLoadStart(nullptr, "https://home.test/");
  handlers.onHttpError(nullptr, "https://home.test/x", 500);
  ASSERT_EQ(probes.size(), 2u);

  answerProbe(1, false);  // the later probe completes first
  EXPECT_FALSE(state.fields().isOnline);
  EXPECT_TRUE(state.fields().showConnectionBanner);
  // The older probe answers last and wins: completion order counts, not the order of asking.
  // Online then hides the banner that offline had shown, and each answer draws once.
  answerProbe(0, true);
  EXPECT_TRUE(state.fields().isOnline);
  EXPECT_FALSE(state.fields().showConnectionBanner);
  EXPECT_EQ(renders, 2);
}

TEST_F(WebPageStateTest, ProbeErrorChangesNothingAndDoesNotRender) {
  state.checkConection();
  // Going offline first gives a state that differs from the initial one. If the error that follows
  // reset the fields to online, or drew again, the checks would notice.
  answerProbe(0, false);
  state.checkConection();
  answerProbe(0, Error::generic("no service"));
  EXPECT_FALSE(state.fields().isOnline);
  EXPECT_TRUE(state.fields().showConnectionBanner);
  EXPECT_EQ(renders, 1);
}

TEST_F(WebPageStateTest, BannerHidesAfterTwoSecondsEvenOfflineAndComesBackWithTheNextEvent) {
  state.onFirstFrame();
  answerProbe(0, false);
  manual.advance(1999ms);
  EXPECT_TRUE(state.fields().showConnectionBanner);

  // By now the offline answer and the opened box may have drawn already, so the timer's own render
  // is counted from here.
  const int before = renders;
  manual.advance(1ms);
  // The timer hides the banner without asking about the connection: it ends at 2000 ms while
  // isOnline is still false.
  EXPECT_FALSE(state.fields().showConnectionBanner);
  EXPECT_FALSE(state.fields().isOnline);
  EXPECT_EQ(renders, before + 1);

  handlers.onLoadStop(nullptr, std::nullopt);
  answerProbe(0, false);
  EXPECT_TRUE(state.fields().showConnectionBanner);
  EXPECT_EQ(manual.pendingTimers(), 0u) << "the banner timer is not restarted";
}

TEST_F(WebPageStateTest, AfterLeavingTheScreenTimerAndProgressChangeNothing) {
  state.onFirstFrame();
  // Lets the box open while the screen is still there, so that its render falls before the count
  // taken below.
  manual.runPending();
  mounted = false;
  const int before = renders;

  handlers.onProgress(nullptr, 40);
  // The two-second timer does fire here, but with the screen gone it must leave the banner as it
  // was.
  manual.advance(2s);
  EXPECT_EQ(state.fields().progress, 0.0);
  EXPECT_TRUE(state.fields().showConnectionBanner);

  // A probe still records its result, but nothing is drawn.
  answerProbe(0, false);
  EXPECT_FALSE(state.fields().isOnline);
  EXPECT_EQ(renders, before);
}

TEST_F(WebPageStateTest, ProgressIsAFractionAndAHundredIsExactlyOne) {
  handlers.onProgress(nullptr, 99);
  EXPECT_DOUBLE_EQ(state.fields().progress, 0.99);
  // Code that takes exactly 1.0 to mean finished must not be misled by 99, and 100 has to give 1.0
  // without rounding error.
  EXPECT_LT(state.fields().progress, 1.0);
  handlers.onProgress(nullptr, 100);
  EXPECT_EQ(state.fields().progress, 1.0);
  // Progress may fall from 100 to 10, as when another load begins, so the state must not keep the
  // highest value.
  handlers.onProgress(nullptr, 10);
  EXPECT_DOUBLE_EQ(state.fields().progress, 0.1);
  EXPECT_EQ(renders, 3);
}

TEST_F(WebPageStateTest, CreatedStoresTheControllerWithoutRendering) {
  auto c = controller("created");
  handlers.onCreated(c);
  EXPECT_EQ(state.fields().webViewController, c);
  EXPECT_EQ(renders, 0);
  EXPECT_TRUE(probes.empty());
}

TEST_F(WebPageStateTest, CompletionsAfterTheStateIsGoneAreIgnored) {
  // Declared outside the inner block so that the callbacks and the handlers live longer than the
  // state they belong to.
  std::deque<std::function<void(Result<bool>)>> late;
  WebViewHandlers lateHandlers;
  {
    WebPageState gone(WebPageState::Deps{kConfig, navigator, store, launcher, loop,
                                         [&](std::function<void(Result<bool>)> done) {
                                           late.push_back(std::move(done));
                                         }},
                      WebPageState::View{[] { return true; }, [this] { ++renders; }});
    lateHandlers = gone.handlers();
    // Leaves three things under way when the state is destroyed at the end of the block: a probe,
    // the opening of the box and the two-second timer.
    gone.onFirstFrame();
  }
  for (auto& done : late) done(false);
  // Three seconds go past the timer, so its callback runs with the state already gone.
  manual.advance(3s);
  lateHandlers.onProgress(nullptr, 50);
  lateHandlers.onLoadStart(nullptr, std::nullopt);
  EXPECT_EQ(renders, 0);
  // The one probe is that of the first frame. A second would mean that onLoadStart still acted for
  // a state that no longer exists.
  EXPECT_EQ(late.size(), 1u);
}

// script says whether the page script is expected to run at this address; a missing url stands for
// a load stop reported without one.
struct LoadStopCase {
  std::optional<std::string> url;
  bool script;
};

TEST_F(WebPageStateTest, LoadStopRunsThePageScriptOnlyOnHttpsPagesOfTheHomeHostAndPort) {
  // Port 443 is the default for https and host names ignore case, so the second and third
  // addresses are the home site too. The refused ones include home.test as a mere beginning of a
  // host, as its ending and inside a query, which a plain text search would let through.
  const std::vector<LoadStopCase> cases = {
      {"https://home.test/", true},
      {"https://home.test:443/a?b#c", true},
      {"https://HOME.test/", true},
      {"https://home.test:8443/a", false},  // another port: another site
      {"http://home.test/", false},         // anyone on the way could have written it
      {"ftp://home.test/", false},
      {"https://www.home.test/", false},
      {"https://home.test.other/", false},
      {"https://other.test/?home.test", false},
      {"about:blank", false},
      {std::nullopt, false},
  };
  for (const LoadStopCase& c : cases) {
    SCOPED_TRACE(c.url.value_or("(no address)"));
    // The same state serves all cases, so the log and the unanswered probes of the previous one
    // are dropped first.
    log.clear();
    probes.clear();
    // Two controllers, to show that the script goes to the one that came with the event and not to
    // the one stored by onCreated, whose scripts must stay empty in each case.
    auto stored = controller("stored");
    auto event = controller("event");
    handlers.onCreated(stored);
    handlers.onLoadStop(event, c.url);
    if (c.script) {
      EXPECT_EQ(log, (Log{"evaluate in event", "probe"}));
      ASSERT_EQ(event->scripts.size(), 1u);
      // The braces make the script a block, which keeps let and const declarations inside it from
      // clashing when it is run again in the same page.
      EXPECT_EQ(event->scripts[0], "{\n" + std::string(placementScript) + "}\n");
      EXPECT_EQ(event->worlds, std::vector<std::string>{kPageScriptWorld});
    } else {
      EXPECT_EQ(log, (Log{"probe"}));
    }
    EXPECT_TRUE(stored->scripts.empty());
  }
}

#ifndef _WIN32
TEST_F(WebPageStateTest, PageScriptResultGoesToDebugOutputOnlyWhenItSucceeds) {
  testing::DebugLines debug;
  auto c = controller("event");
  for (int i = 0; i < 3; ++i) handlers.onLoadStop(c, "https://home.test/");
  // An empty result is a success and is printed as "null"; the error after it prints nothing, so
  // three answers give two lines.
  c->evaluations[0](std::optional<std::string>());
  c->evaluations[1](Error::generic("SyntaxError"));
  c->evaluations[2](std::optional<std::string>("done"));
  EXPECT_EQ(debug.lines, (std::vector<std::string>{"null", "done"}));
}
#endif

TEST_F(WebPageStateTest, LoadErrorsProbeAgainAndUnknownSchemesRaiseTheAlert) {
  handlers.onLoadError(nullptr, "https://nowhere.test/", Error::generic("Error resolving"));
  EXPECT_EQ(probes.size(), 1u);
  handlers.onLoadError(nullptr, "foo://bar",
                       Error{Error::Kind::UnknownUrlScheme, "net::ERR_UNKNOWN_URL_SCHEME"});
  // One dialog after both errors shows that the ordinary failure raised none, while both of them
  // asked for a probe.
  EXPECT_EQ(navigator.dialogs.size(), 1u);
  EXPECT_EQ(probes.size(), 2u);
}

// position is what the screen ends up with, nullopt meaning no bar, and afterwards is what the
// next run would find in the box.
struct BarCase {
  const char* name;
  std::optional<storage::Value> stored;  // nullopt: never written
  std::optional<std::string> position;
  std::optional<storage::Value> afterwards;
};

TEST_F(WebPageStateTest, BarPositionFromBoxSetting) {
  // A missing or null value becomes "right" and is written back. A text is kept even if it is
  // unknown, while the integer 3 gives no bar and stays in the box as it was.
  const std::vector<BarCase> cases = {
      {"first run", std::nullopt, "right", storage::Value::text("right")},
      {"null reads as absent", storage::Value::null(), "right", storage::Value::text("right")},
      {"top", storage::Value::text("top"), "top", storage::Value::text("top")},
      {"bottom", storage::Value::text("bottom"), "bottom", storage::Value::text("bottom")},
      {"unknown text kept", storage::Value::text("left"), "left", storage::Value::text("left")},
      {"not a text: no bar", storage::Value::integer(3), std::nullopt, storage::Value::integer(3)},
  };
  for (const BarCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    if (c.stored) storeBarPosition(*c.stored);
    // Each case has a store of its own on the emptied folder, so no box opened for an earlier case
    // can answer for this one.
    storage::BoxStore fresh(manual);
    fresh.init(dir_.string());
    renders = 0;
    WebPageState s(WebPageState::Deps{kConfig, navigator, fresh, launcher, loop,
                                      [](std::function<void(Result<bool>)>) {}},
                   WebPageState::View{[] { return true; }, [this] { ++renders; }});
    s.getButtonPotition();
    manual.runPending();
    EXPECT_EQ(s.fields().barPosition, c.position);
    // A bar that was found is drawn once; without one there is nothing new to draw.
    EXPECT_EQ(renders, c.position ? 1 : 0);
    ASSERT_NE(s.fields().settingsBox, nullptr);
    // The box is closed before it is read back through another store, so the comparison is about
    // what was written to disk.
    s.fields().settingsBox->close(true);
    manual.runPending();
    EXPECT_EQ(storedBarPosition(), c.afterwards);
  }
}

TEST_F(WebPageStateTest, BoxThatCannotBeOpenedGivesNoBar) {
  // A plain file stands where the store expects its folder, so no box file can be made below it.
  // The inner block closes the stream, which puts the file in place before the store starts.
  const std::filesystem::path notADirectory = dir_ / "file";
  { std::ofstream(notADirectory) << "x"; }
  storage::BoxStore broken(manual);
  broken.init(notADirectory.string());
  WebPageState s(WebPageState::Deps{kConfig, navigator, broken, launcher, loop,
                                    [](std::function<void(Result<bool>)>) {}},
                 WebPageState::View{[] { return true; }, [this] { ++renders; }});
  s.getButtonPotition();
  manual.runPending();
  EXPECT_FALSE(s.fields().barPosition);
  EXPECT_EQ(s.fields().settingsBox, nullptr);
  EXPECT_EQ(renders, 0);
}

TEST_F(WebPageStateTest, FailedLoadIsKeptUntilTheNextCommitAndReloadRetriesIt) {
  auto c = controller("view");
  handlers.onCreated(c);
  state.reload();
  // reload() without an argument does not ask to bypass the cache, hence the single false.
  EXPECT_EQ(c->reloads, std::vector<bool>{false}) << "no failure: F5 reloads the current page";

  handlers.onMainFrameFailure(c, {"https://down.test/a", LoadFailureKind::Unreachable});
  ASSERT_TRUE(state.fields().loadFailure);
  EXPECT_EQ(renders, 1);
  // With a failure kept, even reload(true) goes through loadUrl with the failed address, and the
  // number of reloads stays at one. Reloading the view could bring back an earlier page instead of
  // the one that failed.
  state.reload(true);
  EXPECT_EQ(c->loads, std::vector<std::string>{"https://down.test/a"})
      << "after a failure, F5 and \"Try again\" load the failed address";
  EXPECT_EQ(c->reloads.size(), 1u);

  handlers.onLoadCommitted(c, std::string("https://down.test/a"));
  EXPECT_FALSE(state.fields().loadFailure);
  EXPECT_EQ(renders, 2);
  handlers.onLoadCommitted(c, std::string("https://down.test/b"));
  EXPECT_EQ(renders, 2) << "a commit with no failure shown changes nothing";
}

// A page's life as the engine reports it, and how long passes between.
struct LifeStep {
  // Commit stands for a page that came on screen, Pass for time going by and End for the page's
  // process being gone. The fields a step does not use keep their defaults.
  enum { Commit, Pass, End } what;
  std::chrono::milliseconds time{0};  // for Pass
  PageEndReason reason = PageEndReason::Crashed;
};

struct PageEndCase {
  const char* name;
  std::vector<LifeStep> steps;
  // Counted before the test presses Reload itself, so it holds just those the state started on its
  // own.
  size_t reloads;                       // reloads by itself
  std::optional<PageEndReason> notice;  // what the screen shows at the end
};

TEST_F(WebPageStateTest, APageThatEndsIsLoadedAgainByItselfOnlyAfterAWhileOnScreenAndOnce) {
  using S = LifeStep;
  const auto commit = S{S::Commit};
  const auto pass = [](std::chrono::milliseconds t) { return S{S::Pass, t}; };
  const auto end = [](PageEndReason r = PageEndReason::Crashed) { return S{S::End, 0ms, r}; };
  // The cases are built from the class's own limits, so they move along when a limit is changed.
  // One relation matters: twice kShownAWhile has to stay below kEndsApart, or the case that ends
  // again soon after its reload would get a second reload.
  const auto shown = WebPageState::kShownAWhile;
  const auto apart = WebPageState::kEndsApart;
  // Two conditions must both hold for a reload by itself: the page was on screen for kShownAWhile,
  // and the last end lies kEndsApart back. "Again before its reload showed" meets the second but
  // had no commit after the reload; the case after the notice was shown long enough, but its first
  // end was too recent even though it caused no reload.
  const std::vector<PageEndCase> cases = {
      {"before any page was shown", {end()}, 0, PageEndReason::Crashed},
      {"soon after it was shown", {commit, pass(shown - 1ms), end()}, 0, PageEndReason::Crashed},
      {"after a while on screen", {commit, pass(shown), end()}, 1, std::nullopt},
      {"over its memory after a while",
       {commit, pass(10 * shown), end(PageEndReason::MemoryLimit)},
       1,
       std::nullopt},
      {"again soon after its reload",
       {commit, pass(shown), end(), commit, pass(2 * shown), end(PageEndReason::MemoryLimit)},
       1,
       PageEndReason::MemoryLimit},
      {"again before its reload showed",
       {commit, pass(shown), end(), pass(apart), end()},
       1,
       PageEndReason::Crashed},
      {"again long after its reload",
       {commit, pass(shown), end(), commit, pass(apart), end()},
       2,
       std::nullopt},
      {"shown again after the notice, but ending again soon",
       {commit, end(), commit, pass(shown), end()},
       0,
       PageEndReason::Crashed},
      {"ended by someone else", {commit, end(PageEndReason::Ended)}, 0, PageEndReason::Ended},
  };
  for (const PageEndCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state for each case, as the time of the last end would otherwise carry over into the
    // next one. Its probes are ignored because they play no part here.
    WebPageState s(WebPageState::Deps{kConfig, navigator, store, launcher, loop,
                                      [](std::function<void(Result<bool>)>) {}},
                   WebPageState::View{[] { return true; }, [] {}});
    WebViewHandlers h = s.handlers();
    auto view = controller("view");
    h.onCreated(view);
    for (const LifeStep& step : c.steps) {
      switch (step.what) {
        case S::Commit:
          h.onLoadCommitted(view, std::string("https://home.test/"));
          break;
        case S::Pass:
          manual.advance(step.time);
          break;
        case S::End:
          h.onPageEnded(view, step.reason);
          break;
      }
    }
    EXPECT_EQ(view->reloads.size(), c.reloads);
    EXPECT_EQ(s.fields().pageEnded, c.notice);
    // Must hold before the notice is looked into below; a missing one ends the test here instead
    // of reading an empty optional.
    ASSERT_EQ(s.notice().has_value(), c.notice.has_value());
    if (c.notice) {
      EXPECT_EQ(s.notice()->words.title, describePageEnd(*c.notice).title);
      EXPECT_EQ(s.notice()->action, "Reload");
      EXPECT_FALSE(s.notice()->offersWait);
      s.reload();
      // A reload asked for by the person is carried out even where the state had declined to do
      // one by itself.
      EXPECT_EQ(view->reloads.size(), c.reloads + 1) << "Reload (and F5) reload the page";
      h.onLoadCommitted(view, std::string("https://home.test/"));
      EXPECT_FALSE(s.notice()) << "the next page takes the notice away";
    }
  }
}

TEST_F(WebPageStateTest, APageThatDoesNotAnswerGetsANoticeWithWaitAndReload) {
  auto view = controller("view");
  handlers.onCreated(view);
  handlers.onLoadCommitted(view, std::string("https://home.test/"));

  // A short stall: no notice.
  handlers.onResponsiveChanged(view, false);
  manual.advance(WebPageState::kNotRespondingGrace - 1ms);
  // The answer comes one millisecond before the grace period is over. Letting a full period pass
  // afterwards shows that the first stall's timer raises nothing later.
  handlers.onResponsiveChanged(view, true);
  manual.advance(WebPageState::kNotRespondingGrace);
  EXPECT_FALSE(state.notice());

  // A second stall gets the whole grace period again, counted from its own start and not from the
  // earlier one.
  handlers.onResponsiveChanged(view, false);
  manual.advance(WebPageState::kNotRespondingGrace - 1ms);
  EXPECT_FALSE(state.notice());
  manual.advance(1ms);
  ASSERT_TRUE(state.notice());
  EXPECT_EQ(state.notice()->words.title, "This page isn't responding");
  EXPECT_EQ(state.notice()->action, "Reload");
  EXPECT_TRUE(state.notice()->offersWait);

  // "Wait" gives it time; the notice comes back while it still does not answer.
  state.waitForPage();
  EXPECT_FALSE(state.notice());
  manual.advance(WebPageState::kWaitAgain - 1ms);
  EXPECT_FALSE(state.notice());
  manual.advance(1ms);
  ASSERT_TRUE(state.notice());

  // It answers again: the notice goes by itself.
  handlers.onResponsiveChanged(view, true);
  EXPECT_FALSE(state.notice());
  // Passes the time at which a waiting check could come due, to show that none brings the notice
  // back to a page that answers.
  manual.advance(WebPageState::kWaitAgain);
  EXPECT_FALSE(state.notice());

  // Reload (the view ends the stuck process first) takes the notice away for good.
  handlers.onResponsiveChanged(view, false);
  manual.advance(WebPageState::kNotRespondingGrace);
  ASSERT_TRUE(state.notice());
  // The page has not reported that it answers again, yet the reload has to drop both the notice
  // and any later check of the old stall.
  state.reload();
  EXPECT_EQ(view->reloads.size(), 1u);
  EXPECT_FALSE(state.notice());
  manual.advance(WebPageState::kWaitAgain);
  EXPECT_FALSE(state.notice());
  // Ends the stall, so that the false below is again a change and starts a grace period of its
  // own.
  handlers.onResponsiveChanged(view, true);

  // A page that ends while it does not answer shows why it ended.
  handlers.onLoadCommitted(view, std::string("https://home.test/"));
  handlers.onResponsiveChanged(view, false);
  manual.advance(WebPageState::kNotRespondingGrace);
  // The end takes over from the stall notice that is already up: offering to wait makes no sense
  // once the process is gone.
  handlers.onPageEnded(view, PageEndReason::MemoryLimit);
  ASSERT_TRUE(state.notice());
  EXPECT_FALSE(state.notice()->offersWait);
  EXPECT_EQ(state.notice()->words.message, describePageEnd(PageEndReason::MemoryLimit).message);
}

TEST_F(WebPageStateTest, TheNoticeShowsWhatMattersMost) {
  auto view = controller("view");
  handlers.onCreated(view);
  handlers.onMainFrameFailure(view, {"https://down.test/a", LoadFailureKind::Unreachable});
  ASSERT_TRUE(state.notice());
  EXPECT_EQ(state.notice()->action, "Try again");

  // Offline: the red layer explains a failed load, but not a page that ended.
  state.checkConection();
  answerProbe(0, false);
  EXPECT_FALSE(state.notice());
  handlers.onPageEnded(view, PageEndReason::Crashed);
  ASSERT_TRUE(state.notice());
  EXPECT_EQ(state.notice()->words.title, describePageEnd(PageEndReason::Crashed).title);

  // Online again, its Reload fails to load: the failure is what the person is told.
  state.checkConection();
  answerProbe(0, true);
  // No commit came between, so the page's end has not been cleared by a new page. The later
  // failure has to replace it, which the action "Try again" in place of "Reload" shows.
  handlers.onMainFrameFailure(view, {"https://down.test/a", LoadFailureKind::Unreachable});
  ASSERT_TRUE(state.notice());
  EXPECT_EQ(state.notice()->action, "Try again");
}

TEST(DescribePageEnd, SaysThePageStoppedAndWhy) {
  const FailureNotice crashed = describePageEnd(PageEndReason::Crashed);
  const FailureNotice memory = describePageEnd(PageEndReason::MemoryLimit);
  const FailureNotice ended = describePageEnd(PageEndReason::Ended);
  for (const FailureNotice& n : {crashed, memory, ended}) {
    EXPECT_EQ(n.title, "This page stopped");
    // The message has to name the button that the notice offers, so the two wordings must change
    // together.
    EXPECT_NE(n.message.find("Reload"), std::string::npos) << n.message;
  }
  EXPECT_NE(memory.message.find("memory"), std::string::npos);
  // A crash must not be blamed on memory, as that would point the person to the wrong cause.
  EXPECT_EQ(crashed.message.find("memory"), std::string::npos);
  // A set drops duplicates, so a size of three means that no two reasons share a message.
  EXPECT_EQ((std::set<std::string>{crashed.message, memory.message, ended.message}).size(), 3u);
}

TEST(DescribeFailure, EachReasonHasItsOwnWordsAndNamesTheHost) {
  const std::vector<LoadFailureKind> kinds{LoadFailureKind::HostNotFound,
                                           LoadFailureKind::Unreachable,
                                           LoadFailureKind::CertificateUntrusted,
                                           LoadFailureKind::ConnectionLost, LoadFailureKind::Other};
  std::set<std::string> titles;
  for (LoadFailureKind kind : kinds) {
    FailureNotice notice = describeFailure({"https://Shop.Example.com:8443/x?y", kind});
    // The address has capitals in its host, but the message is searched for the lower-case form:
    // the host is named as the parsed address gives it, not as it was typed.
    EXPECT_NE(notice.message.find("shop.example.com"), std::string::npos) << notice.message;
    titles.insert(notice.title);
  }
  // As many different titles as kinds: two kinds with the same title would make the set smaller. A
  // new kind has to be added to the list above to be covered.
  EXPECT_EQ(titles.size(), kinds.size());
  // Without an address there is no host to name, so the message falls back to "the site" and
  // leaves no gap in the sentence.
  EXPECT_NE(describeFailure({"", LoadFailureKind::Other}).message.find("the site"),
            std::string::npos);
}

}  // namespace
}  // namespace tavrin
