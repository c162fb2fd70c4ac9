/*
 * Drives `WebView2Engine` against a fake WebView2 runtime and checks both what the engine asked of
 * the fakes and what it told its callers. The fixture passes the engine a function that forwards
 * to the fake runtime, so a test first sets how the environment and controller requests are
 * answered and then asks for a view. Answers arrive only when the loop is run, so the usual order
 * is ask, `runPending`, look; requests held back with `Later` also need `complete()`. The later
 * tests end the browser process under a live view and check that the next load builds a
 * replacement behind the same host and controller.
 */
#include "platform/webview2/webview2_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_webview2.h"
#include "platform/windows/windows_loop.h"
#include "support/manual_loop.h"

namespace tavrin {
namespace {

using testing::FakeAnswer;
using testing::FakeController;
using testing::FakeRuntime;
using testing::ManualLoop;
using webview2::WebView2Engine;
using webview2::WebViewHost;

// Handed to every engine built here, and compared with the folder the fake runtime was asked to
// use.
constexpr wchar_t kDataFolder[] = L"C:\\users\\me\\AppData\\Local\\Tavrin\\WebView2";

// A window to put views in; message-only, as no display is needed.
HWND makeParent() {
  // STATIC is a class the system registers itself, so none has to be registered here. A
  // message-only window is still a real one to `IsWindow` and `DestroyWindow`, which the tests on
  // vanished windows rely on.
  return ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           ::GetModuleHandleW(nullptr), nullptr);
}

// The system's own text for a Win32 error, in UTF-8, whatever its language.
std::string systemWords(DWORD code) {
  // Zeroed, so that if the system has no text for `code` the string below is empty rather than
  // garbage. System messages can hold placeholders such as %1; ignoring inserts keeps the call
  // from looking for arguments that were not passed.
  wchar_t words[512] = {};
  ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   words, 512, nullptr);
  std::wstring text = words;
  // System messages end in a line break. Without trimming, "Access is denied.\r\n" would be
  // searched for inside an error message that need not contain the break.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  char utf8[1024] = {};
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8, sizeof utf8, nullptr, nullptr);
  return text.empty() ? "(no words)" : utf8;
}

// One engine over a fake runtime. Each view asked for gets an Answer; its handlers write lines
// to `log_`, prefixed with the view's number.
class WebView2EngineTest : public ::testing::Test {
 protected:
  // What came back for one view. `calls` tells no answer from one and from a repeated one; after
  // an answer either `host` is set or `error` holds the message.
  struct Answer {
    int calls = 0;
    std::unique_ptr<WebViewHost> host;
    std::string error;
  };

  // The engine keeps a function that reaches `runtime_` through `this`, so the fixture must stay
  // in place as long as the engine may call it.
  WebView2EngineTest()
      : engine_(std::make_unique<WebView2Engine>(
            loop_,
            [this](PCWSTR browser, PCWSTR data, ICoreWebView2EnvironmentOptions* options,
                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
              return runtime_.createEnvironment(browser, data, options, done);
            },
            kDataFolder)),
        parent_(makeParent()) {}

  // Views go first, then the engine, then the window they were put in, while the loop, the runtime
  // and the log still exist. A test may have destroyed the window already, hence the check.
  ~WebView2EngineTest() override {
    answers_.clear();
    engine_.reset();
    if (::IsWindow(parent_)) ::DestroyWindow(parent_);
  }

  // Asks for a view and returns its index in `answers_`, which is also its prefix in `log_`.
  // Nothing is answered yet on return: the caller has to run the loop.
  size_t ask(HWND parent, const std::string& url) {
    // Read before the new entry is added, so it is that entry's index: 0 for the first view, 1 for
    // the second.
    const size_t i = answers_.size();
    answers_.emplace_back();
    const std::string name = std::to_string(i);
    WebViewHandlers h;
    h.onCreated = [this, i, name](WebViewControllerPtr c) {
      // Plain "created" is logged only if the host was already handed over and has this very
      // controller, so the line also proves the order: answer first, then `onCreated`.
      const bool same = answers_[i].host && answers_[i].host->controller() == c;
      log_.push_back(name + (same ? " created" : " created with another controller"));
    };
    // The inner `url` is the one the event reports and hides the one asked for; an event without
    // an address is logged as "-".
    h.onLoadStart = [this, name](WebViewControllerPtr, std::optional<std::string> url) {
      log_.push_back(name + " start " + url.value_or("-"));
    };
    h.onPageEnded = [this, name](WebViewControllerPtr, PageEndReason) {
      log_.push_back(name + " ended");
      // Runs within the engine's own event, after the line is logged, so a test can call back into
      // the controller at the most awkward moment.
      if (onEnded_) onEnded_();
    };
    // The callback captures the index and looks the entry up when it runs. It counts every call
    // before looking at the result, so a second answer would show even if it carried the same
    // outcome.
    engine_->createView(parent, url, h, [this, i](Result<std::unique_ptr<WebViewHost>> r) {
      Answer& a = answers_[i];
      ++a.calls;
      if (r.ok()) {
        a.host = std::move(r.value());
      } else {
        a.error = r.error().message;
      }
    });
    return i;
  }

  // Indexes the controllers of the runtime's current environment, in the order they were made.
  // That agrees with the index from `ask` only while no view failed and no browser process exited
  // in between.
  FakeController* controller(size_t i) { return runtime_.environment->controllers.at(i); }

  ManualLoop loop_;
  FakeRuntime runtime_;
  // Adding at the end of a deque leaves references to earlier entries valid, so asking for another
  // view does not disturb one being looked at.
  std::deque<Answer> answers_;
  std::vector<std::string> log_;
  std::function<void()> onEnded_;  // the screens' answer to a page's end, from inside it
  // Declared after the loop and the runtime because it is built from both: members are constructed
  // in this order and destroyed in reverse.
  std::unique_ptr<WebView2Engine> engine_;
  HWND parent_;
};

TEST_F(WebView2EngineTest, AViewIsMadeEndToEnd) {
  ASSERT_NE(parent_, nullptr);
  ask(parent_, "https://home.example/");
  // Never from inside createView, though this engine answers at once.
  EXPECT_EQ(answers_[0].calls, 0);
  loop_.runPending();

  ASSERT_EQ(answers_[0].calls, 1);
  ASSERT_TRUE(answers_[0].host) << answers_[0].error;
  WebViewHost& host = *answers_[0].host;
  EXPECT_EQ(runtime_.userDataFolders, std::vector<std::wstring>{kDataFolder});
  EXPECT_EQ(runtime_.environment->parents, std::vector<HWND>{parent_});
  FakeController* c = controller(0);
  const testing::FakeSettings& settings = *c->view()->settings;
  EXPECT_EQ(settings.builtInErrorPage, false);
  EXPECT_EQ(settings.devTools, false);
  EXPECT_EQ(settings.statusBar, false);
  // These two only must not be switched off; the check asks for nothing more.
  EXPECT_NE(settings.scriptDialogs, false);
  EXPECT_NE(settings.zoomControl, false);
  EXPECT_EQ(c->view()->navigated, std::vector<std::string>{"https://home.example/"});
  // Shown at the top-left with no size, until placed.
  ASSERT_TRUE(c->bounds);
  EXPECT_TRUE(::IsRectEmpty(&*c->bounds));
  EXPECT_EQ(c->visible, true);

  // Left, top, right, bottom: a view 300 wide and 400 high at (10, 20). The edges must arrive
  // unchanged, not as a width and height.
  const RECT placed{10, 20, 310, 420};
  host.setBounds(placed);
  ASSERT_TRUE(c->bounds);
  EXPECT_TRUE(::EqualRect(&*c->bounds, &placed));
  host.setVisible(false);
  EXPECT_EQ(c->visible, false);
  host.focus();
  EXPECT_EQ(c->focusMoves, std::vector{COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC});

  // The handlers hear the engine through the adapter, with the host's controller.
  EXPECT_EQ(log_, std::vector<std::string>{"0 created"});
  c->view()->navigationStarting("https://home.example/", false, 1);
  EXPECT_EQ(log_.back(), "0 start https://home.example/");

  // Destroying the host is what ends a view: its controller is closed and every event subscription
  // removed. The fake can still be read afterwards, and the callback must not be called again.
  answers_[0].host.reset();
  EXPECT_TRUE(c->closed);
  EXPECT_EQ(c->view()->subscriptions(), 0u);
  EXPECT_EQ(answers_[0].calls, 1);
}

// Holds back both stages, so that two requests wait on one environment start, and checks that each
// then gets its own view.
TEST_F(WebView2EngineTest, ViewsAskedForBeforeTheEnvironmentIsReadyAreAllMade) {
  runtime_.answer.when = FakeAnswer::When::Later;
  runtime_.environment->answer.when = FakeAnswer::When::Later;
  const HWND other = makeParent();
  ask(parent_, "https://home.example/a");
  ask(other, "https://home.example/b");
  loop_.runPending();
  EXPECT_EQ(answers_[0].calls + answers_[1].calls, 0);
  // The second request joined the start already under way instead of beginning another with the
  // same folder.
  EXPECT_EQ(runtime_.userDataFolders.size(), 1u);

  ASSERT_TRUE(runtime_.complete());
  // Both waiting requests went on to ask for a controller as soon as the environment came, in the
  // order they were made and each with its own window.
  EXPECT_EQ(runtime_.environment->parents, (std::vector<HWND>{parent_, other}));
  // Answered in whichever order the engine makes them.
  ASSERT_TRUE(runtime_.environment->complete());
  // One `complete()` answers one waiting request, so two views need two.
  ASSERT_TRUE(runtime_.environment->complete());
  loop_.runPending();
  for (size_t i : {0u, 1u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answers_[i].calls, 1);
    EXPECT_TRUE(answers_[i].host) << answers_[i].error;
  }
  // Each view loads its own address: the waiting requests kept window and address together.
  EXPECT_EQ(controller(0)->view()->navigated, std::vector<std::string>{"https://home.example/a"});
  EXPECT_EQ(controller(1)->view()->navigated, std::vector<std::string>{"https://home.example/b"});

  // Once started, the environment serves the views that follow.
  runtime_.environment->answer.when = FakeAnswer::When::AtOnce;
  ask(parent_, "https://home.example/c");
  loop_.runPending();
  EXPECT_TRUE(answers_[2].host) << answers_[2].error;
  EXPECT_EQ(runtime_.userDataFolders.size(), 1u);
  // The hosts go before the window one of them sits in, as in the fixture's destructor.
  answers_.clear();
  ::DestroyWindow(other);
}

TEST_F(WebView2EngineTest, FailuresAnswerOnceWithTheSystemsWords) {
  struct Case {
    const char* name;
    // The three parts are when the handler is called, the result it is given, and the result the
    // call itself returns. `{}` succeeds, so each case breaks only the stage it fills in.
    FakeAnswer environment;
    FakeAnswer controller;
    const char* what;  // what failed, as said
    // The code as the message must show it. For these, 0x8007 marks a wrapped Win32 error and the
    // low half is that error: 0x80070005 holds 5, ERROR_ACCESS_DENIED, and 0x8007000E holds 14,
    // ERROR_OUTOFMEMORY.
    const char* hresult;
    DWORD code;  // the Win32 error within, whose words the system has
  };
  using W = FakeAnswer::When;
  // In the two "both" cases the handler is given one error and the call returns E_FAIL. The
  // expected message carries the handler's error, and the caller must still hear only once.
  const std::vector<Case> cases = {
      {"the environment's answer",
       {W::AtOnce, E_ACCESSDENIED, S_OK},
       {},
       "could not start",
       "0x80070005",
       ERROR_ACCESS_DENIED},
      {"the environment's call",
       {W::Never, S_OK, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
       {},
       "could not start",
       "0x80070002",
       ERROR_FILE_NOT_FOUND},
      {"both of the environment's",
       {W::AtOnce, E_ACCESSDENIED, E_FAIL},
       {},
       "could not start",
       "0x80070005",
       ERROR_ACCESS_DENIED},
      {"the controller's answer",
       {},
       {W::AtOnce, E_OUTOFMEMORY, S_OK},
       "could not be made",
       "0x8007000E",
       ERROR_OUTOFMEMORY},
      {"the controller's call",
       {},
       {W::Never, S_OK, E_INVALIDARG},
       "could not be made",
       "0x80070057",
       ERROR_INVALID_PARAMETER},
      {"both of the controller's",
       {},
       {W::AtOnce, E_OUTOFMEMORY, E_FAIL},
       "could not be made",
       "0x8007000E",
       ERROR_OUTOFMEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own runtime and engine, so no environment started in one case serves
    // another. The runtime is declared first because the engine's function refers to it.
    FakeRuntime runtime;
    runtime.answer = c.environment;
    runtime.environment->answer = c.controller;
    std::vector<std::string> events;
    std::vector<std::string> errors;
    WebView2Engine engine(
        loop_,
        [&runtime](PCWSTR browser, PCWSTR data, ICoreWebView2EnvironmentOptions* options,
                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
          return runtime.createEnvironment(browser, data, options, done);
        },
        kDataFolder);
    WebViewHandlers handlers;
    handlers.onCreated = [&events](WebViewControllerPtr) { events.push_back("created"); };
    engine.createView(parent_, "https://home.example/", handlers,
                      [&errors](Result<std::unique_ptr<WebViewHost>> r) {
                        // An unexpected success is recorded as text too, so the count stays right
                        // and the failed search prints "a view".
                        errors.push_back(r.ok() ? "a view" : r.error().message);
                      });
    loop_.runPending();
    // The second run would bring out a duplicate answer that was posted while the first one ran.
    loop_.runPending();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(c.what), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(c.hresult), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(systemWords(c.code)), std::string::npos) << errors[0];
    EXPECT_TRUE(events.empty());

    // Nothing is stuck: the next view is made (a failed start is tried again).
    runtime.answer = {};
    // Both stages succeed from here on, and the same engine is asked again, so a remembered
    // failure or a request left waiting would show as no view.
    runtime.environment->answer = {};
    bool made = false;
    engine.createView(parent_, "https://home.example/", handlers,
                      [&made](Result<std::unique_ptr<WebViewHost>> r) { made = r.ok(); });
    loop_.runPending();
    EXPECT_TRUE(made);
  }
}

TEST_F(WebView2EngineTest, AViewWhoseWindowWentIsNotHandedOver) {
  // Gone while its controller was being made: the controller is closed.
  runtime_.environment->answer.when = FakeAnswer::When::Later;
  ask(parent_, "https://home.example/");
  loop_.runPending();
  ::DestroyWindow(parent_);
  ASSERT_TRUE(runtime_.environment->complete());
  loop_.runPending();
  ASSERT_EQ(answers_[0].calls, 1);
  // The caller gets an error and no host. The controller that arrived too late is closed without
  // having loaded anything, so it does not linger with no owner.
  EXPECT_FALSE(answers_[0].host);
  EXPECT_NE(answers_[0].error.find("closed"), std::string::npos) << answers_[0].error;
  EXPECT_TRUE(controller(0)->closed);
  EXPECT_TRUE(controller(0)->view()->navigated.empty());

  // Gone while the environment started: no controller is asked for.
  runtime_.answer.when = FakeAnswer::When::Later;
  // The fixture's engine already has its environment and would not start another, so waiting for a
  // start takes a new engine.
  WebView2Engine fresh(
      loop_,
      [this](PCWSTR browser, PCWSTR data, ICoreWebView2EnvironmentOptions* options,
             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
        return runtime_.createEnvironment(browser, data, options, done);
      },
      kDataFolder);
  const HWND other = makeParent();
  int calls = 0;
  std::string error;
  fresh.createView(other, "https://home.example/", {}, [&](Result<std::unique_ptr<WebViewHost>> r) {
    ++calls;
    if (!r.ok()) error = r.error().message;
  });
  ::DestroyWindow(other);
  ASSERT_TRUE(runtime_.complete());
  loop_.runPending();
  EXPECT_EQ(calls, 1);
  EXPECT_NE(error.find("closed"), std::string::npos) << error;
  // The one parent recorded is from the first half: the second request stopped before a controller
  // was asked for.
  EXPECT_EQ(runtime_.environment->parents.size(), 1u);
  // `onCreated` was not called for the first view; the second was given no handlers at all.
  EXPECT_TRUE(log_.empty());
}

// As tavrin.exe makes it: answered from the thread's message queue, with no loop handed in.
TEST_F(WebView2EngineTest, AnEngineOfItsOwnLoopAnswersFromTheThreadsMessages) {
  auto engine = std::make_unique<WebView2Engine>(
      [this](PCWSTR browser, PCWSTR data, ICoreWebView2EnvironmentOptions* options,
             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
        return runtime_.createEnvironment(browser, data, options, done);
      },
      kDataFolder);
  std::unique_ptr<WebViewHost> host;
  bool created = false;
  WebViewHandlers handlers;
  handlers.onCreated = [&created](WebViewControllerPtr) { created = true; };
  engine->createView(parent_, "https://home.example/", handlers,
                     [&host](Result<std::unique_ptr<WebViewHost>> r) {
                       if (r.ok()) host = std::move(r.value());
                     });
  WindowsLoop pump;
  // Waits for both signals, since the host and `onCreated` are delivered separately, and gives up
  // after ten seconds rather than hanging.
  ASSERT_TRUE(pump.runUntil([&] { return host && created; }, std::chrono::seconds(10)));
  // The view outlives the engine, as it may while the program ends.
  engine.reset();
  // The call still reaches the controller, so a host must not depend on the engine that made it.
  host->setVisible(false);
  EXPECT_EQ(controller(0)->visible, false);
}

TEST_F(WebView2EngineTest, AViewStillBeingMadeWhenTheEngineGoesIsClosedUnanswered) {
  runtime_.environment->answer.when = FakeAnswer::When::Later;
  ask(parent_, "https://home.example/");
  loop_.runPending();
  // The controller request is still out, so its completion arrives after the engine is gone. It
  // must not reach into the engine or call the caller back, yet the new controller still has to be
  // closed.
  engine_.reset();
  ASSERT_TRUE(runtime_.environment->complete());
  loop_.runPending();
  EXPECT_EQ(answers_[0].calls, 0);
  EXPECT_TRUE(controller(0)->closed);
}

TEST_F(WebView2EngineTest, EveryViewsDownloadsGoToTheEnginesNewestListener) {
  ask(parent_, "https://home.example/");
  ask(parent_, "https://home.example/other");
  loop_.runPending();
  ASSERT_TRUE(answers_[0].host && answers_[1].host);
  std::vector<std::string> heard;
  // Listening lasts as long as the returned object is kept; both are held so that the order of
  // registration decides who hears.
  auto older =
      engine_->downloads().listen([&](std::unique_ptr<Download>) { heard.push_back("older"); });
  auto newer =
      engine_->downloads().listen([&](std::unique_ptr<Download>) { heard.push_back("newer"); });
  for (size_t i : {0u, 1u}) {
    // COM objects count their references. The test owns one from `new` and gives it back below,
    // after the event has been raised.
    auto* operation = new testing::FakeDownloadOperation;
    testing::FakeDownloadStartingArgs* args =
        controller(i)->view()->downloadStarting(operation, "C:\\Users\\p\\Downloads\\a.txt");
    EXPECT_TRUE(args->handled);
    // The fake returns the event's arguments with a reference for the caller, which has to be
    // released once `handled` has been read.
    args->Release();
    operation->Release();
  }
  // One entry per view, both from the newer listener: the older one is passed over, not told
  // second.
  EXPECT_EQ(heard, (std::vector<std::string>{"newer", "newer"}));
  // With the newer listener gone the older one takes over again. The second view is ended as well,
  // to show that this leaves the first view's downloads connected.
  newer.reset();
  answers_[1].host.reset();
  EXPECT_EQ(controller(1)->view()->subscriptions(), 0u);
  auto* operation = new testing::FakeDownloadOperation;
  controller(0)->view()->downloadStarting(operation, "C:\\a.txt")->Release();
  operation->Release();
  EXPECT_EQ(heard.back(), "older");
}

// The view shows `url`, as after the engine loaded it.
void showPage(FakeController* c, const std::string& url, UINT64 id) {
  // The address the view reports as its own. Reloading after an exit is expected to load this one,
  // not the one the view was first asked for.
  c->view()->source = url;
  // The three events carry the same id, which marks them as steps of one navigation: started,
  // content arriving, completed.
  c->view()->navigationStarting(url, true, id);
  c->view()->contentLoading(id);
  c->view()->navigationCompleted(id, true);
}

// After the browser process exited, a load makes the view anew: one environment and one
// controller, told what the first was (bounds, visibility, zoom, settings, listeners), loading
// what was asked for; the screens' controller stays the same, and nothing of the dead one is
// called.
TEST_F(WebView2EngineTest, AfterTheBrowserProcessExitedTheNextLoadMakesTheViewAnew) {
  struct Case {
    const char* name;
    void (*load)(WebViewController&);
    // The only address the new view may be sent to.
    const char* loads;
    bool byItself = false;  // asked for while the screens hear of the page's end
  };
  const std::vector<Case> cases = {
      {"Reload", [](WebViewController& c) { c.reload(false); }, "https://home.example/page"},
      {"Reload past the cache", [](WebViewController& c) { c.reload(true); },
       "https://home.example/page"},
      {"Home", [](WebViewController& c) { c.loadUrl("https://home.example/"); },
       "https://home.example/"},
      // Its history went with the process: the page shown comes back.
      {"Back", [](WebViewController& c) { c.goBack(); }, "https://home.example/page"},
      // A page long on screen reloads by itself, from inside the dead view's event.
      {"Reload by itself", [](WebViewController& c) { c.reload(false); },
       "https://home.example/page", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous case's view, so `ask` starts again at index 0. The engine and the runtime
    // carry over, which is why the counts below are compared with earlier values and not with
    // fixed numbers.
    answers_.clear();
    log_.clear();
    const size_t i = ask(parent_, "https://home.example/");
    loop_.runPending();
    ASSERT_TRUE(answers_[i].host) << answers_[i].error;
    WebViewHost& host = *answers_[i].host;
    const WebViewControllerPtr screens = host.controller();
    FakeController* first = runtime_.environment->controllers.back();
    // Differs from the address asked for, so that "Reload" and "Home" have different expected
    // results.
    showPage(first, "https://home.example/page", 7);
    const RECT placed{0, 40, 800, 600};
    host.setBounds(placed);
    // The zoom changes from inside the view, not through the host. The engine has to note it when
    // it happens, as a dead view can no longer be asked.
    first->wheelZoomed(1.5);
    std::vector<std::string> keys;
    host.setKeyListener([&keys](const webview2::KeyPress& press) {
      keys.push_back(std::to_string(press.virtualKey));
      return true;
    });
    std::vector<bool> leaving;
    host.setFocusLeavingListener([&leaving](bool forward) { leaving.push_back(forward); });
    // Taken before the exit, so the checks below count only what the recovery made.
    const size_t environments = runtime_.environments.size();
    const size_t controllers = runtime_.controllersMade();

    if (c.byItself) onEnded_ = [&c, &screens] { c.load(*screens); };
    runtime_.browserProcessExited();
    // The function refers to locals of this round, and a page ending later must not ask for
    // another load.
    onEnded_ = nullptr;
    EXPECT_EQ(log_.back(), std::to_string(i) + " ended");
    // Told while dead: kept for the new one.
    host.setVisible(false);
    // Nothing can take the focus now; the request has to be carried out on the new view, where it
    // is checked below.
    host.focus();
    if (!c.byItself) {
      loop_.runPending();
      EXPECT_EQ(runtime_.controllersMade(), controllers);  // not before a load is asked for
      c.load(*screens);
    }
    c.load(*screens);  // asked again while it is made: made once
    loop_.runPending();
    // The old environment went with its process, so a new one is started, with the same data
    // folder.
    EXPECT_EQ(runtime_.environments.size(), environments + 1);
    EXPECT_EQ(runtime_.userDataFolders.back(), kDataFolder);
    ASSERT_EQ(runtime_.controllersMade(), controllers + 1);
    FakeController* made = runtime_.environment->controllers.back();
    EXPECT_EQ(made->view()->navigated, std::vector<std::string>{c.loads});
    EXPECT_EQ(made->view()->settings->devTools, false);
    ASSERT_TRUE(made->bounds);
    EXPECT_TRUE(::EqualRect(&*made->bounds, &placed));
    // The value set while the view was dead wins over the one it had when it was alive.
    EXPECT_EQ(made->visible, false);
    EXPECT_EQ(made->zoom, 1.5);
    EXPECT_EQ(made->focusMoves, std::vector{COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC});
    EXPECT_EQ(host.controller(), screens);
    // Even closing the dead controller would be a call on it, so it is just let go.
    EXPECT_EQ(first->closed, false);
    EXPECT_EQ(runtime_.callsAfterExit(), 0);

    // The new view is heard as the first was, by the same handlers and listeners.
    made->view()->navigationStarting(c.loads, false, 1);
    EXPECT_EQ(log_.back(), std::to_string(i) + " start " + c.loads);
    // The listener's `true` comes back as the event's result, so the answer is passed on as well
    // as the key.
    EXPECT_TRUE(made->keyPressed(COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, VK_F5));
    EXPECT_EQ(keys, std::vector<std::string>{std::to_string(VK_F5)});
    made->moveFocusRequested(COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT);
    EXPECT_EQ(leaving, std::vector<bool>{true});
    // The screens were told of this view once; making it anew is not announced as another
    // creation.
    EXPECT_EQ(std::count(log_.begin(), log_.end(), std::to_string(i) + " created"), 1);

    answers_[i].host.reset();
    EXPECT_TRUE(made->closed);
    EXPECT_EQ(made->view()->subscriptions(), 0u);
    EXPECT_EQ(runtime_.callsAfterExit(), 0);
  }
}

// Loads asked for while the view is made anew wait for it, the last one winning; a failed
// making leaves the view as it was until the next load; a second exit is recovered from too.
TEST_F(WebView2EngineTest, AViewMadeAnewWaitsForLoadsRecoversFromFailuresAndFromASecondExit) {
  ask(parent_, "https://home.example/");
  loop_.runPending();
  ASSERT_TRUE(answers_[0].host) << answers_[0].error;
  const WebViewControllerPtr screens = answers_[0].host->controller();
  showPage(runtime_.environment->controllers.back(), "https://home.example/page", 3);
  runtime_.browserProcessExited();

  runtime_.answer.when = FakeAnswer::When::Later;
  screens->reload();
  screens->loadUrl("https://home.example/a");
  screens->loadUrl("https://home.example/b");
  loop_.runPending();
  // One start for the first view and one for all three loads together.
  EXPECT_EQ(runtime_.userDataFolders.size(), 2u);
  ASSERT_TRUE(runtime_.complete());
  loop_.runPending();
  ASSERT_EQ(runtime_.controllersMade(), 2u);
  // Only the last address is loaded: the reload and /a are replaced while waiting, not queued.
  EXPECT_EQ(runtime_.environment->controllers.back()->view()->navigated,
            std::vector<std::string>{"https://home.example/b"});
  runtime_.answer = {};

  struct Failure {
    const char* name;
    FakeAnswer environment;  // the runtime's answer
    FakeAnswer controller;   // the new environment's
  };
  const std::vector<Failure> failures = {
      {"the environment", {FakeAnswer::When::AtOnce, E_ACCESSDENIED, S_OK}, {}},
      {"the controller", {}, {FakeAnswer::When::AtOnce, E_OUTOFMEMORY, S_OK}},
  };
  // Each round begins with a live view, left by the loads above or by the previous round's
  // recovery, so the second round is also a further exit.
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    showPage(runtime_.environment->controllers.back(), "https://home.example/shown", 5);
    runtime_.browserProcessExited();
    const size_t controllers = runtime_.controllersMade();
    runtime_.answer = f.environment;
    // Set after the exit, because this answer belongs to the environment that takes the dead one's
    // place.
    runtime_.environment->answer = f.controller;
    log_.clear();
    screens->reload();
    loop_.runPending();
    // The failed attempt leaves no controller behind, and the handlers hear nothing of it: no
    // second end, no creation.
    EXPECT_EQ(runtime_.controllersMade(), controllers);
    EXPECT_TRUE(log_.empty());
    // The screens keep their controller, which answers without the dead view.
    bool answered = false;
    // Must still succeed, and say no: the history went with the process. The answer comes through
    // the loop.
    screens->canGoBack([&answered](Result<bool> can) { answered = can.ok() && !can.value(); });
    loop_.runPending();
    EXPECT_TRUE(answered);

    runtime_.answer = {};
    runtime_.environment->answer = {};
    // Recovery is not retried by itself; it takes another load. That load still finds /shown, so
    // the failed attempt did not lose the page's address.
    screens->reload();
    loop_.runPending();
    ASSERT_EQ(runtime_.controllersMade(), controllers + 1);
    EXPECT_EQ(runtime_.environment->controllers.back()->view()->navigated,
              std::vector<std::string>{"https://home.example/shown"});
  }
  // Covers all the exits in this test, including the failed attempts.
  EXPECT_EQ(runtime_.callsAfterExit(), 0);
}

}  // namespace
}  // namespace tavrin
