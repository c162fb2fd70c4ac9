#include "platform/webview2/webview2_engine.h"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <WebView2.h>
// clang-format on

#include <atomic>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/log.h"
#include "platform/webview2/com.h"
#include "platform/webview2/webview2_web_view.h"
#include "platform/windows/windows_loop.h"
#include "platform/windows/windows_strings.h"

namespace tavrin::webview2 {
namespace {

using Done = std::function<void(Result<std::unique_ptr<WebViewHost>>)>;

// A completion handler the engine calls back; `fn` does the work.
template <typename Interface, typename Result>
class Completion final : public ComObject<Interface> {
 public:
  Completion(REFIID iid, std::function<void(HRESULT, Result*)> fn)
      : ComObject<Interface>(iid), fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE Invoke(HRESULT status, Result* result) override {
    fn_(status, result);
    return S_OK;
  }

 private:
  std::function<void(HRESULT, Result*)> fn_;
};

using EnvironmentCompletion = Completion<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                         ICoreWebView2Environment>;
using ControllerCompletion =
    Completion<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller>;

// The system's words for an HRESULT, then its number. One that wraps a Win32 error has the
// words of that error where the system has none for the HRESULT itself.
std::string describe(HRESULT hr) {
  const auto words = [](DWORD code) -> std::wstring {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
      text.pop_back();
    }
    return text;
  };
  std::wstring text = words(static_cast<DWORD>(hr));
  if (text.empty() && HRESULT_FACILITY(hr) == FACILITY_WIN32) text = words(HRESULT_CODE(hr));
  if (text.empty()) text = L"Unknown error";
  char number[16];
  std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(hr));
  return windows::narrow(text) + " (" + number + ")";
}

// A controller made with the engine's settings, the environment that made it, and the watch
// over its downloads.
struct Made {
  Ref<ICoreWebView2Controller> controller;
  Ref<ICoreWebView2Environment> environment;
  std::unique_ptr<WebView2Downloads::Watch> downloads;
};
using MadeDone = std::function<void(Result<Made>)>;
// Makes a controller in `parent` anew, in a new environment when `dead` (the one whose browser
// process exited) is still the engine's.
using MakeAgain = std::function<void(HWND parent, ICoreWebView2Environment* dead, MadeDone done)>;

// A view handed over: the adapter over the controller, which it closes when it goes. It keeps
// the loop its adapter posts to, which may be the engine's own, for as long as it lives.
//
// After the engine's browser process exited, the controller is dead: what the view is told
// (bounds, visibility, see-through, focus) is kept, and given to the controller made anew when
// the adapter asks for one.
class Host final : public WebViewHost {
 public:
  Host(HWND parent, Made made, std::shared_ptr<Loop> loop, WebViewHandlers handlers,
       MakeAgain makeAgain)
      : parent_(parent),
        loop_(std::move(loop)),
        controller_(std::move(made.controller)),
        environment_(std::move(made.environment)),
        downloads_(std::move(made.downloads)),
        makeAgain_(std::move(makeAgain)),
        adapter_(
            std::make_unique<WebView2WebView>(controller_.get(), *loop_, std::move(handlers))) {
    adapter_->setBrowserExitedListener([this] {
      dead_ = true;
      downloads_.reset();
    });
    adapter_->setRemake(
        [this](std::function<void(ICoreWebView2Controller*)> done) { remake(std::move(done)); });
  }
  ~Host() override {
    // Unsubscribed first, so that no handler hears of the closing.
    downloads_.reset();
    adapter_.reset();
    if (!dead_) controller_->Close();
  }

  WebViewControllerPtr controller() const override { return adapter_->controller(); }
  void setBounds(const RECT& bounds) override {
    bounds_ = bounds;
    if (!dead_) controller_->put_Bounds(bounds);
  }
  void setVisible(bool visible) override {
    visible_ = visible;
    if (!dead_) controller_->put_IsVisible(visible ? TRUE : FALSE);
  }
  void focus() override {
    focusWanted_ = dead_;
    if (!dead_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
  void setKeyListener(KeyListener listener) override {
    adapter_->setKeyListener(std::move(listener));
  }
  void setNotificationListener(NotificationListener listener) override {
    adapter_->setNotificationListener(std::move(listener));
  }
  void setFocusLeavingListener(std::function<void(bool forward)> listener) override {
    adapter_->setFocusLeavingListener(std::move(listener));
  }
  void focusFrom(bool forward) override {
    focusWanted_ = dead_;
    if (dead_) return;
    controller_->MoveFocus(forward ? COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT
                                   : COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS);
  }
  void setSeeThrough(bool seeThrough) override {
    seeThrough_ = seeThrough;
    if (!dead_) applySeeThrough();
  }

 private:
  void applySeeThrough() {
    // The engine takes a fully transparent background or an opaque one, nothing between.
    Ref<ICoreWebView2Controller2> controller2;
    if (FAILED(controller_->QueryInterface(IID_ICoreWebView2Controller2,
                                           reinterpret_cast<void**>(controller2.out()))) ||
        controller2.get() == nullptr) {
      return;  // an engine too old for it keeps its white
    }
    const COREWEBVIEW2_COLOR colour{static_cast<BYTE>(seeThrough_ ? 0 : 255), 255, 255, 255};
    controller2->put_DefaultBackgroundColor(colour);
  }

  void remake(std::function<void(ICoreWebView2Controller*)> done) {
    makeAgain_(parent_, environment_.get(),
               [this, life = std::weak_ptr<int>(life_), done = std::move(done)](Result<Made> made) {
                 if (life.expired()) {
                   if (made.ok()) made.value().controller->Close();
                   return;
                 }
                 if (!made.ok()) {
                   logWarning(
                       "The web view could not be made anew after its browser process "
                       "exited: " +
                       made.error().message);
                   done(nullptr);
                   return;
                 }
                 takeOver(std::move(made.value()));
                 // The adapter subscribes, then loads what was asked for.
                 done(controller_.get());
                 if (std::exchange(focusWanted_, false)) {
                   controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
                 }
               });
  }

  void takeOver(Made made) {
    controller_ = std::move(made.controller);
    environment_ = std::move(made.environment);
    downloads_ = std::move(made.downloads);
    dead_ = false;
    controller_->put_Bounds(bounds_);
    controller_->put_IsVisible(visible_ ? TRUE : FALSE);
    if (seeThrough_) applySeeThrough();
  }

  HWND parent_;
  std::shared_ptr<Loop> loop_;
  Ref<ICoreWebView2Controller> controller_;
  Ref<ICoreWebView2Environment> environment_;
  std::unique_ptr<WebView2Downloads::Watch> downloads_;
  MakeAgain makeAgain_;
  std::unique_ptr<WebView2WebView> adapter_;
  bool dead_ = false;  // the browser process exited; nothing of controller_ is called
  // What the view was told, for one made anew.
  RECT bounds_{0, 0, 0, 0};
  bool visible_ = true;
  bool seeThrough_ = false;
  bool focusWanted_ = false;                              // asked for while dead
  std::shared_ptr<int> life_ = std::make_shared<int>(0);  // for the engine's late answers
};

// Settings fit for an app rather than a browser: no error page of the engine's (a failed load
// shows our own notice), no developer tools, no status bar of link targets. Kept as the engine
// has them: its script dialogs (alert, confirm, prompt) and zooming with Ctrl and the wheel.
HRESULT applySettings(ICoreWebView2Controller* controller) {
  Ref<ICoreWebView2> view;
  HRESULT hr = controller->get_CoreWebView2(view.out());
  if (FAILED(hr)) return hr;
  if (view.get() == nullptr) return E_UNEXPECTED;
  Ref<ICoreWebView2Settings> settings;
  hr = view->get_Settings(settings.out());
  if (FAILED(hr)) return hr;
  if (settings.get() == nullptr) return E_UNEXPECTED;
  for (HRESULT step :
       {settings->put_IsBuiltInErrorPageEnabled(FALSE), settings->put_AreDevToolsEnabled(FALSE),
        settings->put_IsStatusBarEnabled(FALSE), settings->put_AreDefaultScriptDialogsEnabled(TRUE),
        settings->put_IsZoomControlEnabled(TRUE)}) {
    if (FAILED(step)) return step;
  }
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

class WebView2Engine::Core : public std::enable_shared_from_this<Core> {
 public:
  Core(std::shared_ptr<Loop> loop, CreateEnvironment create, std::wstring userDataFolder)
      : loop_(std::move(loop)),
        create_(std::move(create)),
        userDataFolder_(std::move(userDataFolder)) {}

  struct Request {
    HWND parent;
    MadeDone done;
    Ref<ICoreWebView2Environment> environment;  // the one asked, once asked
  };

  void createView(HWND parent, std::string initialUrl, WebViewHandlers handlers, Done done);
  void request(Request request);
  WebView2Downloads& downloads() { return downloads_; }

 private:
  // One start of the environment or making of a controller: the engine may answer through the
  // handler, or fail the call itself; only the first outcome counts.
  struct Once {
    bool settled = false;
    bool settle() { return !std::exchange(settled, true); }
  };

  void startEnvironment();
  void environmentReady(HRESULT hr, ICoreWebView2Environment* environment);
  void makeController(Request request);
  void finish(Request request, HRESULT hr, Ref<ICoreWebView2Controller> controller);
  // Answers on a later turn, so that no answer comes from inside createView.
  void fail(MadeDone done, std::string message);
  void makeAgain(HWND parent, ICoreWebView2Environment* dead, MadeDone done);

  std::shared_ptr<Loop> loop_;
  CreateEnvironment create_;
  std::wstring userDataFolder_;
  Ref<ICoreWebView2Environment> environment_;
  bool starting_ = false;
  std::vector<Request> waiting_;  // for the environment
  WebView2Downloads downloads_;
};

void WebView2Engine::Core::createView(HWND parent, std::string initialUrl, WebViewHandlers handlers,
                                      Done done) {
  request(Request{
      parent,
      [weak = weak_from_this(), parent, initialUrl = std::move(initialUrl),
       handlers = std::move(handlers), done = std::move(done)](Result<Made> made) mutable {
        auto self = weak.lock();
        if (!made.ok()) {
          done(made.error());
          return;
        }
        if (!self) {
          made.value().controller->Close();
          return;
        }
        // As the port promises: shown, at the parent's top-left, with no size until placed.
        ICoreWebView2Controller* controller = made.value().controller.get();
        controller->put_Bounds(RECT{0, 0, 0, 0});
        controller->put_IsVisible(TRUE);
        MakeAgain again = [weak](HWND parent, ICoreWebView2Environment* dead, MadeDone done) {
          if (auto self = weak.lock()) {
            self->makeAgain(parent, dead, std::move(done));
          } else {
            done(Error::generic("The system's web view has ended"));
          }
        };
        auto host = std::make_unique<Host>(parent, std::move(made.value()), self->loop_,
                                           std::move(handlers), std::move(again));
        host->controller()->loadUrl(initialUrl);
        // Last: the answer may end the engine.
        done(std::unique_ptr<WebViewHost>(std::move(host)));
      },
      {}});
}

void WebView2Engine::Core::makeAgain(HWND parent, ICoreWebView2Environment* dead, MadeDone done) {
  // Its browser process is gone, and with it every view it made: the next start is a new one.
  if (dead != nullptr && environment_.get() == dead) environment_.reset();
  request(Request{parent, std::move(done), {}});
}

void WebView2Engine::Core::request(Request request) {
  if (environment_.get() != nullptr) {
    makeController(std::move(request));
    return;
  }
  waiting_.push_back(std::move(request));
  if (!starting_) startEnvironment();
}

void WebView2Engine::Core::startEnvironment() {
  starting_ = true;
  auto once = std::make_shared<Once>();
  auto* handler = new EnvironmentCompletion(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [weak = weak_from_this(), once](HRESULT hr, ICoreWebView2Environment* environment) {
        auto self = weak.lock();
        if (self && once->settle()) self->environmentReady(hr, environment);
      });
  const HRESULT hr = create_(nullptr, userDataFolder_.empty() ? nullptr : userDataFolder_.c_str(),
                             nullptr, handler);
  handler->Release();
  if (FAILED(hr) && once->settle()) environmentReady(hr, nullptr);
}

void WebView2Engine::Core::environmentReady(HRESULT hr, ICoreWebView2Environment* environment) {
  starting_ = false;
  std::vector<Request> waiting = std::exchange(waiting_, {});
  if (SUCCEEDED(hr) && environment != nullptr) {
    environment_ = Ref<ICoreWebView2Environment>(environment);
    for (Request& request : waiting) makeController(std::move(request));
    return;
  }
  if (SUCCEEDED(hr)) hr = E_UNEXPECTED;
  for (Request& request : waiting) {
    fail(std::move(request.done), "The system's web view could not start: " + describe(hr));
  }
}

void WebView2Engine::Core::makeController(Request request) {
  if (!::IsWindow(request.parent)) {
    fail(std::move(request.done), "The window for the web view has closed");
    return;
  }
  const HWND parent = request.parent;
  request.environment = Ref<ICoreWebView2Environment>(environment_.get());
  auto once = std::make_shared<Once>();
  // Held by the handler until the engine answers.
  auto held = std::make_shared<Request>(std::move(request));
  auto* handler = new ControllerCompletion(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [weak = weak_from_this(), once, held](HRESULT hr, ICoreWebView2Controller* controller) {
        if (!once->settle()) return;
        Ref<ICoreWebView2Controller> made(controller);
        auto self = weak.lock();
        if (!self) {
          if (made.get() != nullptr) made->Close();
          return;
        }
        // Shared for the copyable closure; finish takes it over.
        auto ref = std::make_shared<Ref<ICoreWebView2Controller>>(std::move(made));
        self->loop_->post([weak, held, hr, ref] {
          auto self = weak.lock();
          if (!self) {
            if (ref->get() != nullptr) (*ref)->Close();
            return;
          }
          self->finish(std::move(*held), hr, std::move(*ref));
        });
      });
  const HRESULT hr = environment_->CreateCoreWebView2Controller(parent, handler);
  handler->Release();
  if (FAILED(hr) && once->settle()) {
    fail(std::move(held->done), "The web view could not be made: " + describe(hr));
  }
}

void WebView2Engine::Core::finish(Request request, HRESULT hr,
                                  Ref<ICoreWebView2Controller> controller) {
  if (FAILED(hr) || controller.get() == nullptr) {
    request.done(Error::generic("The web view could not be made: " +
                                describe(FAILED(hr) ? hr : E_UNEXPECTED)));
    return;
  }
  if (!::IsWindow(request.parent)) {
    controller->Close();
    request.done(Error::generic("The window for the web view has closed"));
    return;
  }
  hr = applySettings(controller.get());
  if (FAILED(hr)) {
    controller->Close();
    request.done(Error::generic("The web view's settings could not be applied: " + describe(hr)));
    return;
  }
  Made made;
  Ref<ICoreWebView2> view;
  if (SUCCEEDED(controller->get_CoreWebView2(view.out())))
    made.downloads = downloads_.watch(view.get());
  made.controller = std::move(controller);
  made.environment = std::move(request.environment);
  request.done(std::move(made));
}

void WebView2Engine::Core::fail(MadeDone done, std::string message) {
  loop_->post([weak = weak_from_this(), done = std::move(done), message = std::move(message)] {
    if (!weak.expired()) done(Error::generic(message));
  });
}

// ---------------------------------------------------------------------------------------------

WebView2Engine::WebView2Engine(CreateEnvironment create, std::wstring userDataFolder)
    : core_(std::make_shared<Core>(std::make_shared<WindowsLoop>(), std::move(create),
                                   std::move(userDataFolder))) {}

WebView2Engine::WebView2Engine(Loop& loop, CreateEnvironment create, std::wstring userDataFolder)
    // Not owned: the caller keeps it.
    : core_(std::make_shared<Core>(std::shared_ptr<Loop>(&loop, [](Loop*) {}), std::move(create),
                                   std::move(userDataFolder))) {}

WebView2Engine::~WebView2Engine() = default;

void WebView2Engine::createView(HWND parent, const std::string& initialUrl,
                                WebViewHandlers handlers, Done done) {
  core_->createView(parent, initialUrl, std::move(handlers), std::move(done));
}

DownloadSource& WebView2Engine::downloads() {
  return core_->downloads();
}

}  // namespace tavrin::webview2
