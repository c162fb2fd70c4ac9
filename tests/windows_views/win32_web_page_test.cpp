// The web page screen and its floating bar over a fake web engine, in a real main window under
// Wine on a private display.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h: the accessibility interfaces.
#include <oleacc.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/webview2/web_engine_port.h"
#include "platform/windows/windows_com.h"
#include "platform/windows/windows_download_folder.h"
#include "platform/windows/windows_strings.h"
#include "storage/box_store.h"
#include "storage/value.h"
#include "support/no_launcher.h"
#include "views/win32/web_page.h"
#include "win32_views_fixture.h"

namespace tavrin {
namespace {

// The fake engine's window is filled with this one colour, so a sampled pixel tells which layer is
// on top. Green means the page shows, white the rest of the strip or the failure notice, red the
// offline layer.
constexpr COLORREF kGreen = RGB(0, 0xc0, 0);  // what the fake page draws
constexpr COLORREF kWhite = RGB(0xff, 0xff, 0xff);
constexpr COLORREF kOfflineRed = RGB(0xf4, 0x43, 0x36);
const char kHome[] = "https://home.example/";

// Records what the screen asks of the page.
class FakeController final : public WebViewController {
 public:
  explicit FakeController(Loop& loop) : loop_(loop) {}
  void loadUrl(const std::string& url) override { calls.push_back("load " + url); }
  void goBack() override { calls.push_back("back"); }
  void goForward() override { calls.push_back("forward"); }
  void reload(bool bypassCache) override {
    calls.push_back(bypassCache ? "reload anew" : "reload");
  }
  double zoomLevel() const override { return zoom; }
  // The level goes through a default stream, which prints up to six significant digits and no
  // trailing zeros. So 1.1 is recorded as "zoom 1.1" and 1.0 as "zoom 1", and the tests compare
  // exactly these strings.
  void setZoomLevel(double level) override {
    zoom = level;
    std::ostringstream call;
    call << "zoom " << level;
    calls.push_back(call.str());
  }
  // The flag is read when the posted task runs, not when the question is put. A test therefore
  // sets backAvailable first and then fires historyChanged, and has to turn the loop before the
  // bar can react.
  void canGoBack(std::function<void(Result<bool>)> done) override {
    loop_.post([this, done] { done(backAvailable); });
  }
  void evaluateJavascript(const std::string&,
                          std::function<void(Result<std::optional<std::string>>)>) override {}
  // The listener is just kept. Changing backAvailable does not call it, so a test that changes the
  // history must call historyChanged itself.
  void setBackForwardChangedListener(std::function<void()> listener) override {
    historyChanged = std::move(listener);
  }

  // Holds the calls in the order they came. Tests compare the whole list or clear it first, so an
  // extra call fails them as surely as a missing one.
  std::vector<std::string> calls;
  double zoom = 1.0;
  bool backAvailable = false;
  std::function<void()> historyChanged;

 private:
  Loop& loop_;
};

// The engine's window: a child of the screen's, drawn green, without WS_CLIPSIBLINGS.
class FakeHost final : public webview2::WebViewHost {
 public:
  FakeHost(HWND parent, WebViewControllerPtr controller) : controller_(std::move(controller)) {
    // A window class name can be registered once per process, and a second RegisterClassExW for it
    // would fail. The function-local static runs the registration for the first host and skips it
    // for the later ones.
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = ::DefWindowProcW;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.hbrBackground = ::CreateSolidBrush(kGreen);
      wc.lpszClassName = L"TavrinTestEngineView";
      return ::RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    // The window starts at zero size and gets its area from setBounds. Until the screen lays it
    // out, no green can appear in a shot.
    window_ = ::CreateWindowExW(0, L"TavrinTestEngineView", L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                                parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  }
  ~FakeHost() override { ::DestroyWindow(window_); }

  WebViewControllerPtr controller() const override { return controller_; }
  void setBounds(const RECT& bounds) override {
    // The parameter hides the member of the same name, hence this->. The corners are kept as given
    // for the tests, while SetWindowPos needs a width and a height, so they are subtracted below.
    this->bounds = bounds;
    ::SetWindowPos(window_, nullptr, bounds.left, bounds.top, bounds.right - bounds.left,
                   bounds.bottom - bounds.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void setVisible(bool) override {}
  void focus() override {}
  // A page that draws nothing, as a blank page with a see-through background.
  void setSeeThrough(bool seeThrough) override {
    // A window with a background brush cannot let its siblings show through, so hiding it stands
    // for a page that draws nothing. SW_SHOWNA brings it back without activating it, which leaves
    // the keyboard focus where it was.
    this->seeThrough = seeThrough;
    ::ShowWindow(window_, seeThrough ? SW_HIDE : SW_SHOWNA);
  }

  // The tests call this listener as the engine would on a key press. It returns true when the
  // screen took the key and false when the key is left to the page.
  void setKeyListener(webview2::KeyListener listener) override { keys = std::move(listener); }
  void setFocusLeavingListener(std::function<void(bool)> listener) override {
    leaving = std::move(listener);
  }
  // Records which end of the page the focus came in at: "first" when moving forward with Tab,
  // "last" when moving back with Shift+Tab.
  void focusFrom(bool forward) override { entered.push_back(forward ? "first" : "last"); }

  HWND window() const { return window_; }
  RECT bounds{};
  bool seeThrough = false;
  webview2::KeyListener keys;
  std::function<void(bool forward)> leaving;  // the engine's Tab out of the page
  std::vector<std::string> entered;           // where the page was entered

 private:
  WebViewControllerPtr controller_;
  HWND window_ = nullptr;
};

// One download of the engine, driven by the test. Finishing writes `data` where it was told.
class FakeDownload final : public Download {
 public:
  void setEvents(DownloadEvents events) override { this->events = std::move(events); }
  void setDestination(const std::string& path) override { destination = path; }
  // The failure is reported before cancel returns, so whoever calls it must be ready for the
  // failed event to run inside the call. The count lets a test see that one press led to one
  // cancel.
  void cancel() override {
    ++cancels;
    if (events.failed) events.failed(DownloadFailure::CancelledByPerson, "");
  }
  std::uint64_t receivedBytes() const override { return received; }
  std::uint64_t totalBytes() const override { return total; }
  // With an unknown total of 0 the progress is 0, which avoids a division by zero. The cast keeps
  // the division in floating point: 400 of 1000 gives 0.4, where integers would give 0.
  double progress() const override { return total ? static_cast<double>(received) / total : 0; }

  // Stands for the engine asking where to save. The listener must have set its events by now,
  // because calling an empty std::function throws. The tests read `destination` straight
  // afterwards, so the answer has to come within this call.
  void ask(const std::string& name) { events.destinationAsked(name); }
  void receive(std::uint64_t bytes) {
    received += bytes;
    events.progressed();
  }
  void finish(const std::string& data) {
    // CREATE_NEW refuses a path where a file already exists, so the data cannot replace one. The
    // share mode is 0, so others cannot open the file until the handle is closed; that is why
    // closing comes before the finished event, whose listener may then use the file.
    HANDLE h = ::CreateFileW(windows::widen(destination).c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    ::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    ::CloseHandle(h);
    events.finished();
  }

  DownloadEvents events;
  std::string destination;
  std::uint64_t received = 0, total = 0;
  int cancels = 0;
};

// The engine's downloads: the test starts them; the newest listener gets each.
class FakeDownloads final : public DownloadSource {
 public:
  // The returned handle does nothing when it is dropped, and listeners stay in the list for good.
  // A screen opened later adds its own at the end, and start() picks that one.
  std::unique_ptr<Listening> listen(Listener listener) override {
    listeners_.push_back(std::move(listener));
    struct Handle : Listening {};
    return std::make_unique<Handle>();
  }
  // Ownership goes to the listener, and the raw pointer lets the test drive the download
  // afterwards. It is valid as long as the listener's side keeps the object. A screen with
  // downloads must be open first, since back() on an empty list is undefined.
  FakeDownload* start() {
    auto download = std::make_unique<FakeDownload>();
    FakeDownload* d = download.get();
    listeners_.back()(std::move(download));
    return d;
  }

 private:
  std::vector<Listener> listeners_;
};

// The downloads folder in the test's own directory, its names held as the program holds them.
class TempDownloadFolder final : public DownloadFolder {
 public:
  explicit TempDownloadFolder(std::string dir) : dir_(std::move(dir)) {}
  Result<std::string> directory() override { return dir_; }
  // Just the directory is the test's own. Reserving a name runs the program's
  // WindowsDownloadReservation on real files, so the tests can check names, contents and leftovers
  // on disk.
  Result<std::unique_ptr<DownloadReservation>> reserve(const std::string& dir,
                                                       Candidates candidates) override {
    return WindowsDownloadReservation::reserve(dir, std::move(candidates));
  }
  void removeLeftovers(const std::string& dir) override {
    WindowsDownloadReservation::removeLeftovers(dir);
  }

 private:
  std::string dir_;
};

// Records the files it is asked to show, and answers that it did.
class RecordingFileManager final : public FileManager {
 public:
  explicit RecordingFileManager(Loop& loop) : loop_(loop) {}
  // The path is recorded at once but the answer comes on a later turn of the loop, so a caller
  // that relies on an immediate answer would fail here.
  void showItem(const std::string& path, std::function<void(bool)> done) override {
    shown.push_back(path);
    loop_.post([done] { done(true); });
  }
  std::vector<std::string> shown;

 private:
  Loop& loop_;
};

class RecordingOpener final : public UrlLauncher {
 public:
  explicit RecordingOpener(Loop& loop) : loop_(loop) {}
  // This answer comes within the call, while launch below answers a turn later. A caller has to
  // cope with both.
  void canLaunch(const std::string&, std::function<void(Result<bool>)> done) override {
    done(true);
  }
  void launch(const std::string& url, bool, std::function<void(Result<bool>)> done) override {
    opened.push_back(url);
    loop_.post([done] { done(true); });
  }
  std::vector<std::string> opened;

 private:
  Loop& loop_;
};

// Answers as a system with no handlers does, and keeps what it was asked to launch.
class RecordingNoLauncher final : public testing::NoLauncher {
 public:
  void launch(const std::string& url, bool fromUser,
              std::function<void(Result<bool>)> done) override {
    // Recorded before the base class answers, so the address is in the list even though the launch
    // is then refused.
    launched.push_back(url);
    NoLauncher::launch(url, fromUser, std::move(done));
  }
  std::vector<std::string> launched;
};

// Makes views a turn later, as the engine does; keeps the handlers for the test to call.
class FakeEngine final : public webview2::WebEnginePort {
 public:
  explicit FakeEngine(Loop& loop) : loop_(loop) {}
  void createView(
      HWND parent, const std::string& initialUrl, WebViewHandlers handlers,
      std::function<void(Result<std::unique_ptr<webview2::WebViewHost>>)> done) override {
    // The address and the handlers are kept right away, but the controller and host do not exist
    // until the posted task has run. Tests must not touch `controller` or `host` before open() has
    // waited for the view.
    url = initialUrl;
    this->handlers = std::move(handlers);
    loop_.post([this, parent, done] {
      controller = std::make_shared<FakeController>(loop_);
      // The host is made inside the task because std::function needs copyable captures and a
      // unique_ptr is not copyable. The parent window has to exist still when the task runs.
      auto made = std::make_unique<FakeHost>(parent, controller);
      host = made.get();
      // The screen hears of the controller first and receives the host after it. `host` keeps a
      // plain pointer, because the next line gives the ownership away.
      this->handlers.onCreated(controller);
      done(std::unique_ptr<webview2::WebViewHost>(std::move(made)));
    });
  }

  DownloadSource& downloads() override { return fakeDownloads; }

  std::string url;
  WebViewHandlers handlers;
  std::shared_ptr<FakeController> controller;
  // Not owned. It points at the newest view, and each open() replaces it together with
  // `controller`, so a pointer a test took from an earlier screen should not be used after the
  // next open().
  FakeHost* host = nullptr;
  FakeDownloads fakeDownloads;

 private:
  Loop& loop_;
};

// Joins the fakes to a real store, a real view state and real files. A test opens a screen with
// open(), plays the engine by calling the kept handlers and listeners, and reads the result from
// windows, pixels, recorded calls and the disk.
class Win32WebPage : public Win32Views {
 protected:
  Win32WebPage() {
    // The process id in the name keeps two test runs at the same time out of each other's files.
    // The directory is emptied before and after each test, so a bar position or zoom stored by one
    // test does not reach the next.
    dir_ = std::filesystem::temp_directory_path() /
           ("win32_web_page_test." + std::to_string(::GetCurrentProcessId()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    store_.init(dir_.string());
    // dir_ gets its value in this constructor's body, after the member initialisers have run. The
    // view state and the download folder depend on it, so they are assigned here once the path is
    // known.
    viewState_ = ViewState((dir_ / "state").string());
    downloadFolder_ = TempDownloadFolder((dir_ / "Downloads").string());
  }
  ~Win32WebPage() override {
    // The overload with an error code does not throw on a file that cannot be removed. An
    // exception leaving a destructor would end the whole test program.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The probe answers on a later turn with what `online_` says then.
  ScreenServices services() {
    return ScreenServices{config_,
                          *navigator_,
                          store_,
                          launcher_,
                          loop_,
                          [this](std::function<void(Result<bool>)> done) {
                            loop_.post([this, done] { done(online_); });
                          }};
  }

  // Shows a new web page screen and waits until its view is made and its bar is there.
  WebPage& open(bool withDownloads = false) {
    navigator_->replaceAll([this, withDownloads]() -> std::unique_ptr<Screen> {
      std::optional<PageDownloads> downloads;
      // Without this the screen gets an empty optional. The opener and file manager are the
      // recording fakes, so opening or showing a file starts no other program.
      if (withDownloads) downloads.emplace(PageDownloads{downloadFolder_, fileManager_, opener_});
      return std::make_unique<WebPage>(services(), engine_, kHome, &viewState_, downloads);
    });
    auto* page = dynamic_cast<WebPage*>(navigator_->topScreen());
    // An EXPECT and not an ASSERT, because the fatal macros return without a value and cannot be
    // used in a function that returns a reference.
    EXPECT_NE(page, nullptr);
    // Three things finish at different times: the fade to the new screen, the view that the engine
    // makes on a later turn, and the bar. Sampling pixels or reading `engine_.host` before all
    // three are done would give results that depend on timing.
    EXPECT_TRUE(runUntil([&] {
      return !navigator_->fading() && page->view() != nullptr && page->navbar() != nullptr &&
             ::IsWindowVisible(page->navbar()->window());
    })) << "no view or no bar";
    settle();
    return *page;
  }

  void storeBarPosition(const std::string& position) {
    // Opening the box and putting the value both answer through callbacks. The lambdas hold this
    // local by reference, so the function waits for the write before returning. Call it before
    // open(), so that the new screen finds the position in the store.
    bool stored = false;
    store_.openBox("setting", [&](Result<std::shared_ptr<storage::Box>> box) {
      ASSERT_TRUE(box.ok());
      box.value()->put(storage::Key{std::string("bottombar")}, storage::Value::text(position),
                       [&](Status) { stored = true; });
    });
    ASSERT_TRUE(runUntil([&] { return stored; }));
  }

  // Gives the child's rectangle in the main window's client coordinates, the same ones that shots
  // and RECT areas use in the tests. MapWindowPoints treats the RECT as two points, the top left
  // and the bottom right.
  RECT rectIn(HWND child) {
    RECT r;
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }

  AppConfig config_{kHome, "home.example", ""};
  ViewState viewState_;
  storage::BoxStore store_{loop_};
  RecordingNoLauncher launcher_;
  FakeEngine engine_{loop_};
  bool online_ = true;
  std::filesystem::path dir_;
  // dir_ is still empty when this initialiser runs, which gives a relative path. The constructor's
  // body puts the full path in its place before any test uses the folder.
  TempDownloadFolder downloadFolder_{(dir_ / "Downloads").string()};
  RecordingFileManager fileManager_{loop_};
  RecordingOpener opener_{loop_};
};

TEST_F(Win32WebPage, ViewFillsTheScreenFollowsResizesAndLiesUnderTheProgressStrip) {
  WebPage& page = open();
  EXPECT_EQ(engine_.url, kHome);
  RECT client;
  ::GetClientRect(window_, &client);
  EXPECT_EQ(engine_.host->bounds.right, client.right);
  EXPECT_EQ(engine_.host->bounds.bottom, client.bottom);
  ::SetWindowPos(window_, nullptr, 0, 0, 900, 700, SWP_NOMOVE | SWP_NOZORDER);
  ::GetClientRect(window_, &client);
  // No turn of the loop lies between the resize and these checks. The screen has to lay out its
  // view while SetWindowPos is still sending its messages, or the old bounds would be found.
  EXPECT_EQ(engine_.host->bounds.left, 0);
  EXPECT_EQ(engine_.host->bounds.top, 0);
  EXPECT_EQ(engine_.host->bounds.right, client.right);
  EXPECT_EQ(engine_.host->bounds.bottom, client.bottom);

  // While loading: 3 px at the top, brandColor for the part done, white for the rest.
  engine_.handlers.onProgress(engine_.controller, 40);
  settle();
  Shot loading(window_);
  // The samples lie on either side of the 40 percent mark. In a window 900 px wide the done part
  // ends at 360, so w / 5 = 180 is in it and w * 3 / 5 = 540 is in the rest. Rows 0 to 2 are the
  // strip and row 3 is the first of the page.
  const int w = loading.width();
  EXPECT_EQ(loading.at(w / 5, 0), kBrand);
  EXPECT_EQ(loading.at(w / 5, 2), kBrand);
  EXPECT_EQ(loading.at(w * 3 / 5, 1), kWhite);
  EXPECT_EQ(loading.at(w / 5, 3), kGreen) << "the strip is 3 px high";
  EXPECT_EQ(loading.at(w / 2, loading.height() / 2), kGreen) << "the page shows beneath";

  engine_.handlers.onProgress(engine_.controller, 100);
  settle();
  Shot loaded(window_);
  // Both samples must be green. A strip that was merely full would still cover the page with
  // brandColor at 100 percent, so this shows that it is gone.
  EXPECT_EQ(loaded.at(w / 5, 1), kGreen);
  EXPECT_EQ(loaded.at(w * 3 / 5, 1), kGreen);
  EXPECT_FALSE(::IsWindowVisible(page.progressBar()));
}

TEST_F(Win32WebPage, BarsButtonsDriveTheViewAndBackShowsOnlyWhenThereIsHistory) {
  WebPage& page = open();
  const Navbar& bar = *page.navbar();
  EXPECT_EQ(textOf(bar.homeButton()), L"Home");
  EXPECT_EQ(textOf(bar.backButton()), L"Back");
  EXPECT_TRUE(::IsWindowVisible(bar.homeButton()));
  EXPECT_FALSE(::IsWindowVisible(bar.backButton())) << "no history yet";

  press(bar.homeButton());
  // The whole list is compared, so this also proves that opening the screen at the normal zoom
  // asked nothing of the controller.
  EXPECT_EQ(engine_.controller->calls, (std::vector<std::string>{"load https://home.example/"}));

  // The page went somewhere: the bar grows and Back appears.
  const RECT before = rectIn(bar.window());
  engine_.controller->backAvailable = true;
  // This says that something changed, not what. The screen asks canGoBack in return, and since
  // that answer is posted, the test waits for the button instead of checking at once.
  engine_.controller->historyChanged();
  ASSERT_TRUE(runUntil([&] { return ::IsWindowVisible(bar.backButton()) != FALSE; }));
  const RECT after = rectIn(bar.window());
  // Comparing the growth and not the height itself leaves out any fixed amount taken off the bar's
  // length, as in the right bar's height in the next test.
  EXPECT_EQ(
      after.bottom - after.top - (before.bottom - before.top),
      static_cast<int>(NavbarCustomState::kWithBackLength - NavbarCustomState::kHomeOnlyLength));
  press(bar.backButton());
  EXPECT_EQ(engine_.controller->calls.back(), "back");

  // Back to the start of the history: Back goes again.
  engine_.controller->backAvailable = false;
  engine_.controller->historyChanged();
  ASSERT_TRUE(runUntil([&] { return !::IsWindowVisible(bar.backButton()); }));
}

TEST_F(Win32WebPage, BarLiesAtItsPlaceInItsPanelAboveThePage) {
  struct Case {
    const char* position;
    bool buttons;  // as on GTK, only the right bar shows them
  };
  for (const Case c : {Case{"right", true}, Case{"top", false}, Case{"bottom", false}}) {
    SCOPED_TRACE(c.position);
    // Written before open(), so that each round builds its screen with the new position. The three
    // screens follow each other in the same window.
    storeBarPosition(c.position);
    WebPage& page = open();
    RECT client;
    ::GetClientRect(window_, &client);
    const RECT r = rectIn(page.navbar()->window());
    const int w = r.right - r.left, h = r.bottom - r.top;
    const std::string position = c.position;
    if (position == "right") {
      EXPECT_EQ(r.right, client.right);
      EXPECT_EQ(w, 50);
      EXPECT_EQ(h, static_cast<int>(NavbarCustomState::kHomeOnlyLength) - 95);
      // The bar's top lies at seven eighths of the height left free beside it. With 400 px free
      // that is 350 px down, which leaves 50 px below the bar. One pixel is allowed for rounding.
      EXPECT_NEAR(r.top, 0.875 * (client.bottom - h), 1);
    } else {
      EXPECT_EQ(h, 50);
      EXPECT_EQ(w, static_cast<int>(NavbarCustomState::kHomeOnlyLength));
      EXPECT_NEAR(r.left, (client.right - w) / 2, 1);
      // One check for two cases: the top bar must touch 0 with its top edge, the bottom bar must
      // touch the client area's lower edge with its bottom.
      EXPECT_EQ(position == "top" ? r.top : r.bottom, position == "top" ? 0 : client.bottom);
    }
    EXPECT_EQ(::IsWindowVisible(page.navbar()->homeButton()) != FALSE, c.buttons);

    // The page shows through the panel: black at 0x8A over its green (beside the discs, which
    // are brandColor, when the buttons show).
    const Shot shot(window_);
    // With buttons the middle of the bar may be a disc, so the sample is taken 3 px from the left
    // edge. Black at 0x8A (138 of 255) leaves 117/255 of the page: green 192 becomes 192 * 117 /
    // 255 = 88, while red and blue stay 0.
    const COLORREF panel = shot.at(c.buttons ? r.left + 3 : r.left + w / 2, r.top + h / 2);
    EXPECT_EQ(GetRValue(panel), 0);
    EXPECT_NEAR(GetGValue(panel), 0xc0 * (255 - 0x8A) / 255, 2);
    EXPECT_EQ(GetBValue(panel), 0);
    // Works both ways. The right bar must have more than 100 pixels of brandColor, and the other
    // two must have no more than that.
    EXPECT_EQ(shot.count(kBrand, r) > 100, c.buttons);
    // The main window's child found at the bar's middle is the screen's window, not the bar's,
    // although the bar is drawn above it.
    EXPECT_EQ(childAt(window_, r.left + w / 2, r.top + h / 2), page.window());
  }
}

TEST_F(Win32WebPage, OfflineLayerLiesRedBeneathTheSeeThroughPageWithItsWordsUntilItsTimeIsUp) {
  // Set before open(), because the probe reads this flag when its posted answer runs. It stays
  // false to the end of the test, so the layer disappears later through its time running out and
  // not through the connection coming back.
  online_ = false;
  WebPage& page = open();
  ASSERT_TRUE(runUntil([&] { return ::IsWindowVisible(page.offlineLayer()) != FALSE; }));
  EXPECT_EQ(controlsOf(page.offlineLayer()).texts, (std::vector<std::wstring>{L"You are offline"}));
  // Beneath the page, which lets it show where it draws nothing (the fake then draws nothing).
  EXPECT_TRUE(engine_.host->seeThrough);
  // GW_CHILD gives the topmost child and GW_HWNDLAST the lowest of its siblings. The layer must be
  // that one, or it would cover the page even when the page has something to draw.
  EXPECT_EQ(::GetWindow(::GetWindow(page.window(), GW_CHILD), GW_HWNDLAST), page.offlineLayer());
  // A failed load meanwhile is the red layer's to explain.
  engine_.handlers.onMainFrameFailure(engine_.controller,
                                      LoadFailure{"https://home.example/", LoadFailureKind::Other});
  settle();
  // The failure is held back, not dropped. The notice stays hidden while the red layer is up and
  // has to appear by itself once the layer has gone, which the last check of this test confirms.
  EXPECT_FALSE(::IsWindowVisible(page.notice()));
  const Shot shot(window_);
  const int w = shot.width(), h = shot.height();
  EXPECT_EQ(shot.at(10, h / 3), kOfflineRed);
  EXPECT_EQ(shot.at(w / 3, h - 10), kOfflineRed);
  // The words, in white in the middle.
  EXPECT_GT(shot.count(kWhite, RECT{w / 2 - 80, h / 2 - 15, w / 2 + 80, h / 2 + 15}), 30);
  EXPECT_EQ(shot.count(kGreen, RECT{0, 0, w, h}), 0);
  // The bar stays usable above it.
  EXPECT_TRUE(::IsWindowVisible(page.navbar()->window()));

  ASSERT_TRUE(runUntil([&] { return !::IsWindowVisible(page.offlineLayer()); }))
      << "the layer stayed";
  EXPECT_FALSE(engine_.host->seeThrough) << "the page's white background is back";
  EXPECT_TRUE(::IsWindowVisible(page.notice())) << "the failure is explained once it has gone";
}

TEST_F(Win32WebPage, FailedLoadShowsTheNoticeWhoseTryAgainLoadsTheFailedAddressAgain) {
  WebPage& page = open();
  const LoadFailure failure{"https://home.example/news", LoadFailureKind::HostNotFound};
  engine_.handlers.onMainFrameFailure(engine_.controller, failure);
  settle();
  ASSERT_TRUE(::IsWindowVisible(page.notice()));
  const FailureNotice words = describeFailure(failure);
  const Controls c = controlsOf(page.notice());
  EXPECT_EQ(c.texts, (std::vector<std::wstring>{windows::widen(words.title),
                                                windows::widen(words.message)}));
  ASSERT_EQ(c.labels, (std::vector<std::wstring>{L"Try again"}));
  // The notice takes the focus as it appears, so a person at the keyboard can try again without
  // first having to reach the button.
  EXPECT_EQ(::GetFocus(), c.buttons[0]);

  // On white over the page, the button in brandColor, the words in it.
  const Shot shot(window_);
  EXPECT_EQ(shot.at(10, shot.height() / 2), kWhite);
  // Not one green pixel may be left in the whole window: the notice covers the page completely,
  // also around its words and its button.
  EXPECT_EQ(shot.count(kGreen, RECT{0, 0, shot.width(), shot.height()}), 0);
  EXPECT_GT(shot.count(kBrand, rectIn(c.buttons[0])), 200);

  press(c.buttons[0]);
  EXPECT_EQ(engine_.controller->calls,
            (std::vector<std::string>{"load https://home.example/news"}));

  // The next page that comes takes the notice off.
  engine_.handlers.onLoadCommitted(engine_.controller, failure.url);
  settle();
  EXPECT_FALSE(::IsWindowVisible(page.notice()));
  // A point near the left edge, clear of the bar, which stands on the right when no position is
  // stored.
  EXPECT_EQ(Shot(window_).at(10, 300), kGreen);
}

TEST_F(Win32WebPage, AnEndedPageOffersReloadAndOneNotAnsweringOffersWaitBesideIt) {
  WebPage& page = open();
  engine_.handlers.onPageEnded(engine_.controller, PageEndReason::MemoryLimit);
  settle();
  ASSERT_TRUE(::IsWindowVisible(page.notice()));
  const FailureNotice words = describePageEnd(PageEndReason::MemoryLimit);
  EXPECT_EQ(
      controlsOf(page.notice()).texts,
      (std::vector<std::wstring>{windows::widen(words.title), windows::widen(words.message)}));
  EXPECT_EQ(textOf(page.tryAgainButton()), L"Reload");
  // Waiting cannot help a page that has already ended, so the second button stays hidden until the
  // page merely stops answering.
  EXPECT_FALSE(::IsWindowVisible(page.waitButton()));
  press(page.tryAgainButton());
  EXPECT_EQ(engine_.controller->calls.back(), "reload");
  engine_.handlers.onLoadCommitted(engine_.controller, std::string(kHome));
  settle();
  EXPECT_FALSE(::IsWindowVisible(page.notice()));

  // A page that stops answering gets its notice after a grace, with "Wait" left of "Reload".
  engine_.handlers.onResponsiveChanged(engine_.controller, false);
  // The notice waits out a grace before it shows, so settling would not be enough and the test has
  // to run the loop until it appears.
  ASSERT_TRUE(runUntil([&] { return ::IsWindowVisible(page.notice()) != FALSE; }));
  ASSERT_TRUE(::IsWindowVisible(page.waitButton()));
  EXPECT_EQ(textOf(page.waitButton()), L"Wait");
  EXPECT_EQ(textOf(page.tryAgainButton()), L"Reload");
  const RECT wait = rectIn(page.waitButton()), reload = rectIn(page.tryAgainButton());
  // Wait ends before Reload begins and both have the same top edge, so they stand in one row
  // without overlapping.
  EXPECT_LT(wait.right, reload.left);
  EXPECT_EQ(wait.top, reload.top);
  settle();
  const Shot shot(window_);
  EXPECT_GT(shot.count(kWhite, wait), 100) << "Wait is outlined on white";
  EXPECT_GT(shot.count(kBrand, reload), 200);
  press(page.waitButton());
  EXPECT_FALSE(::IsWindowVisible(page.notice()));
}

TEST_F(Win32WebPage, TheBrowsersKeysDriveThePageTheRestAreThePagesAndTheZoomIsKept) {
  WebPage& page = open();
  ASSERT_TRUE(engine_.host->keys);
  using webview2::KeyPress;
  struct Case {
    const char* name;
    KeyPress key;
    const char* call;  // what the page was asked, nullptr when the key is left to it
  };
  // The order of the zoom rows matters, since each step starts from the level the row before left:
  // 1 to 1.1, 1.25, back to 1.1, reset to 1, then 1.1. That last level is the one expected in the
  // view state and on the next screen. After the key, the flags stand for Ctrl, Alt, Shift and the
  // Windows key.
  const Case cases[] = {
      {"F5", {VK_F5}, "reload"},
      {"Ctrl+R", {'R', true}, "reload"},
      {"Ctrl+Shift+R", {'R', true, false, true}, "reload anew"},
      {"Alt+Left", {VK_LEFT, false, true}, "back"},
      {"Alt+Right", {VK_RIGHT, false, true}, "forward"},
      {"Alt+Home", {VK_HOME, false, true}, "load https://home.example/"},
      {"Ctrl+plus", {VK_OEM_PLUS, true}, "zoom 1.1"},
      {"Ctrl+keypad plus", {VK_ADD, true}, "zoom 1.25"},
      {"Ctrl+minus", {VK_OEM_MINUS, true}, "zoom 1.1"},
      {"Ctrl+0", {'0', true}, "zoom 1"},
      {"Ctrl+plus again", {VK_OEM_PLUS, true}, "zoom 1.1"},
      // The engine's own find bar and print dialog.
      {"Ctrl+F", {'F', true}, nullptr},
      {"Ctrl+P", {'P', true}, nullptr},
      // The page's: a slide deck's arrows, and whatever Windows+key is.
      {"Left", {VK_LEFT}, nullptr},
      {"Home", {VK_HOME}, nullptr},
      {"Win+F5", {VK_F5, false, false, false, true}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.controller->calls.clear();
    // The return value and the recorded call must agree. Taking a key without acting on it would
    // rob the page of it, and acting on a key without taking it would let both respond.
    EXPECT_EQ(engine_.host->keys(c.key), c.call != nullptr);
    EXPECT_EQ(engine_.controller->calls,
              c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
  }
  // The zoom comes back on the next page screen.
  EXPECT_DOUBLE_EQ(viewState_.zoom(), 1.1);
  WebPage& next = open();
  (void)next;
  // open() made a new controller, which starts at 1.0 with an empty list. The single call
  // therefore comes from the new screen applying the kept zoom.
  EXPECT_EQ(engine_.controller->calls, (std::vector<std::string>{"zoom 1.1"}));
  // Ctrl+W closes the window.
  bool closing = false;
  // The close request is posted to the main window's queue. The loop below takes it out with
  // PM_REMOVE, so the window is not really closed under the fixture, which still needs it.
  engine_.host->keys(KeyPress{'W', true});
  MSG msg;
  while (::PeekMessageW(&msg, window_, WM_CLOSE, WM_CLOSE, PM_REMOVE)) closing = true;
  EXPECT_TRUE(closing);
}

std::string readFile(const std::filesystem::path& path) {
  std::string data;
  HANDLE h = ::CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file that is missing or cannot be opened reads as "(none)", while an empty file reads as an
  // empty string, so a test can tell them apart. A file still held open for writing cannot be
  // opened with this share mode either.
  if (h == INVALID_HANDLE_VALUE) return "(none)";
  // One read of at most 256 bytes is made, enough for the short files of these tests. Anything
  // longer would come back cut off.
  char buf[256];
  DWORD n = 0;
  if (::ReadFile(h, buf, sizeof buf, &n, nullptr)) data.assign(buf, n);
  ::CloseHandle(h);
  return data;
}

// What the keyboard does on the focused control.
void key(UINT vk) {
  ::SendMessageW(::GetFocus(), WM_KEYDOWN, vk, 0);
}

TEST_F(Win32WebPage, ADownloadIsANoticeAtTheBottomLeftThatOpensShowsAndGoes) {
  // The person's own file of that name stays as it is.
  std::filesystem::create_directories(dir_ / "Downloads");
  {
    HANDLE h = ::CreateFileW((dir_ / "Downloads" / "report.pdf").wstring().c_str(), GENERIC_WRITE,
                             0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD n = 0;
    ::WriteFile(h, "mine", 4, &n, nullptr);
    ::CloseHandle(h);
  }
  WebPage& page = open(true);
  ASSERT_NE(page.downloads(), nullptr);
  const DownloadsView& view = *page.downloads();

  FakeDownload* d = engine_.fakeDownloads.start();
  d->total = 1000;
  // The name is already taken by the person's file, so the reservation moves on to "report
  // (1).pdf". The notice shows that name and the data must land there.
  d->ask("report.pdf");
  ASSERT_FALSE(d->destination.empty());
  d->receive(400);
  settle();
  ASSERT_EQ(view.state().notices().size(), 1u);
  const std::uint64_t id = view.state().notices()[0].id;
  HWND card = view.card(id);
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(::IsWindowVisible(card));
  EXPECT_EQ(textOf(card), L"Download report (1).pdf: Downloading\u2026");
  Controls running = controlsOf(card);
  // Sizes count in thousands: the total of 1000 bytes is written as 1.0 kB, while 400 stays in
  // plain bytes. A no-break space keeps the number and its unit on one line.
  EXPECT_EQ(running.texts,
            (std::vector<std::wstring>{L"report (1).pdf", L"400 bytes of 1.0\u00a0kB"}));
  EXPECT_EQ(running.labels, (std::vector<std::wstring>{L"Cancel"}));
  // At the bottom left, 10 px in, 340 px wide, above the page.
  RECT client;
  ::GetClientRect(window_, &client);
  const RECT r = rectIn(card);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.bottom, client.bottom - 10);
  EXPECT_EQ(r.right - r.left, 340);
  // The notice and the engine's view are both children of the screen's window. Finding the card at
  // this point shows that it lies above the view and gets the mouse there.
  EXPECT_EQ(childAt(page.window(), r.left + 170, r.top + 5), card);
  const Shot shot(window_);
  shot.save(L"download-running.bmp");
  EXPECT_EQ(shot.at(r.left + 170, r.top + 4), kBrand);
  // One pixel in from the corner the page still shows, so the card's shape is really cut away
  // there and not filled with some other colour.
  EXPECT_EQ(shot.at(r.left + 1, r.top + 1), kGreen) << "the corners are round";
  EXPECT_GT(shot.count(RGB(0xff, 0xff, 0xff), RECT{r.left, r.top, r.left + 200, r.bottom}), 100);

  d->finish("data");
  settle();
  EXPECT_EQ(readFile(dir_ / "Downloads" / "report (1).pdf"), "data");
  EXPECT_EQ(readFile(dir_ / "Downloads" / "report.pdf"), "mine");
  Controls done = controlsOf(card);
  EXPECT_EQ(done.texts[1], L"Saved in Downloads \u00b7 400 bytes");
  EXPECT_EQ(done.labels, (std::vector<std::wstring>{L"Dismiss", L"Open", L"Show in folder"}));
  Shot(window_).save(L"download-done.bmp");

  // F6 from the page reaches the notice; Tab goes along its buttons, Enter presses one.
  ASSERT_TRUE(engine_.host->keys);
  // With the keyboard in the page, the screen hears of keys through the engine's listener. F6 must
  // be answered with true, or the page would act on it as well.
  EXPECT_TRUE(engine_.host->keys(webview2::KeyPress{VK_F6}));
  EXPECT_EQ(::GetFocus(), view.button(id, L"Dismiss"));
  // key() sends the message straight to the focused control, past the queue and the message loop.
  // So the buttons themselves must handle Tab and Enter here.
  key(VK_TAB);
  EXPECT_EQ(::GetFocus(), view.button(id, L"Open"));
  key(VK_RETURN);
  // Enter on Open leaves the focus on Open, so this Tab goes on from there to the next button.
  key(VK_TAB);
  EXPECT_EQ(::GetFocus(), view.button(id, L"Show in folder"));
  key(VK_RETURN);
  settle();
  const std::string saved = (dir_ / "Downloads" / "report (1).pdf").string();
  ASSERT_EQ(opener_.opened.size(), 1u);
  // rfind from position 0 can match at the start only, so this checks that the text begins with
  // the prefix.
  EXPECT_EQ(opener_.opened[0].rfind("file:///", 0), 0u);
  // The opener gets an address, so the space and the brackets in the name are percent-encoded: "
  // (1)" becomes "%20%281%29". The file manager gets the plain path.
  EXPECT_NE(opener_.opened[0].find("/Downloads/report%20%281%29.pdf"), std::string::npos)
      << opener_.opened[0];
  EXPECT_EQ(fileManager_.shown, (std::vector<std::string>{saved}));
  // Past the last notice the page has the keyboard; F6 comes back to the first button.
  key(VK_TAB);
  EXPECT_EQ(engine_.host->entered, (std::vector<std::string>{"first"}));
  EXPECT_TRUE(engine_.host->keys(webview2::KeyPress{VK_F6}));
  EXPECT_EQ(::GetFocus(), view.button(id, L"Dismiss"));

  // Dismissed: the notice goes, the file stays.
  key(VK_RETURN);
  ASSERT_TRUE(runUntil([&] { return view.state().notices().empty(); }));
  // The card's window is destroyed, not merely hidden, so no handle to it may be used after the
  // notice has gone.
  EXPECT_FALSE(::IsWindow(card));
  EXPECT_EQ(readFile(saved), "data");
}

TEST_F(Win32WebPage, AFailedOrCancelledDownloadSaysSoAndLeavesNothing) {
  WebPage& page = open(true);
  const DownloadsView& view = *page.downloads();
  FakeDownload* failing = engine_.fakeDownloads.start();
  failing->ask("big.iso");
  FakeDownload* cancelled = engine_.fakeDownloads.start();
  cancelled->ask("notes.txt");
  settle();
  const std::uint64_t first = view.state().notices()[0].id;
  const std::uint64_t second = view.state().notices()[1].id;
  // The two endings take different ways. This one comes from the engine, with a detail that is
  // shown in brackets. The other starts at the Cancel button, which calls cancel() on the
  // download, and that reports CancelledByPerson.
  failing->events.failed(DownloadFailure::DestinationNotWritable, "No space left on device");
  ::SendMessageW(view.button(second, L"Cancel"), BM_CLICK, 0, 0);
  settle();
  EXPECT_EQ(cancelled->cancels, 1);
  EXPECT_EQ(controlsOf(view.card(first)).texts[1],
            L"Not saved: the file could not be written (No space left on device)");
  EXPECT_EQ(controlsOf(view.card(second)).texts[1], L"Cancelled");
  EXPECT_EQ(controlsOf(view.card(second)).labels, (std::vector<std::wstring>{L"Dismiss"}));
  // The older notice lies above the newer one.
  EXPECT_LT(rectIn(view.card(first)).bottom, rectIn(view.card(second)).top);
  // Collects what is left on disk after both endings. Names reserved for the two downloads must be
  // given up again. The iterator throws when the folder itself is missing, so the folder has to
  // remain.
  std::vector<std::wstring> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "Downloads")) {
    left.push_back(entry.path().filename().wstring());
  }
  EXPECT_TRUE(left.empty()) << left.size() << " entries left";
}

TEST_F(Win32WebPage, ASitesPermissionIsAskedOnceInTheAlertAndKeptBesideTheWindowsState) {
  open();
  ASSERT_TRUE(engine_.handlers.onPermissionRequest);
  // The callback writes into the caller's optional through a reference, so that variable must live
  // until the answer arrives. An empty optional means not answered yet.
  const auto ask = [&](std::optional<PermissionDecision>& answer) {
    PermissionRequest request;
    request.origin = "https://home.example";
    request.kind = PermissionKind::Camera;
    engine_.handlers.onPermissionRequest(engine_.controller, request,
                                         [&answer](PermissionDecision d) { answer = d; });
  };
  std::optional<PermissionDecision> first;
  ask(first);
  HWND allow = nullptr;
  ASSERT_TRUE(runUntil([&] {
    const Controls c = controlsOf(window_);
    // The controls are gathered anew on each turn, because the prompt's buttons do not exist until
    // it has been built. The handle found is kept for pressing after the loop.
    for (size_t i = 0; i < c.labels.size(); ++i) {
      if (c.labels[i] == L"Allow") allow = c.buttons[i];
    }
    return allow != nullptr && ::IsWindowVisible(allow);
  })) << "no prompt";
  const Controls prompt = controlsOf(window_);
  EXPECT_NE(std::find(prompt.texts.begin(), prompt.texts.end(), L"Use your camera?"),
            prompt.texts.end());
  EXPECT_NE(std::find(prompt.labels.begin(), prompt.labels.end(), L"Block"), prompt.labels.end());
  // A site must not get the camera while the question is still on the screen. Without this check
  // an answer given too early would pass the wait further down.
  EXPECT_FALSE(first.has_value()) << "answered before the person did";
  press(allow);
  ASSERT_TRUE(runUntil([&] { return first.has_value(); }));
  EXPECT_EQ(*first, PermissionDecision::Allow);

  // Kept in the state directory, and given again without asking.
  const std::string kept = readFile(dir_ / "state" / "permissions");
  // Looks just for the site and the decision in the file's text, so that the rest of its format
  // can change without breaking the test.
  EXPECT_NE(kept.find("https://home.example"), std::string::npos) << kept;
  EXPECT_NE(kept.find("allow"), std::string::npos) << kept;
  std::optional<PermissionDecision> again;
  // Same site and same kind as before, and nothing is pressed this time. If the prompt came up
  // again, the answer would stay empty and the wait would run out.
  ask(again);
  ASSERT_TRUE(runUntil([&] { return again.has_value(); }));
  EXPECT_EQ(*again, PermissionDecision::Allow);
}

// What a screen reader finds and hears of a notice: a group named by its state, raised as an
// alert when the download starts and when it ends, not at each piece of data.
TEST_F(Win32WebPage, ANoticeIsAGroupNamedByItsStateAndToldWhenItStartsAndEnds) {
  // The hook takes a plain function pointer, so its lambda cannot capture anything and the list
  // has to be static. It outlives a run of the test and is therefore cleared first.
  static std::vector<HWND> alerts;
  alerts.clear();
  // Out-of-context events are delivered through this thread's message queue. The loop must turn
  // before they show up in the list, which is why the test waits before unhooking. The process id
  // keeps out alerts from other programs.
  const HWINEVENTHOOK hook = ::SetWinEventHook(
      EVENT_SYSTEM_ALERT, EVENT_SYSTEM_ALERT, nullptr,
      [](HWINEVENTHOOK, DWORD, HWND window, LONG, LONG, DWORD, DWORD) { alerts.push_back(window); },
      ::GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  ASSERT_NE(hook, nullptr);
  WebPage& page = open(true);
  const DownloadsView& view = *page.downloads();
  FakeDownload* d = engine_.fakeDownloads.start();
  d->ask("notes.txt");
  settle();
  const std::uint64_t id = view.state().notices()[0].id;
  HWND card = view.card(id);
  d->receive(10);
  settle();
  d->receive(10);
  d->finish("twenty bytes of data");
  // The result is not checked here, because the comparison after it says more: on a missing alert
  // it prints which windows did raise one.
  runUntil([&] { return alerts.size() >= 2; }, 5s);
  ::UnhookWinEvent(hook);
  // Exactly two, for the start and the end. The two receive(10) calls between them must add none.
  EXPECT_EQ(alerts, (std::vector<HWND>{card, card}));

  // COM must be initialised on this thread before the accessible object is fetched, and must stay
  // so until the object is released. The scope object lives to the end of the test and covers
  // both.
  windows::ComScope com;
  IAccessible* object = nullptr;
  ASSERT_HRESULT_SUCCEEDED(::AccessibleObjectFromWindow(card, OBJID_CLIENT, __uuidof(IAccessible),
                                                        reinterpret_cast<void**>(&object)));
  VARIANT self{};
  // CHILDID_SELF asks about the object itself and not one of its children. The calls below take it
  // as an integer variant.
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  VARIANT role{};
  EXPECT_HRESULT_SUCCEEDED(object->get_accRole(self, &role));
  EXPECT_EQ(role.lVal, ROLE_SYSTEM_GROUPING);
  BSTR name = nullptr;
  EXPECT_HRESULT_SUCCEEDED(object->get_accName(self, &name));
  // The text written by finish() is 20 bytes long, the same as the two times 10 received, so the
  // size holds whichever of the two it is taken from.
  EXPECT_EQ(std::wstring(name != nullptr ? name : L""),
            L"Download notes.txt: Saved in Downloads \u00b7 20 bytes");
  ::SysFreeString(name);
  object->Release();
}

// What a reader gets of a window's client area: role, name, description, value.
struct ReadAs {
  LONG role = 0;
  std::wstring name, description, value;
  // Compares all four fields, so an unexpected description or value also fails a test that is
  // mainly about the role and the name.
  bool operator==(const ReadAs& o) const {
    return role == o.role && name == o.name && description == o.description && value == o.value;
  }
};

// gtest uses this to print both sides of a failed comparison as text. Without it a mismatch would
// be shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const ReadAs& r) {
  return out << "role " << r.role << " \"" << windows::narrow(r.name) << "\" \""
             << windows::narrow(r.description) << "\" \"" << windows::narrow(r.value) << "\"";
}

ReadAs readAs(HWND window) {
  ReadAs read;
  IAccessible* object = nullptr;
  if (FAILED(::AccessibleObjectFromWindow(window, OBJID_CLIENT, __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&object))) ||
      object == nullptr) {
    // Without an object the result keeps role 0 and empty texts. The tests expect a real role, so
    // they then fail with a readable difference and not with a crash.
    return read;
  }
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  VARIANT role{};
  if (SUCCEEDED(object->get_accRole(self, &role)) && role.vt == VT_I4) read.role = role.lVal;
  // Name, description and value have getters of the same signature, so one helper takes the getter
  // as a member pointer. A failed call or a null string both count as empty, because an element
  // without a description may answer either way. The string belongs to the caller and is freed
  // after copying.
  const auto text = [&](HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR*)) {
    BSTR b = nullptr;
    const HRESULT hr = (object->*get)(self, &b);
    std::wstring out = SUCCEEDED(hr) && b != nullptr ? std::wstring(b, ::SysStringLen(b)) : L"";
    ::SysFreeString(b);
    return out;
  };
  read.name = text(&IAccessible::get_accName);
  read.description = text(&IAccessible::get_accDescription);
  read.value = text(&IAccessible::get_accValue);
  object->Release();
  return read;
}

TEST_F(Win32WebPage, OfflineLayerAndFailedLoadAreAlertsToldAsTheyShowAndTheStripAProgressBar) {
  static std::vector<HWND> alerts;
  alerts.clear();
  const HWINEVENTHOOK hook = ::SetWinEventHook(
      EVENT_SYSTEM_ALERT, EVENT_SYSTEM_ALERT, nullptr,
      [](HWINEVENTHOOK, DWORD, HWND window, LONG, LONG, DWORD, DWORD) { alerts.push_back(window); },
      ::GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  ASSERT_NE(hook, nullptr);
  windows::ComScope com;
  online_ = false;
  WebPage& page = open();
  ASSERT_TRUE(runUntil([&] { return ::IsWindowVisible(page.offlineLayer()) != FALSE; }));
  EXPECT_EQ(readAs(page.offlineLayer()), (ReadAs{ROLE_SYSTEM_ALERT, L"You are offline", L"", L""}));
  // Progress is reported while the offline layer is up. The strip must show itself even then, and
  // it reads its share of the load out as a value.
  engine_.handlers.onProgress(engine_.controller, 40);
  settle();
  ASSERT_TRUE(::IsWindowVisible(page.progressBar()));
  EXPECT_EQ(readAs(page.progressBar()),
            (ReadAs{ROLE_SYSTEM_PROGRESSBAR, L"Page loading", L"", L"40%"}));

  // Back online, a load fails: the notice is the alert now.
  online_ = true;
  ASSERT_TRUE(runUntil([&] { return !::IsWindowVisible(page.offlineLayer()); }));
  const LoadFailure failure{"https://home.example/news", LoadFailureKind::HostNotFound};
  engine_.handlers.onMainFrameFailure(engine_.controller, failure);
  settle();
  ASSERT_TRUE(::IsWindowVisible(page.notice()));
  const FailureNotice words = describeFailure(failure);
  EXPECT_EQ(readAs(page.notice()), (ReadAs{ROLE_SYSTEM_ALERT, windows::widen(words.title),
                                           windows::widen(words.message), L""}));
  // Each told once, as it showed, whatever else was drawn since.
  runUntil([&] { return alerts.size() >= 2; }, 5s);
  // The wait above ends at the second alert. Turning the loop further gives a surplus third one
  // time to arrive, so that the comparison can catch it.
  settle();
  ::UnhookWinEvent(hook);
  // The order counts too: first the layer, then the notice. The progress strip, shown between
  // them, must not raise an alert.
  EXPECT_EQ(alerts, (std::vector<HWND>{page.offlineLayer(), page.notice()}));
}

TEST_F(Win32WebPage, TabGoesRoundThePageAndTheBarBothWays) {
  WebPage& page = open();
  const Navbar& bar = *page.navbar();
  ASSERT_TRUE(engine_.host->leaving);
  BYTE state[256] = {};
  const auto tab = [&](HWND from, bool shift) {
    // A sent WM_KEYDOWN does not say whether Shift is held, so the state is set in this thread's
    // key table, where 0x80 marks a key as down. It is cleared right after, or later keys would
    // count as shifted.
    state[VK_SHIFT] = shift ? 0x80 : 0;
    ::SetKeyboardState(state);
    ::SendMessageW(from, WM_KEYDOWN, VK_TAB, 0);
    state[VK_SHIFT] = 0;
    ::SetKeyboardState(state);
  };
  // Only Home shown: it is both ends of the bar.
  engine_.host->leaving(true);
  EXPECT_EQ(::GetFocus(), bar.homeButton());
  tab(bar.homeButton(), false);
  engine_.host->leaving(false);
  EXPECT_EQ(::GetFocus(), bar.homeButton());
  tab(bar.homeButton(), true);
  // Tab from Home enters the page at its first element and Shift+Tab at its last, so going round
  // never skips what lies inside the page.
  EXPECT_EQ(engine_.host->entered, (std::vector<std::string>{"first", "last"}));

  // With Back: Tab goes page, Home, Back, page; Shift+Tab the other way.
  engine_.controller->backAvailable = true;
  engine_.controller->historyChanged();
  ASSERT_TRUE(runUntil([&] { return ::IsWindowVisible(bar.backButton()) != FALSE; }));
  // Forgets the two entries from the first half, so that the final comparison covers the round
  // with both buttons alone.
  engine_.host->entered.clear();
  engine_.host->leaving(true);
  EXPECT_EQ(::GetFocus(), bar.homeButton());
  tab(bar.homeButton(), false);
  EXPECT_EQ(::GetFocus(), bar.backButton());
  tab(bar.backButton(), false);
  engine_.host->leaving(false);
  EXPECT_EQ(::GetFocus(), bar.backButton());
  tab(bar.backButton(), true);
  EXPECT_EQ(::GetFocus(), bar.homeButton());
  tab(bar.homeButton(), true);
  EXPECT_EQ(engine_.host->entered, (std::vector<std::string>{"first", "last"}));
}

TEST_F(Win32WebPage, TabReachesEachDownloadNoticeAfterTheBarBothWays) {
  std::filesystem::create_directories(dir_ / "Downloads");
  WebPage& page = open(true);
  const Navbar& bar = *page.navbar();
  const DownloadsView& view = *page.downloads();
  engine_.controller->backAvailable = true;
  engine_.controller->historyChanged();
  ASSERT_TRUE(runUntil([&] { return ::IsWindowVisible(bar.backButton()) != FALSE; }));
  FakeDownload* first = engine_.fakeDownloads.start();
  first->total = 1000;
  first->ask("a.pdf");
  FakeDownload* second = engine_.fakeDownloads.start();
  second->total = 1000;
  second->ask("b.pdf");
  settle();
  ASSERT_EQ(view.state().notices().size(), 2u);
  const std::vector<HWND> cancels = {view.button(view.state().notices()[0].id, L"Cancel"),
                                     view.button(view.state().notices()[1].id, L"Cancel")};
  // The order in which Tab must visit the controls between leaving the page and coming back to it.
  // The older notice comes before the newer one.
  const std::vector<HWND> round = {bar.homeButton(), bar.backButton(), cancels[0], cancels[1]};
  BYTE state[256] = {};
  const auto tab = [&](bool shift) {
    state[VK_SHIFT] = shift ? 0x80 : 0;
    ::SetKeyboardState(state);
    ::SendMessageW(::GetFocus(), WM_KEYDOWN, VK_TAB, 0);
    state[VK_SHIFT] = 0;
    ::SetKeyboardState(state);
  };

  // Page, Home, Back, each notice's buttons, page.
  engine_.host->leaving(true);
  // The focus is checked before the key is sent, so the Tab of the last turn leaves the last
  // Cancel button and enters the page.
  for (size_t i = 0; i < round.size(); ++i) {
    EXPECT_EQ(::GetFocus(), round[i]) << "stop " << i;
    tab(false);
  }
  EXPECT_EQ(engine_.host->entered, (std::vector<std::string>{"first"}));
  // And back the other way.
  engine_.host->leaving(false);
  // The index is unsigned, so the test and the decrement are joined. With four stops the body sees
  // 3, 2, 1, 0 and the loop ends without using a wrapped value.
  for (size_t i = round.size(); i-- > 0;) {
    EXPECT_EQ(::GetFocus(), round[i]) << "stop " << i;
    tab(true);
  }
  EXPECT_EQ(engine_.host->entered, (std::vector<std::string>{"first", "last"}));
}

// Real key presses, through the system's input queue, to whichever control has the keyboard.
void pressKeys(const std::vector<WORD>& keys) {
  // All events are built first and handed over in one SendInput call, so no other input can come
  // between them. They go to the foreground window, so the caller must make sure that it is the
  // right one.
  std::vector<INPUT> presses;
  for (WORD vk : keys) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    presses.push_back(in);
  }
  // Keys are released in reverse order, as a hand does it. Ctrl and 0 become Ctrl down, 0 down, 0
  // up, Ctrl up, so the modifier is held for the whole of the second key.
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = *it;
    in.ki.dwFlags = KEYEVENTF_KEYUP;
    presses.push_back(in);
  }
  ::SendInput(static_cast<UINT>(presses.size()), presses.data(), sizeof(INPUT));
}

TEST_F(Win32WebPage, ThePagesKeysWorkWhileOurOwnButtonsHaveTheKeyboardAndSpaceStillPresses) {
  std::filesystem::create_directories(dir_ / "Downloads");
  WebPage& page = open(true);
  FakeDownload* download = engine_.fakeDownloads.start();
  download->total = 1000;
  download->ask("a.pdf");
  settle();
  const DownloadsView& notices = *page.downloads();
  ASSERT_EQ(notices.state().notices().size(), 1u);
  // Ending the page brings up the notice with Reload, which is the third of the buttons tested
  // below.
  engine_.handlers.onPageEnded(engine_.controller, PageEndReason::Crashed);
  settle();
  ASSERT_TRUE(::IsWindowVisible(page.tryAgainButton()));
  ASSERT_TRUE(runUntil([&] { return ::GetForegroundWindow() == window_; }))
      << "the window never became the one the keys go to";

  // The keyboard to `button`, its window the one the system's keys go to. (Wine lets the bar's
  // pop-up, activated by the focus, lose the foreground again after a while.)
  const auto focus = [&](HWND button) {
    ::SetForegroundWindow(window_);
    ::SetFocus(button);
    // Having the focus is not enough, since the system sends keys to the foreground window.
    // GA_ROOT finds the button's top-level window: the bar's own pop-up for Home, the main window
    // for the others.
    return runUntil([&] {
      return ::GetFocus() == button && ::GetForegroundWindow() == ::GetAncestor(button, GA_ROOT);
    });
  };
  struct Target {
    const char* name;
    HWND button;
    std::function<bool()> pressed;  // Space pressed the button
  };
  // The handles are taken once, while the three buttons all exist. Each entry has its own sign of
  // being pressed, since Cancel acts on the download and not on the page's controller.
  const std::vector<Target> targets = {
      {"the bar's Home", page.navbar()->homeButton(),
       [&] {
         return engine_.controller->calls == std::vector<std::string>{std::string("load ") + kHome};
       }},
      {"a notice's Cancel", notices.button(notices.state().notices()[0].id, L"Cancel"),
       [&] { return download->cancels == 1; }},
      // Where the keyboard is after the page's process ended.
      {"the stopped page's Reload", page.tryAgainButton(),
       [&] { return engine_.controller->calls == std::vector<std::string>{"reload"}; }},
  };
  struct Case {
    const char* name;
    std::vector<WORD> keys;
    const char* call;
  };
  const std::vector<Case> cases = {
      {"F5", {VK_F5}, "reload"},
      {"Ctrl+0", {VK_CONTROL, '0'}, "zoom 1"},
      {"Alt+Left", {VK_MENU, VK_LEFT}, "back"},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.name);
    ASSERT_NE(t.button, nullptr);
    // The page's keys are tried before Space on each button. Space on Cancel ends the download,
    // and its notice then no longer offers that button.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      engine_.controller->calls.clear();
      ASSERT_TRUE(focus(t.button));
      pressKeys(c.keys);
      EXPECT_TRUE(runUntil([&] { return !engine_.controller->calls.empty(); }));
      // The wait ends at the first call. Settling afterwards lets a second one arrive, so a key
      // handled twice, once by the button's side and once by the page's, would fail the
      // comparison.
      settle();
      EXPECT_EQ(engine_.controller->calls, std::vector<std::string>{c.call});
    }
    // The button's own key is still its own.
    engine_.controller->calls.clear();
    ASSERT_TRUE(focus(t.button));
    pressKeys({VK_SPACE});
    EXPECT_TRUE(runUntil(t.pressed));
  }
}

TEST_F(Win32WebPage, OpenLinkInBrowserHandsTheLinkToTheSystemsLauncher) {
  open();
  ASSERT_TRUE(engine_.handlers.onOpenLinkInBrowser);
  engine_.handlers.onOpenLinkInBrowser(engine_.controller, "https://other.example/a?b=c");
  // Checked without turning the loop, so the handler must pass the link on within the call, with
  // its query unchanged.
  EXPECT_EQ(launcher_.launched, (std::vector<std::string>{"https://other.example/a?b=c"}));
  // The link must not also open inside the app. The page may have been asked other things, so each
  // call is searched for the other site's name and the list is not required to be empty.
  for (const std::string& call : engine_.controller->calls) {
    EXPECT_EQ(call.find("other.example"), std::string::npos) << "loaded in the page: " << call;
  }
}

}  // namespace
}  // namespace tavrin
