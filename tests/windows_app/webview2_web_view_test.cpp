#include "platform/webview2/webview2_web_view.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_webview2.h"
#include "platform/webview2/webview2_downloads.h"
#include "support/manual_loop.h"

namespace tavrin {
namespace {

using testing::FakeController;
using testing::FakeNotification;
using testing::FakeWebView2;
using testing::ManualLoop;
using webview2::WebView2WebView;

std::string kindName(LoadFailureKind kind) {
  switch (kind) {
    case LoadFailureKind::HostNotFound:
      return "host-not-found";
    case LoadFailureKind::Unreachable:
      return "unreachable";
    case LoadFailureKind::CertificateUntrusted:
      return "certificate";
    case LoadFailureKind::ConnectionLost:
      return "connection-lost";
    case LoadFailureKind::Other:
      return "other";
  }
  return "?";
}

// One adapter over a fake engine. Every handler writes a line to `log`; navigations are
// answered by `answer`, which by default allows at once.
class WebView2WebViewTest : public ::testing::Test {
 protected:
  WebView2WebViewTest() : view_(new FakeWebView2), host_(new FakeController(view_)) {
    view_->source = "https://home.example/page";
  }

  ~WebView2WebViewTest() override {
    adapter_.reset();
    host_->Release();
    view_->Release();
  }

  void make() { adapter_ = std::make_unique<WebView2WebView>(host_, loop_, handlers()); }

  WebViewHandlers handlers() {
    const auto text = [](const std::optional<std::string>& url) { return url.value_or("-"); };
    WebViewHandlers h;
    h.onCreated = [this](WebViewControllerPtr c) {
      log_.push_back(c == adapter_->controller() ? "created" : "created by another");
    };
    h.onLoadStart = [this, text](WebViewControllerPtr, std::optional<std::string> url) {
      log_.push_back("start " + text(url));
    };
    h.onLoadCommitted = [this, text](WebViewControllerPtr, std::optional<std::string> url) {
      log_.push_back("commit " + text(url));
    };
    h.onLoadStop = [this, text](WebViewControllerPtr, std::optional<std::string> url) {
      log_.push_back("stop " + text(url));
    };
    h.onProgress = [this](WebViewControllerPtr, int percent) { progress_.push_back(percent); };
    h.onHttpError = [this](WebViewControllerPtr, std::string url, int status) {
      log_.push_back("http " + url + " " + std::to_string(status));
    };
    h.onLoadError = [this](WebViewControllerPtr, std::string url, Error error) {
      log_.push_back("error " + url +
                     (error.kind == Error::Kind::UnknownUrlScheme ? " scheme " : " ") +
                     error.message);
      if (destroyIn_ == "error") adapter_.reset();
    };
    h.onMainFrameFailure = [this](WebViewControllerPtr, LoadFailure failure) {
      log_.push_back("failure " + failure.url + " " + kindName(failure.kind));
    };
    h.onPageEnded = [this](WebViewControllerPtr, PageEndReason reason) {
      const char* names[] = {"crashed", "memory", "ended"};
      log_.push_back(std::string("page ended ") + names[static_cast<int>(reason)]);
    };
    h.onResponsiveChanged = [this](WebViewControllerPtr, bool responsive) {
      log_.push_back(responsive ? "responsive" : "not responding");
    };
    h.onOpenLinkInBrowser = [this](WebViewControllerPtr, std::string url) {
      log_.push_back("browser " + url);
    };
    h.onNavigation = [this](WebViewControllerPtr, NavigationAction action,
                            NavigationAnswer answer) {
      asked_.push_back(action);
      answer_(answer);
    };
    h.onPermissionRequest = [this](WebViewControllerPtr, PermissionRequest request,
                                   PermissionAnswer answer) {
      permissions_.emplace_back(std::move(request), std::move(answer));
    };
    return h;
  }

  // What the screens do with a navigation answer.
  std::function<void(NavigationAnswer&)> answer_ = [](NavigationAnswer& a) {
    a(NavigationDecision::Allow);
  };
  std::vector<NavigationAnswer> held_;
  void holdAnswers() {
    answer_ = [this](NavigationAnswer& a) { held_.push_back(a); };
  }

  ManualLoop loop_;
  FakeWebView2* view_;
  FakeController* host_;
  std::unique_ptr<WebView2WebView> adapter_;
  std::vector<std::string> log_;
  std::vector<int> progress_;
  std::vector<NavigationAction> asked_;
  std::vector<std::pair<PermissionRequest, PermissionAnswer>> permissions_;
  std::string destroyIn_;
};

TEST_F(WebView2WebViewTest, OnCreatedComesOnALaterTurnWithTheController) {
  make();
  EXPECT_TRUE(log_.empty());
  loop_.runPending();
  EXPECT_EQ(log_, (std::vector<std::string>{"created"}));
}

TEST_F(WebView2WebViewTest, AnAnswerGivenDuringTheEventIsAppliedThere) {
  struct Case {
    const char* name;
    std::function<void(NavigationAnswer&)> answer;
    bool cancelled;
  };
  const std::vector<Case> cases = {
      {"allow", [](NavigationAnswer& a) { a(NavigationDecision::Allow); }, false},
      {"cancel", [](NavigationAnswer& a) { a(NavigationDecision::Cancel); }, true},
      {"dropped uncalled", [](NavigationAnswer&) {}, false},
      {"cancel, then allow",
       [](NavigationAnswer& a) {
         a(NavigationDecision::Cancel);
         a(NavigationDecision::Allow);
       },
       true},
  };
  make();
  UINT64 id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    asked_.clear();
    answer_ = c.answer;
    const auto result = view_->navigationStarting("https://home.example/next", true, id++);
    EXPECT_EQ(result.cancelled, c.cancelled);
    EXPECT_LE(result.cancelCalls, 1);
    EXPECT_EQ(result.lateCalls, 0);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].url, "https://home.example/next");
    EXPECT_TRUE(asked_[0].userGesture);
    EXPECT_FALSE(asked_[0].newWindow);
    EXPECT_EQ(log_, c.cancelled ? std::vector<std::string>{}
                                : std::vector<std::string>{"start https://home.example/next"});
    EXPECT_TRUE(view_->navigated.empty());
  }
}

TEST_F(WebView2WebViewTest, AnAnswerGivenLaterStartsTheNavigationAgainOnlyWhenAllowed) {
  holdAnswers();
  make();
  const auto first = view_->navigationStarting("https://other.example/a", false, 1);
  // The engine cannot wait: held, the navigation is cancelled within the event.
  EXPECT_TRUE(first.cancelled);
  EXPECT_TRUE(log_.empty());
  ASSERT_EQ(held_.size(), 1u);
  EXPECT_FALSE(asked_[0].userGesture);

  held_[0](NavigationDecision::Allow);
  held_[0](NavigationDecision::Cancel);  // only the first answer counts
  EXPECT_EQ(view_->navigated, (std::vector<std::string>{"https://other.example/a"}));
  EXPECT_EQ(first.lateCalls, 0);

  // The navigation started again goes through without asking a second time.
  const auto again = view_->navigationStarting("https://other.example/a", false, 2);
  EXPECT_FALSE(again.cancelled);
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_EQ(log_, (std::vector<std::string>{"start https://other.example/a"}));

  // A later refusal leaves it cancelled.
  view_->navigationStarting("https://other.example/b", false, 3);
  held_[1](NavigationDecision::Cancel);
  EXPECT_EQ(view_->navigated.size(), 1u);
}

TEST_F(WebView2WebViewTest, ALateAllowDoesNotOverrideANavigationStartedSince) {
  holdAnswers();
  make();
  view_->navigationStarting("https://other.example/slow", true, 1);
  answer_ = [](NavigationAnswer& a) { a(NavigationDecision::Allow); };
  view_->navigationStarting("https://home.example/clicked", true, 2);
  held_[0](NavigationDecision::Allow);
  EXPECT_TRUE(view_->navigated.empty());
}

TEST_F(WebView2WebViewTest, AFramesNavigationIsAskedAboutButIsNoLoadOfThePage) {
  make();
  answer_ = [](NavigationAnswer& a) { a(NavigationDecision::Cancel); };
  EXPECT_TRUE(view_->frameNavigationStarting("mailto:someone@example.com", true, 1).cancelled);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].url, "mailto:someone@example.com");
  EXPECT_TRUE(asked_[0].userGesture);

  answer_ = [](NavigationAnswer& a) { a(NavigationDecision::Allow); };
  EXPECT_FALSE(view_->frameNavigationStarting("https://frame.example/", false, 2).cancelled);
  EXPECT_TRUE(log_.empty()) << "a frame's load is not the page's";
  EXPECT_TRUE(progress_.empty());

  // Held, it stops; a late allow cannot start the frame's navigation again, and must not load
  // the frame's address in the page either, nor stop a held navigation of the page's own.
  holdAnswers();
  view_->navigationStarting("https://other.example/page", true, 3);
  EXPECT_TRUE(view_->frameNavigationStarting("https://frame.example/late", true, 4).cancelled);
  ASSERT_EQ(held_.size(), 2u);
  held_[1](NavigationDecision::Allow);
  EXPECT_TRUE(view_->navigated.empty());
  held_[0](NavigationDecision::Allow);
  EXPECT_EQ(view_->navigated, (std::vector<std::string>{"https://other.example/page"}));
}

TEST_F(WebView2WebViewTest, ThePagesProcessEndingIsToldWithItsReasonAndOthersAreNot) {
  using Reason = std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON>;
  struct Case {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    Reason reason;
    std::vector<std::string> told;
  };
  const std::vector<Case> cases = {
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
       std::nullopt,
       {"page ended crashed"}},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
       COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED,
       {"page ended crashed"}},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
       COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY,
       {"page ended memory"}},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
       COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED,
       {"page ended ended"}},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
       COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED,
       {"page ended crashed"}},
      // A frame of another site, the GPU, a helper: the engine recovers by itself.
      {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED,
       COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED,
       {}},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, std::nullopt, {}},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED, std::nullopt, {}},
  };
  make();
  loop_.runPending();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind) * 100 + (c.reason ? static_cast<int>(*c.reason) : -1));
    log_.clear();
    view_->processFailed(c.kind, c.reason);
    EXPECT_EQ(log_, c.told);
  }
}

TEST_F(WebView2WebViewTest, APageNotAnsweringIsToldOnceAndAnsweringAgainOnceAProbeReturns) {
  make();
  loop_.runPending();
  log_.clear();
  view_->processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  view_->processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  EXPECT_EQ(log_, (std::vector<std::string>{"not responding"}));
  // The engine runs a script only once the page answers; one that fails says nothing.
  ASSERT_EQ(view_->scripts.size(), 1u);
  ASSERT_TRUE(view_->completeScript(E_FAIL, L""));
  EXPECT_EQ(log_.size(), 1u);
  view_->processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  view_->processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  ASSERT_TRUE(view_->completeScript(S_OK, L"0"));
  EXPECT_EQ(log_, (std::vector<std::string>{"not responding", "page ended crashed",
                                            "not responding", "responsive"}));
}

TEST_F(WebView2WebViewTest, KeysReachTheListenerWithTheirModifiersBeforeThePage) {
  make();
  std::vector<webview2::KeyPress> heard;
  adapter_->setKeyListener([&](const webview2::KeyPress& key) {
    heard.push_back(key);
    return key.virtualKey == VK_F5 || key.virtualKey == VK_LEFT;
  });
  // What the thread's keyboard says is held while the key comes.
  const auto hold = [](std::initializer_list<int> keys) {
    BYTE state[256] = {};
    for (int k : keys) state[k] = 0x80;
    ::SetKeyboardState(state);
  };
  hold({});
  EXPECT_TRUE(host_->keyPressed(COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, VK_F5));
  EXPECT_FALSE(host_->keyPressed(COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, 'A')) << "the page's";
  EXPECT_FALSE(host_->keyPressed(COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP, VK_F5)) << "only presses";
  hold({VK_MENU});
  EXPECT_TRUE(host_->keyPressed(COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN, VK_LEFT));
  hold({VK_CONTROL, VK_SHIFT, VK_LWIN});
  host_->keyPressed(COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, 'R');
  hold({});
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_FALSE(heard[0].ctrl || heard[0].alt || heard[0].shift || heard[0].win);
  EXPECT_TRUE(heard[2].alt && !heard[2].ctrl);
  EXPECT_TRUE(heard[3].ctrl && heard[3].shift && heard[3].win && !heard[3].alt);

  // Gone, the adapter hears no key.
  adapter_.reset();
  EXPECT_EQ(host_->keySubscriptions(), 0u);
}

TEST_F(WebView2WebViewTest, TheEnginesKeysForWindowsAndToolsAreOffTheRestGoOn) {
  make();
  // The program keeps F5 and Ctrl+W, as the web page screen does.
  adapter_->setKeyListener([](const webview2::KeyPress& key) {
    return (key.virtualKey == VK_F5 && !key.ctrl) || (key.virtualKey == 'W' && key.ctrl);
  });
  enum class Goes { ToTheProgram, ToThePageOnly, ToTheEngine };
  struct Case {
    const char* name;
    UINT key;
    std::initializer_list<int> held;
    Goes goes;
  };
  const Case cases[] = {
      {"Ctrl+N", 'N', {VK_CONTROL}, Goes::ToThePageOnly},
      {"Ctrl+Shift+N", 'N', {VK_CONTROL, VK_SHIFT}, Goes::ToThePageOnly},
      {"Ctrl+T", 'T', {VK_CONTROL}, Goes::ToThePageOnly},
      {"Ctrl+S", 'S', {VK_CONTROL}, Goes::ToThePageOnly},
      {"Ctrl+U", 'U', {VK_CONTROL}, Goes::ToThePageOnly},
      {"F12", VK_F12, {}, Goes::ToThePageOnly},
      {"Ctrl+Shift+I", 'I', {VK_CONTROL, VK_SHIFT}, Goes::ToThePageOnly},
      {"Ctrl+Shift+J", 'J', {VK_CONTROL, VK_SHIFT}, Goes::ToThePageOnly},
      {"Ctrl+Shift+C", 'C', {VK_CONTROL, VK_SHIFT}, Goes::ToThePageOnly},
      {"Ctrl+H", 'H', {VK_CONTROL}, Goes::ToThePageOnly},
      {"Ctrl+J", 'J', {VK_CONTROL}, Goes::ToThePageOnly},
      {"Ctrl+D", 'D', {VK_CONTROL}, Goes::ToThePageOnly},
      {"Ctrl+Shift+O", 'O', {VK_CONTROL, VK_SHIFT}, Goes::ToThePageOnly},
      {"F7", VK_F7, {}, Goes::ToThePageOnly},
      {"F5", VK_F5, {}, Goes::ToTheProgram},
      {"Ctrl+W", 'W', {VK_CONTROL}, Goes::ToTheProgram},
      {"Ctrl+F", 'F', {VK_CONTROL}, Goes::ToTheEngine},
      {"F3", VK_F3, {}, Goes::ToTheEngine},
      {"Ctrl+P", 'P', {VK_CONTROL}, Goes::ToTheEngine},
      {"Ctrl+C", 'C', {VK_CONTROL}, Goes::ToTheEngine},
      {"Ctrl+Alt+N", 'N', {VK_CONTROL, VK_MENU}, Goes::ToTheEngine},
      {"N", 'N', {}, Goes::ToTheEngine},
  };
  for (const Case& c : cases) {
    BYTE state[256] = {};
    for (int k : c.held) state[k] = 0x80;
    ::SetKeyboardState(state);
    const testing::KeyAnswer answer = host_->pressKey(COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, c.key);
    EXPECT_EQ(answer.handled, c.goes == Goes::ToTheProgram) << c.name;
    EXPECT_EQ(answer.browserKeyEnabled, c.goes != Goes::ToThePageOnly) << c.name;
  }
  BYTE none[256] = {};
  ::SetKeyboardState(none);
}

TEST_F(WebView2WebViewTest, TabLeavingThePageGoesToTheListenerWithItsDirection) {
  make();
  EXPECT_FALSE(host_->moveFocusRequested(COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT))
      << "without a listener the engine keeps the keyboard";
  std::vector<bool> left;
  adapter_->setFocusLeavingListener([&](bool forward) { left.push_back(forward); });
  EXPECT_TRUE(host_->moveFocusRequested(COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT));
  EXPECT_TRUE(host_->moveFocusRequested(COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS));
  EXPECT_FALSE(host_->moveFocusRequested(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC));
  EXPECT_EQ(left, (std::vector<bool>{true, false}));
  adapter_.reset();
  EXPECT_EQ(host_->focusSubscriptions(), 0u);
}

TEST_F(WebView2WebViewTest, APagesNotificationGoesToTheListenerWhichReportsWhatBecameOfIt) {
  make();
  auto* ignored = new FakeNotification(L"Ignored", L"");
  EXPECT_FALSE(view_->notificationReceived(ignored)) << "without a listener the engine shows it";
  ignored->Release();

  std::vector<std::shared_ptr<webview2::PageNotification>> got;
  adapter_->setNotificationListener(
      [&](std::shared_ptr<webview2::PageNotification> n) { got.push_back(std::move(n)); });
  auto* notification = new FakeNotification(L"New message \U0001F4AC", L"<b>Ann</b>: hi");
  EXPECT_TRUE(view_->notificationReceived(notification));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->title(), L"New message \U0001F4AC");
  EXPECT_EQ(got[0]->body(), L"<b>Ann</b>: hi");
  int closes = 0;
  got[0]->setCloseListener([&] { ++closes; });
  got[0]->reportShown();
  got[0]->reportClicked();
  notification->closeRequested();
  notification->closeRequested();
  EXPECT_EQ(closes, 1);
  got[0]->reportClosed();
  EXPECT_EQ(notification->shown, 1);
  EXPECT_EQ(notification->clicked, 1);
  EXPECT_EQ(notification->closed, 1);

  got.clear();
  EXPECT_EQ(notification->closeSubscriptions(), 0u) << "let go with the notification";
  notification->Release();
  adapter_.reset();
  EXPECT_EQ(view_->notificationSubscriptions(), 0u);
}

TEST_F(WebView2WebViewTest, TheContextMenuOpensNoWindowsNorToolsAndOffersTheBrowserForAWebLink) {
  make();
  using Names = std::vector<std::string>;
  const Names page = {"back",  "forward", "reload",         "saveAs",
                      "print", "share",   "viewPageSource", "inspectElement"};
  const Names link = {"openLinkInNewWindow", "copyLinkLocation", "saveLinkAs", "inspectElement"};
  struct Case {
    Names items;
    std::optional<std::string> link;
    Names left;
  };
  const Case cases[] = {
      {page, std::nullopt, {"back", "forward", "reload", "print"}},
      {link, "https://other.example/a", {"Open Link in Browser", "copyLinkLocation", "saveLinkAs"}},
      {link,
       "http://other.example:8080/",
       {"Open Link in Browser", "copyLinkLocation", "saveLinkAs"}},
      // Nothing the browser would open: the item would hand these to other applications.
      {link, "mailto:someone@example.org", {"copyLinkLocation", "saveLinkAs"}},
      {link, "file:///C:/Windows/win.ini", {"copyLinkLocation", "saveLinkAs"}},
      {link, "https:///no-host", {"copyLinkLocation", "saveLinkAs"}},
  };
  for (const Case& c : cases) {
    std::optional<testing::FakeContextMenu> menu = view_->contextMenuRequested(c.items, c.link);
    ASSERT_TRUE(menu) << "subscribed";
    EXPECT_EQ(menu->labels(), c.left) << c.link.value_or("the page");
  }
  EXPECT_TRUE(log_.empty()) << "nothing chosen yet";

  std::optional<testing::FakeContextMenu> menu =
      view_->contextMenuRequested(link, "https://other.example/b?c=d");
  ASSERT_TRUE(menu->choose("Open Link in Browser"));
  EXPECT_EQ(log_, (std::vector<std::string>{"browser https://other.example/b?c=d"}));
  // A menu chosen from after the adapter has gone reaches nobody, and no menu is edited then.
  adapter_.reset();
  log_.clear();
  EXPECT_TRUE(menu->choose("Open Link in Browser"));
  EXPECT_TRUE(log_.empty());
  EXPECT_FALSE(view_->contextMenuRequested(link, "https://other.example/a"));
}

TEST_F(WebView2WebViewTest, AnAnswerNeverGivenAllowsWhenItIsDropped) {
  holdAnswers();
  make();
  EXPECT_TRUE(view_->navigationStarting("https://other.example/a", true, 1).cancelled);
  EXPECT_TRUE(view_->navigated.empty());
  held_.clear();
  EXPECT_EQ(view_->navigated, (std::vector<std::string>{"https://other.example/a"}));
  // Only the re-started navigation is approved; the next one asks again.
  EXPECT_FALSE(view_->navigationStarting("https://other.example/a", true, 2).cancelled);
  EXPECT_TRUE(view_->navigationStarting("https://other.example/c", true, 3).cancelled);
  EXPECT_EQ(asked_.size(), 2u);
}

TEST_F(WebView2WebViewTest, ANewWindowIsNeverOpenedAndLoadsHereOnlyWhenAllowedAndHarmless) {
  struct Case {
    const char* url;
    NavigationDecision decision;
    bool loaded;
  };
  const std::vector<Case> cases = {
      {"https://home.example/popup", NavigationDecision::Allow, true},
      {"https://home.example/popup", NavigationDecision::Cancel, false},
      {"javascript:alert(document.cookie)", NavigationDecision::Allow, false},
      {"data:text/html,<script>alert(1)</script>", NavigationDecision::Allow, false},
      {"file:///C:/Windows/win.ini", NavigationDecision::Allow, false},
      {"about:blank", NavigationDecision::Allow, false},
      {"blob:https://evil.example/1b2c", NavigationDecision::Allow, false},
      {"blob:https://home.example/1b2c", NavigationDecision::Allow, true},
  };
  make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    view_->navigated.clear();
    asked_.clear();
    answer_ = [&c](NavigationAnswer& a) { a(c.decision); };
    const auto result = view_->newWindowRequested(c.url, true);
    EXPECT_TRUE(result.handled);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_TRUE(asked_[0].newWindow);
    EXPECT_TRUE(asked_[0].userGesture);
    EXPECT_EQ(view_->navigated,
              c.loaded ? std::vector<std::string>{c.url} : std::vector<std::string>{});
  }
}

TEST_F(WebView2WebViewTest, ANewWindowAnsweredLaterLoadsThenAndIsNotAskedAgain) {
  holdAnswers();
  make();
  const auto result = view_->newWindowRequested("https://home.example/popup", false);
  EXPECT_TRUE(result.handled);
  EXPECT_TRUE(view_->navigated.empty());
  held_[0](NavigationDecision::Allow);
  EXPECT_EQ(result.lateCalls, 0);
  EXPECT_EQ(view_->navigated, (std::vector<std::string>{"https://home.example/popup"}));
  EXPECT_FALSE(view_->navigationStarting("https://home.example/popup", false, 1).cancelled);
  EXPECT_EQ(asked_.size(), 1u);
}

TEST_F(WebView2WebViewTest, FailuresAreClassifiedAndReportedBeforeTheStop) {
  struct Case {
    COREWEBVIEW2_WEB_ERROR_STATUS status;
    const char* kind;  // nullptr: no failure at all
  };
  const std::vector<Case> cases = {
      {COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, "host-not-found"},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, "unreachable"},
      {COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE, "unreachable"},
      {COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, "unreachable"},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, "certificate"},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED, "certificate"},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT, "certificate"},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET, "connection-lost"},
      {COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, "connection-lost"},
      {COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED, "other"},
      {COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, nullptr},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, nullptr},
  };
  make();
  UINT64 id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind != nullptr ? c.kind : "none");
    view_->navigationStarting("https://home.example/", true, id);
    log_.clear();
    view_->navigationCompleted(id++, false, c.status, 0);
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.back(), "stop https://home.example/page");
    if (c.kind == nullptr) {
      EXPECT_EQ(log_.size(), 1u);
    } else {
      ASSERT_EQ(log_.size(), 3u);
      EXPECT_EQ(log_[0].rfind("error https://home.example/ ", 0), 0u) << log_[0];
      EXPECT_EQ(log_[1], std::string("failure https://home.example/ ") + c.kind);
    }
  }
}

TEST_F(WebView2WebViewTest, AnUnknownSchemeIsALoadErrorOfItsOwnKindAndNoFailure) {
  make();
  view_->navigationStarting("mailto:someone@home.example", true, 7);
  log_.clear();
  view_->navigationCompleted(7, false, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 0);
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "error mailto:someone@home.example scheme net::ERR_UNKNOWN_URL_SCHEME",
                      "stop https://home.example/page"}));
}

TEST_F(WebView2WebViewTest, AnErrorStatusFromTheServerIsReported) {
  make();
  view_->navigationStarting("https://home.example/missing", false, 3);
  log_.clear();
  view_->navigationCompleted(3, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 404);
  EXPECT_EQ(log_, (std::vector<std::string>{"http https://home.example/missing 404",
                                            "stop https://home.example/page"}));
}

TEST_F(WebView2WebViewTest, ProgressStepsBelowAHundredAndAHundredOnlyAtTheFinish) {
  make();
  view_->navigationStarting("https://home.example/a", true, 1);
  view_->contentLoading(1);
  ASSERT_FALSE(progress_.empty());
  for (int p : progress_) EXPECT_LT(p, 100);
  for (size_t i = 1; i < progress_.size(); ++i) EXPECT_GT(progress_[i], progress_[i - 1]);
  view_->historyChanged();
  view_->navigationCompleted(1, true);
  EXPECT_EQ(progress_.back(), 100);
  EXPECT_EQ(std::count(progress_.begin(), progress_.end(), 100), 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"start https://home.example/a",
                                            "commit https://home.example/page",
                                            "stop https://home.example/page"}));
  // A navigation the screens refused ends unseen: no stop, no 100.
  progress_.clear();
  log_.clear();
  answer_ = [](NavigationAnswer& a) { a(NavigationDecision::Cancel); };
  view_->navigationStarting("https://other.example/", true, 2);
  view_->navigationCompleted(2, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
  EXPECT_TRUE(progress_.empty());
  EXPECT_TRUE(log_.empty());
}

TEST_F(WebView2WebViewTest, ARedirectIsAskedAboutWithinTheSameLoad) {
  make();
  view_->navigationStarting("https://home.example/old", true, 4);
  const auto redirect = view_->navigationStarting("https://home.example/new", false, 4);
  EXPECT_FALSE(redirect.cancelled);
  EXPECT_EQ(asked_.size(), 2u);
  view_->navigationCompleted(4, true);
  EXPECT_EQ(log_, (std::vector<std::string>{"start https://home.example/old",
                                            "stop https://home.example/page"}));
}

TEST_F(WebView2WebViewTest, OnlyTheLoadUnderWayCommitsAndNotWithTheEnginesErrorPage) {
  make();
  view_->navigationStarting("https://home.example/a", true, 1);
  view_->navigationStarting("https://home.example/b", true, 2);
  log_.clear();
  view_->contentLoading(1);
  view_->navigationCompleted(1, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, 0);
  view_->contentLoading(2, true);
  EXPECT_TRUE(log_.empty());
  view_->contentLoading(2);
  EXPECT_EQ(log_, (std::vector<std::string>{"commit https://home.example/page"}));
}

TEST_F(WebView2WebViewTest, ScriptResultsBecomeText) {
  struct Case {
    const wchar_t* json;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {L"\"plain\"", "plain"},
      {L"\"a \\\"quoted\\\" \\\\ line\\nnext \\u00e9\\ud83d\\ude00\"",
       "a \"quoted\" \\ line\nnext \xC3\xA9\xF0\x9F\x98\x80"},
      {L"\"\"", ""},
      {L"null", std::nullopt},
      {L"42", "42"},
      {L"true", "true"},
      {L"{\"a\":1}", "{\"a\":1}"},
  };
  make();
  for (const Case& c : cases) {
    std::optional<Result<std::optional<std::string>>> got;
    adapter_->controller()->evaluateJavascript("value()", [&got](auto r) { got = std::move(r); });
    ASSERT_TRUE(view_->completeScript(S_OK, c.json));
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->ok()) << got->error().message;
    EXPECT_EQ(got->value(), c.text);
  }
  EXPECT_EQ(view_->scripts.back(), "value()");

  std::optional<Result<std::optional<std::string>>> failed;
  adapter_->controller()->evaluateJavascript("throw 1", [&failed](auto r) { failed = r; });
  view_->completeScript(E_FAIL, L"null");
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->ok());
}

TEST_F(WebView2WebViewTest, AnIsolatedScriptRunsInThePageInABlockOfItsOwn) {
  make();
  std::optional<Result<std::optional<std::string>>> got;
  adapter_->controller()->evaluateIsolatedJavascript("const x = 1; x", "tavrin-page",
                                                     [&got](auto r) { got = r; });
  ASSERT_EQ(view_->scripts.size(), 1u);
  EXPECT_EQ(view_->scripts[0], "{\nconst x = 1; x\n}");
  view_->completeScript(S_OK, L"1");
  ASSERT_TRUE(got.has_value() && got->ok());
  EXPECT_EQ(got->value(), "1");
}

TEST_F(WebView2WebViewTest, TheControllerDrivesTheEngine) {
  make();
  auto controller = adapter_->controller();
  controller->loadUrl("https://home.example/x");
  controller->goBack();
  controller->goForward();
  controller->reload(false);
  controller->reload(true);
  controller->setZoomLevel(1.25);
  EXPECT_EQ(view_->navigated, (std::vector<std::string>{"https://home.example/x"}));
  EXPECT_EQ(view_->backs, 1);
  EXPECT_EQ(view_->forwards, 1);
  EXPECT_EQ(view_->reloads, 1);
  EXPECT_EQ(view_->devTools, (std::vector<std::string>{"Page.reload {\"ignoreCache\":true}"}));
  EXPECT_DOUBLE_EQ(host_->zoom, 1.25);
  EXPECT_DOUBLE_EQ(controller->zoomLevel(), 1.25);

  int changes = 0;
  controller->setBackForwardChangedListener([&changes] { ++changes; });
  view_->historyChanged();
  EXPECT_EQ(changes, 1);

  view_->canGoBack = true;
  std::optional<Result<bool>> can;
  controller->canGoBack([&can](Result<bool> r) { can = r; });
  EXPECT_FALSE(can.has_value());  // never within the call
  loop_.runPending();
  ASSERT_TRUE(can.has_value() && can->ok());
  EXPECT_TRUE(can->value());
}

TEST_F(WebView2WebViewTest, NothingReachesTheHandlersOnceTheAdapterIsGone) {
  holdAnswers();
  make();
  auto controller = adapter_->controller();
  int changes = 0;
  controller->setBackForwardChangedListener([&changes] { ++changes; });
  view_->navigationStarting("https://other.example/held", true, 1);
  std::optional<Result<std::optional<std::string>>> script;
  controller->evaluateJavascript("late()", [&script](auto r) { script = r; });
  ASSERT_EQ(held_.size(), 1u);
  const size_t askedBefore = asked_.size();

  adapter_.reset();
  EXPECT_EQ(view_->subscriptions(), 0u);
  loop_.runPending();  // onCreated was still to come
  view_->navigationStarting("https://home.example/", true, 2);
  view_->newWindowRequested("https://home.example/popup", true);
  view_->contentLoading(2);
  view_->navigationCompleted(2, false, COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, 0);
  view_->historyChanged();
  held_[0](NavigationDecision::Allow);
  controller->loadUrl("https://home.example/after");
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(progress_.empty());
  EXPECT_EQ(asked_.size(), askedBefore);
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(view_->navigated.empty());

  // A script that was running completes with an error, as do calls on the gone view.
  view_->completeScript(S_OK, L"1");
  ASSERT_TRUE(script.has_value());
  EXPECT_FALSE(script->ok());
  std::optional<Result<bool>> can;
  controller->canGoBack([&can](Result<bool> r) { can = r; });
  loop_.runPending();
  ASSERT_TRUE(can.has_value());
  EXPECT_FALSE(can->ok());
}

TEST_F(WebView2WebViewTest, APermissionHoldsTheEngineUntilAnsweredAndTheEngineKeepsNoAnswer) {
  make();
  struct Case {
    const char* name;
    const char* uri;
    COREWEBVIEW2_PERMISSION_KIND kind;
    std::optional<PermissionDecision> answer;  // nullopt: dropped unanswered
    std::string asked;                         // origin and kind; empty when not asked
    COREWEBVIEW2_PERMISSION_STATE state;
  };
  const std::vector<Case> cases = {
      {"camera, allowed", "https://home.example/page?x", COREWEBVIEW2_PERMISSION_KIND_CAMERA,
       PermissionDecision::Allow, "https://home.example camera",
       COREWEBVIEW2_PERMISSION_STATE_ALLOW},
      {"location on another port, blocked", "https://home.example:8443/map",
       COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, PermissionDecision::Block,
       "https://home.example:8443 location", COREWEBVIEW2_PERMISSION_STATE_DENY},
      {"notifications on the default port, dropped", "https://home.example:443/",
       COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, std::nullopt,
       "https://home.example notifications", COREWEBVIEW2_PERMISSION_STATE_DENY},
      {"the clipboard from a page of no origin", "data:text/html,x",
       COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, PermissionDecision::Allow, " clipboard-read",
       COREWEBVIEW2_PERMISSION_STATE_ALLOW},
      // Not asked: answered as on Linux, where the engine asks about none of these.
      {"several downloads", "https://home.example/",
       COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS, std::nullopt, "",
       COREWEBVIEW2_PERMISSION_STATE_ALLOW},
      {"autoplay", "https://home.example/", COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY, std::nullopt, "",
       COREWEBVIEW2_PERMISSION_STATE_ALLOW},
      {"local files", "https://home.example/", COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE,
       std::nullopt, "", COREWEBVIEW2_PERMISSION_STATE_DENY},
      {"sensors", "https://home.example/", COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS, std::nullopt,
       "", COREWEBVIEW2_PERMISSION_STATE_DENY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    permissions_.clear();
    testing::FakePermissionArgs* args = view_->permissionRequested(c.uri, c.kind);
    EXPECT_EQ(args->savesInProfile, std::optional<bool>(false));
    if (c.asked.empty()) {
      EXPECT_TRUE(permissions_.empty());
    } else {
      ASSERT_EQ(permissions_.size(), 1u);
      const PermissionRequest& r = permissions_[0].first;
      const char* kinds[] = {"notifications", "location", "camera", "microphone"};
      const std::string kind = r.kind == PermissionKind::ClipboardRead
                                   ? "clipboard-read"
                                   : kinds[std::min(static_cast<int>(r.kind), 3)];
      EXPECT_EQ(r.origin + " " + kind, c.asked);
      EXPECT_TRUE(r.available);
      EXPECT_TRUE(r.mayAsk);
      // Held until answered.
      EXPECT_FALSE(args->read);
      if (c.answer) permissions_[0].second(*c.answer);
      permissions_.clear();
    }
    EXPECT_TRUE(args->read);
    EXPECT_EQ(args->state, c.state);
    EXPECT_EQ(args->lateCalls, 0);
    args->Release();
  }
}

TEST_F(WebView2WebViewTest, AHandlerThatEndsTheAdapterIsTheLastOneCalled) {
  make();
  view_->navigationStarting("https://home.example/", true, 1);
  log_.clear();
  destroyIn_ = "error";
  view_->navigationCompleted(1, false, COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, 0);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].rfind("error ", 0), 0u);
  EXPECT_EQ(view_->subscriptions(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Downloads

using testing::FakeDownloadOperation;
using testing::FakeDownloadStartingArgs;
using webview2::WebView2Downloads;

std::string failureName(DownloadFailure kind) {
  switch (kind) {
    case DownloadFailure::CancelledByPerson:
      return "cancelled";
    case DownloadFailure::DestinationNotWritable:
      return "not writable";
    case DownloadFailure::Network:
      return "network";
    case DownloadFailure::Other:
      return "other";
  }
  return "?";
}

// The downloads of one fake view, each kept by the test and logged. The destination is given
// while the engine asks, unless `answerLater` is set.
class WebView2DownloadsTest : public ::testing::Test {
 public:
  static constexpr const char* kEnginePath = "C:\\Users\\p\\Downloads\\report.pdf";
  static constexpr const char* kDestination = "C:\\Users\\p\\Downloads\\.w\\report.pdf";

  WebView2DownloadsTest() : view_(new FakeWebView2), operation_(new FakeDownloadOperation) {
    watch_ = downloads_.watch(view_);
    listening_ = downloads_.listen([this](std::unique_ptr<Download> d) {
      Download* download = d.get();
      kept_.push_back(std::move(d));
      download->setEvents({
          [this, download](const std::string& name) {
            log_.push_back("asked " + name);
            if (!answerLater) download->setDestination(kDestination);
          },
          [this, download] {
            log_.push_back("progress " + std::to_string(download->receivedBytes()) + "/" +
                           std::to_string(download->totalBytes()) + " " +
                           std::to_string(static_cast<int>(download->progress() * 100)) + "%");
          },
          [this](DownloadFailure kind, const std::string& message) {
            log_.push_back("failed " + failureName(kind) + ": " + message);
          },
          [this] { log_.push_back("finished"); },
      });
    });
  }
  ~WebView2DownloadsTest() override {
    kept_.clear();
    if (args_ != nullptr) args_->Release();
    listening_.reset();
    watch_.reset();
    operation_->Release();
    view_->Release();
  }

  // A new download, the last one's reports gone.
  void start() {
    kept_.clear();
    log_.clear();
    if (args_ != nullptr) args_->Release();
    operation_->Release();
    operation_ = new FakeDownloadOperation;
    operation_->total = total;
    args_ = view_->downloadStarting(operation_, kEnginePath);
  }

  bool answerLater = false;
  INT64 total = -1;
  FakeWebView2* view_;
  FakeDownloadOperation* operation_;
  FakeDownloadStartingArgs* args_ = nullptr;
  WebView2Downloads downloads_;
  std::unique_ptr<WebView2Downloads::Watch> watch_;
  std::unique_ptr<DownloadSource::Listening> listening_;
  std::vector<std::unique_ptr<Download>> kept_;
  std::vector<std::string> log_;
};

TEST_F(WebView2DownloadsTest, TheEngineWaitsForTheDestinationHiddenAndWritesThere) {
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "answered later" : "answered while asked");
    answerLater = later;
    start();
    EXPECT_TRUE(args_->handled);  // the engine's own download UI stays hidden
    EXPECT_EQ(args_->deferrals, 1);
    EXPECT_EQ(log_, (std::vector<std::string>{"asked report.pdf"}));
    // The engine reads the answer only once the destination is known.
    EXPECT_EQ(args_->read, !later);
    if (later) {
      EXPECT_EQ(args_->resultFilePath, kEnginePath);
      kept_[0]->setDestination(kDestination);
    }
    EXPECT_TRUE(args_->read);
    EXPECT_FALSE(args_->cancelled);
    EXPECT_EQ(operation_->resultFilePath, kDestination);
    EXPECT_EQ(args_->lateCalls, 0);
  }
}

TEST_F(WebView2DownloadsTest, ProgressThenOneEndWhereTheFileWasToGo) {
  struct Case {
    const char* name;
    const char* writtenAt;  // where the engine says it wrote the file
    std::string end;
  };
  const std::vector<Case> cases = {
      {"at the destination", kDestination, "finished"},
      {"the same path in other case", "c:\\users\\P\\downloads\\.W\\REPORT.pdf", "finished"},
      {"elsewhere", "C:\\Users\\p\\Downloads\\report (1).pdf",
       "failed other: the web view saved the file elsewhere (C:\\Users\\p\\Downloads\\report "
       "(1).pdf)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    total = 1000;
    start();
    operation_->receive(250);
    operation_->resultFilePath = c.writtenAt;
    operation_->complete();
    operation_->complete();  // said twice, ended once
    operation_->interrupt(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED);
    EXPECT_EQ(log_, (std::vector<std::string>{"asked report.pdf", "progress 250/1000 25%", c.end}));
  }
}

TEST_F(WebView2DownloadsTest, AnInterruptionIsAFailureOfItsKind) {
  struct Case {
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE,
       "not writable: No space left on device"},
      {COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED, "not writable: Access is denied"},
      {COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_DISCONNECTED,
       "network: The computer went offline"},
      {COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CONTENT_LENGTH_MISMATCH,
       "network: The server sent less than it announced"},
      {COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_FORBIDDEN,
       "other: the server refused the file"},
      {COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_MALICIOUS,
       "other: the file was found to be harmful"},
      {COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED, "cancelled: Cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    start();
    operation_->interrupt(c.reason);
    EXPECT_EQ(log_, (std::vector<std::string>{"asked report.pdf", "failed " + c.failure}));
  }
}

TEST_F(WebView2DownloadsTest, CancelledUnansweredAnsweredDroppedOrUnheard) {
  struct Case {
    const char* name;
    bool answerLater;
    std::function<void(WebView2DownloadsTest&)> act;
    bool argsCancelled;  // refused in the engine's question, before anything was written
    int operationCancels;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"before the answer",
       true,
       [](auto& t) { t.kept_[0]->cancel(); },
       true,
       0,
       {"asked report.pdf", "failed cancelled: Cancelled"}},
      {"after the answer",
       false,
       [](auto& t) { t.kept_[0]->cancel(); },
       false,
       1,
       {"asked report.pdf", "failed cancelled: Cancelled"}},
      // Dropped: no more reports; an open question is not left to the engine's own place.
      {"dropped unanswered", true, [](auto& t) { t.kept_.clear(); }, true, 0, {"asked report.pdf"}},
      {"dropped answered", false, [](auto& t) { t.kept_.clear(); }, false, 0, {"asked report.pdf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answerLater = c.answerLater;
    start();
    c.act(*this);
    EXPECT_TRUE(args_->read);
    EXPECT_EQ(args_->cancelled, c.argsCancelled);
    EXPECT_EQ(operation_->cancels, c.operationCancels);
    EXPECT_EQ(log_, c.log);
    EXPECT_EQ(args_->lateCalls, 0);
  }

  // Nobody listening: nobody would say where it goes.
  listening_.reset();
  args_->Release();
  args_ = nullptr;
  FakeDownloadStartingArgs* unheard = view_->downloadStarting(operation_, kEnginePath);
  EXPECT_TRUE(unheard->handled);
  EXPECT_TRUE(unheard->cancelled);
  unheard->Release();

  watch_.reset();
  EXPECT_EQ(view_->subscriptions(), 0u);
}

TEST_F(WebView2DownloadsTest, TheSameFileWrittenAnotherWayIsWhereItWasToGo) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring file = std::wstring(temp) + L"tavrin-download-written.txt";
  ::CloseHandle(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  answerLater = true;
  start();
  std::string narrow(file.size(), '\0');
  for (size_t i = 0; i < file.size(); ++i) narrow[i] = static_cast<char>(file[i]);  // ASCII
  kept_[0]->setDestination(narrow);
  operation_->resultFilePath = "\\\\?\\" + narrow;
  operation_->complete();
  ::DeleteFileW(file.c_str());
  EXPECT_EQ(log_, (std::vector<std::string>{"asked report.pdf", "finished"}));
}

TEST(WebView2DownloadName, TheEnginesOwnNumberIsTakenOffWhereItNumbered) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring folder = std::wstring(temp) + L"tavrin-download-names\\";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  for (const wchar_t* name : {L"report.pdf", L"data.tar.gz", L"notes"}) {
    ::CloseHandle(::CreateFileW((folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  const std::vector<std::pair<std::wstring, std::string>> cases = {
      {L"report (1).pdf", "report.pdf"},
      {L"report (12).pdf", "report.pdf"},
      {L"data (1).tar.gz", "data.tar.gz"},
      {L"notes (3)", "notes"},
      // The site's own name: nothing beside it that the engine numbered against.
      {L"photo (2).jpg", "photo (2).jpg"},
      {L"report (x).pdf", "report (x).pdf"},
      {L"report (1)a.pdf", "report (1)a.pdf"},
      {L"r\u00e9sum\u00e9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
  };
  for (const auto& [engineName, expected] : cases) {
    EXPECT_EQ(webview2::suggestedDownloadName(folder + engineName), expected);
  }
  for (const wchar_t* name : {L"report.pdf", L"data.tar.gz", L"notes"}) {
    ::DeleteFileW((folder + name).c_str());
  }
  ::RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace tavrin
