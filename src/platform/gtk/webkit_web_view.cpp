#include "platform/gtk/webkit_web_view.h"

#include <gtkmm/init.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <mutex>

#include "core/text.h"
#include "platform/gtk/webkit_link_menu.h"
#include "platform/gtk/webkit_permissions.h"
#include "platform/gtk/webkit_tiled_view.h"
#include "platform/linux/glib_loop.h"
#include "platform/linux/page_memory_watch.h"

namespace tavrin {
namespace {

constexpr const char* kInputWorld = "tavrin-input";
constexpr const char* kInputHandler = "tavrinInput";
constexpr const char* kInputWatcher = R"js({
  const handler = window.webkit.messageHandlers.tavrinInput;
  const report = (event) => {
    if (event.isTrusted) handler.postMessage(String(self.origin));
  };
  for (const type of ["pointerdown", "mousedown", "pointerup", "mouseup", "click", "auxclick",
                      "contextmenu", "touchstart", "touchend", "keydown", "keyup"]) {
    addEventListener(type, report, {capture: true});
  }
})js";
// How long a person's action counts as the reason for a navigation: well over the engine's
// own limit (a frame's timer that navigates 0.9 s after a press still carries the press; one
// after 1.1 s does not).
constexpr gint64 kInputMemoryUs = 10 * G_USEC_PER_SEC;
constexpr size_t kInputsKept = 32;

constexpr guint kFindOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

std::optional<std::string> nonEmpty(const char* s) {
  if (s == nullptr || s[0] == '\0') return std::nullopt;
  return std::string(s);
}

std::optional<std::string> requestUrl(WebKitURIRequest* request) {
  return request != nullptr ? nonEmpty(webkit_uri_request_get_uri(request)) : std::nullopt;
}

// What a failed load is. Links whose scheme the engine cannot show are of their own kind, with
// one fixed description.
Error describe(const GError* error) {
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL)) {
    return Error{Error::Kind::UnknownUrlScheme, "net::ERR_UNKNOWN_URL_SCHEME"};
  }
  return Error::generic(error != nullptr && error->message != nullptr ? error->message
                                                                      : "Unknown error");
}

// What a person is told of a failed main-frame load.
LoadFailureKind classify(const GError* error) {
  if (error == nullptr) return LoadFailureKind::Other;
  if (error->domain == G_RESOLVER_ERROR) return LoadFailureKind::HostNotFound;
  if (error->domain == G_TLS_ERROR) return LoadFailureKind::CertificateUntrusted;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_PROXY_FAILED:
        return LoadFailureKind::Unreachable;
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_PARTIAL_INPUT:
        return LoadFailureKind::ConnectionLost;
      default:
        return LoadFailureKind::Other;
    }
  }
  return LoadFailureKind::Other;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// WebEngine

WebEngine::WebEngine(Storage storage, unsigned pageMemoryLimitMiB)
    : WebEngine(storage == Storage::Ephemeral
                    ? webkit_network_session_new_ephemeral()
                    : WEBKIT_NETWORK_SESSION(g_object_ref(webkit_network_session_get_default())),
                pageMemoryLimitMiB) {}

WebEngine::WebEngine(const std::string& directory)
    : WebEngine(
          [&directory] {
            g_autofree char* data = g_build_filename(directory.c_str(), "data", nullptr);
            g_autofree char* cache = g_build_filename(directory.c_str(), "cache", nullptr);
            return webkit_network_session_new(data, cache);
          }(),
          defaultPageMemoryLimitMiB()) {}

WebEngine::WebEngine(WebKitNetworkSession* session, unsigned pageMemoryLimitMiB)
    : session_(session), downloads_(std::make_unique<WebKitDownloads>(session)) {
  // gtkmm must know its widget types before it can wrap a C widget.
  static std::once_flag gtkmmReady;
  std::call_once(gtkmmReady, [] { Gtk::init_gtkmm_internals(); });

  // By default the engine never ends a page for its memory: one runaway page would grow until
  // the system's out-of-memory killer picks something, maybe another program. At the limit the
  // page's process is ended and the screen says so.
  //
  // The engine's own measure reads the page process's whole memory map, some 20 ms of CPU on a
  // small machine: every ten seconds that was most of what a window with an idle page cost. So
  // where this program can see its processes, its own watch measures every two seconds from
  // the kernel's counters (microseconds), and the engine's measure is only a rare backstop
  // (it also tells the page to free its caches past a third of the limit). Elsewhere the engine
  // measures every ten seconds, not its default half minute, so that a fast-growing page is
  // caught nearer the limit.
  if (PageMemoryWatch::canSeeChildren()) {
    memoryWatch_ = std::make_shared<PageMemoryWatch>(uint64_t{pageMemoryLimitMiB} * 1024,
                                                     PageMemoryWatch::Options{});
  }
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(memory, pageMemoryLimitMiB);
  webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
  webkit_memory_pressure_settings_set_poll_interval(memory, memoryWatch_ ? 300.0 : 10.0);
  context_ = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);

  settings_ = webkit_settings_new();
  // Sites may ask for the camera and microphone; each request is put to the person.
  webkit_settings_set_enable_media_stream(settings_, TRUE);
  // One site in one window: a page cache of many documents only costs memory.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
}

WebEngine::~WebEngine() {
  if (warm_ != nullptr) g_object_unref(warm_);
  g_object_unref(settings_);
  g_object_unref(context_);
  g_object_unref(session_);
}

// One page in one window: a quarter of the memory leaves the rest of the desktop room, and a
// site that needs more than 3 GiB is running away, not working. Below 1 GiB a busy page of a
// small machine would be ended in normal use.
unsigned WebEngine::defaultPageMemoryLimitMiB() {
  constexpr uint64_t kMiB = 1024 * 1024;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  const uint64_t total = pages > 0 && pageSize > 0
                             ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)
                             : 0;
  return static_cast<unsigned>(std::clamp<uint64_t>(total / 4 / kMiB, 1024, 3072));
}

void WebEngine::prewarm() {
  if (warm_ != nullptr) return;
  warm_ = WEBKIT_WEB_VIEW(
      g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                     "network-session", session_, "settings", settings_, nullptr)));
  webkit_web_view_load_uri(warm_, "about:blank");
}

void WebEngine::allowCertificateForHost(GTlsCertificate* certificate, const std::string& host) {
  webkit_network_session_allow_tls_certificate_for_host(session_, certificate, host.c_str());
}

void WebEngine::setNotificationPermissions(const std::vector<std::string>& allowed,
                                           const std::vector<std::string>& blocked) {
  const auto origins = [](const std::vector<std::string>& list) {
    GList* out = nullptr;
    for (const std::string& origin : list) {
      if (WebKitSecurityOrigin* o = webkit_security_origin_new_for_uri(origin.c_str())) {
        out = g_list_prepend(out, o);
      }
    }
    return out;
  };
  GList* allowedOrigins = origins(allowed);
  GList* blockedOrigins = origins(blocked);
  webkit_web_context_initialize_notification_permissions(context_, allowedOrigins, blockedOrigins);
  g_list_free_full(allowedOrigins, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
  g_list_free_full(blockedOrigins, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

std::unique_ptr<WebViewWidget> WebEngine::createView(const std::string& initialUrl,
                                                     WebViewHandlers handlers) {
  return std::make_unique<WebKitWebViewAdapter>(*this, initialUrl, std::move(handlers));
}

WebKitWebView* WebEngine::newView() {
  GObject* view = nullptr;
  if (warm_ != nullptr) {
    // A related view shares the warm view's web process; the warm page itself has done its job.
    view = G_OBJECT(g_object_new(tiled_web_view_get_type(), "related-view", warm_, "settings",
                                 settings_, nullptr));
    g_object_unref(warm_);
    warm_ = nullptr;
  } else {
    view = G_OBJECT(g_object_new(tiled_web_view_get_type(), "web-context", context_,
                                 "network-session", session_, "settings", settings_, nullptr));
  }
  return WEBKIT_WEB_VIEW(g_object_ref_sink(view));
}

// ---------------------------------------------------------------------------------------------
// The adapter's state, shared with the signal handlers and, weakly, with the controller.

class WebKitWebViewAdapter::Core : public std::enable_shared_from_this<Core> {
 public:
  Core(WebKitWebView* view, WebViewHandlers handlers, std::shared_ptr<PageMemoryWatch> memoryWatch)
      : view_(view),
        handlers_(std::move(handlers)),
        memoryWatch_(std::move(memoryWatch)),
        cancellable_(g_cancellable_new()) {}

  ~Core() {
    g_object_unref(cancellable_);
    g_object_unref(view_);
  }

  void start(const std::string& initialUrl);
  void stop();

  WebKitWebView* view() const { return view_; }
  Gtk::Widget& widget() { return *Glib::wrap(GTK_WIDGET(view_)); }
  WebViewControllerPtr controller() const { return controller_; }
  GCancellable* cancellable() const { return cancellable_; }
  void setBackForwardListener(std::function<void()> listener) {
    backForwardListener_ = std::move(listener);
  }
  WebKitFindController* finder() const { return webkit_web_view_get_find_controller(view_); }
  void setFindListener(std::function<void(unsigned)> listener) {
    findListener_ = std::move(listener);
  }
  // The engine's print dialog runs a loop of its own: it starts once the event that asked for
  // it (a key press, say) has been dealt with.
  void print() {
    if (printPending_) return;
    printPending_ = true;
    loop_.post([weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      self->printPending_ = false;
      GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(self->view_));
      WebKitPrintOperation* operation = webkit_print_operation_new(self->view_);
      webkit_print_operation_run_dialog(operation,
                                        GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr);
      g_object_unref(operation);
    });
  }
  // A process stuck in a script never gets to a load: it is ended first, and that end, asked for
  // here, is not reported.
  void endIfStuck() {
    if (webkit_web_view_get_is_web_process_responsive(view_)) return;
    endingStuckProcess_ = true;
    webkit_web_view_terminate_web_process(view_);
  }
  void setSeeThrough(bool seeThrough) {
    if (seeThrough_ == seeThrough) return;
    seeThrough_ = seeThrough;
    applyBackground();
  }
  // Transparent until a page has been committed and whenever the screen asks to show what lies
  // beneath; opaque white otherwise, as in every browser: a transparent view is never cleared,
  // so a page that paints no background of its own would lie over the last page's picture.
  void applyBackground() {
    const bool opaque = committed_ && !seeThrough_;
    const GdkRGBA colour = opaque ? GdkRGBA{1, 1, 1, 1} : GdkRGBA{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &colour);
  }

 private:
  struct PendingDecision;
  struct PendingPermission;

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void onProgressChanged(GObject*, GParamSpec*, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                               gpointer self);
  static gboolean onTlsFailed(WebKitWebView*, const char* uri, GTlsCertificate*,
                              GTlsCertificateFlags, gpointer self);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void onBackForwardChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer,
                                   gpointer self);
  static gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request,
                                      gpointer self);
  static gboolean onShowNotification(WebKitWebView*, WebKitNotification* notification, gpointer);
  static gboolean onQueryPermission(WebKitWebView*, WebKitPermissionStateQuery* query,
                                    gpointer self);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult* hit,
                                gpointer self);
  static void onInput(WebKitUserContentManager*, JSCValue* origin, gpointer self);
  static void onFound(WebKitFindController*, guint count, gpointer self);
  static void onNotFound(WebKitFindController*, gpointer self);
  static void onProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                             gpointer self);
  static void onResponsiveChanged(GObject* view, GParamSpec*, gpointer self);

  void reportProgress(int percent);
  void askNavigation(WebKitPolicyDecision* decision, WebKitNavigationAction* action,
                     bool newWindow);
  void checkResponse(WebKitResponsePolicyDecision* decision);

  WebKitWebView* view_;
  WebViewHandlers handlers_;
  std::shared_ptr<PageMemoryWatch> memoryWatch_;  // ends pages over their memory limit
  GCancellable* cancellable_;
  WebViewControllerPtr controller_;
  std::function<void()> backForwardListener_;
  std::function<void(unsigned)> findListener_;
  bool printPending_ = false;
  GLibLoop loop_;
  bool loading_ = false;
  bool committed_ = false;  // a page has been shown
  bool seeThrough_ = false;
  bool endingStuckProcess_ = false;  // endIfStuck() is waiting for the end it asked for
  int lastPercent_ = -1;
  // A new-window request that was allowed and is being loaded here: its navigation is not
  // asked about a second time.
  std::optional<std::string> approvedUrl_;
  // The origins of the frames a person acted in lately, with when, oldest first.
  std::deque<std::pair<gint64, std::string>> inputs_;
  std::vector<std::string> recentInputOrigins();
};

namespace {

// Everything the controller does goes through a weak reference: once the adapter is gone its
// requests do nothing or fail.
class Controller final : public WebViewController {
 public:
  explicit Controller(std::weak_ptr<WebKitWebViewAdapter::Core> core) : core_(std::move(core)) {}

  void loadUrl(const std::string& url) override {
    auto core = core_.lock();
    if (!core) return;
    core->endIfStuck();
    webkit_web_view_load_uri(core->view(), url.c_str());
  }

  void goBack() override {
    auto core = core_.lock();
    if (!core) return;
    core->endIfStuck();
    webkit_web_view_go_back(core->view());
  }

  void reload(bool bypassCache) override {
    auto core = core_.lock();
    if (!core) return;
    core->endIfStuck();
    bypassCache ? webkit_web_view_reload_bypass_cache(core->view())
                : webkit_web_view_reload(core->view());
  }

  void canGoBack(std::function<void(Result<bool>)> done) override {
    loop_.post([core = core_, done = std::move(done)] {
      if (auto c = core.lock()) {
        done(webkit_web_view_can_go_back(c->view()) != FALSE);
      } else {
        done(Error::generic("The web view is gone"));
      }
    });
  }

  void evaluateJavascript(const std::string& source,
                          std::function<void(Result<std::optional<std::string>>)> done) override {
    // World nullptr: the page's own script world, so top-level names join the page's globals.
    evaluate(source, nullptr, std::move(done));
  }

  void evaluateIsolatedJavascript(
      const std::string& source, const std::string& world,
      std::function<void(Result<std::optional<std::string>>)> done) override {
    evaluate(source, world.c_str(), std::move(done));
  }

  void setBackForwardChangedListener(std::function<void()> listener) override {
    if (auto core = core_.lock()) core->setBackForwardListener(std::move(listener));
  }

  void goForward() override {
    auto core = core_.lock();
    if (!core) return;
    core->endIfStuck();
    webkit_web_view_go_forward(core->view());
  }

  double zoomLevel() const override {
    auto core = core_.lock();
    return core ? webkit_web_view_get_zoom_level(core->view()) : 1.0;
  }

  void setZoomLevel(double level) override {
    if (auto core = core_.lock()) webkit_web_view_set_zoom_level(core->view(), level);
  }

  void find(const std::string& text) override {
    if (auto core = core_.lock()) {
      webkit_find_controller_search(core->finder(), text.c_str(), kFindOptions, G_MAXUINT);
    }
  }

  void findNext() override {
    if (auto core = core_.lock()) webkit_find_controller_search_next(core->finder());
  }

  void findPrevious() override {
    if (auto core = core_.lock()) webkit_find_controller_search_previous(core->finder());
  }

  void finishFind() override {
    if (auto core = core_.lock()) webkit_find_controller_search_finish(core->finder());
  }

  std::string findText() const override {
    auto core = core_.lock();
    const char* text = core ? webkit_find_controller_get_search_text(core->finder()) : nullptr;
    return text != nullptr ? text : "";
  }

  void setFindListener(std::function<void(unsigned)> listener) override {
    if (auto core = core_.lock()) core->setFindListener(std::move(listener));
  }

  void print() override {
    if (auto core = core_.lock()) core->print();
  }

 private:
  void evaluate(const std::string& source, const char* world,
                std::function<void(Result<std::optional<std::string>>)> done) {
    auto core = core_.lock();
    if (!core) {
      loop_.post([done = std::move(done)] { done(Error::generic("The web view is gone")); });
      return;
    }
    using Done = std::function<void(Result<std::optional<std::string>>)>;
    webkit_web_view_evaluate_javascript(
        core->view(), source.data(), static_cast<gssize>(source.size()), world, nullptr,
        core->cancellable(),
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Done> done(static_cast<Done*>(data));
          g_autoptr(GError) error = nullptr;
          g_autoptr(JSCValue) value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value == nullptr) {
            (*done)(Error::generic(error != nullptr ? error->message : "Script failed"));
          } else if (jsc_value_is_undefined(value) || jsc_value_is_null(value)) {
            (*done)(std::optional<std::string>());
          } else {
            g_autofree char* text = jsc_value_to_string(value);
            (*done)(std::optional<std::string>(text != nullptr ? text : ""));
          }
        },
        new Done(std::move(done)));
  }

  std::weak_ptr<WebKitWebViewAdapter::Core> core_;
  GLibLoop loop_;
};

}  // namespace

// A navigation decision held until the pages answer it. Only the first answer counts; one that
// is never given allows the navigation when the last copy of the answer goes away, which is
// also what the engine does with a decision released unanswered, made explicit here.
struct WebKitWebViewAdapter::Core::PendingDecision {
  PendingDecision(WebKitPolicyDecision* d, std::weak_ptr<Core> c, bool nw,
                  std::optional<std::string> u)
      : decision(d != nullptr ? WEBKIT_POLICY_DECISION(g_object_ref(d)) : nullptr),
        core(std::move(c)),
        newWindow(nw),
        url(std::move(u)) {}
  PendingDecision(const PendingDecision&) = delete;
  PendingDecision& operator=(const PendingDecision&) = delete;

  WebKitPolicyDecision* decision;  // owned reference; null for a "create" request
  std::weak_ptr<Core> core;
  bool newWindow;
  std::optional<std::string> url;
  bool answered = false;

  ~PendingDecision() {
    if (!answered) answer(NavigationDecision::Allow);
  }

  void answer(NavigationDecision choice) {
    if (answered) return;
    answered = true;
    const bool allow = choice == NavigationDecision::Allow;
    if (!newWindow) {
      allow ? webkit_policy_decision_use(decision) : webkit_policy_decision_ignore(decision);
    } else {
      // Never a second window: an allowed request loads in this view.
      if (decision != nullptr) webkit_policy_decision_ignore(decision);
      auto c = core.lock();
      if (allow && url && c &&
          mayReplaceThePage(*url, nonEmpty(webkit_web_view_get_uri(c->view_)))) {
        c->approvedUrl_ = url;
        webkit_web_view_load_uri(c->view_, url->c_str());
      }
    }
    if (decision != nullptr) g_object_unref(decision);
    decision = nullptr;
  }
};

// A permission request held until the pages answer it. Only the first answer counts; one that is
// never given refuses when the last copy of the answer goes away.
struct WebKitWebViewAdapter::Core::PendingPermission {
  explicit PendingPermission(WebKitPermissionRequest* r)
      : request(WEBKIT_PERMISSION_REQUEST(g_object_ref(r))) {}
  PendingPermission(const PendingPermission&) = delete;
  PendingPermission& operator=(const PendingPermission&) = delete;
  ~PendingPermission() { answer(PermissionDecision::Block); }

  void answer(PermissionDecision decision) {
    if (request == nullptr) return;
    decision == PermissionDecision::Allow ? webkit_permission_request_allow(request)
                                          : webkit_permission_request_deny(request);
    g_object_unref(request);
    request = nullptr;
  }

  WebKitPermissionRequest* request;  // owned reference until answered
};

void WebKitWebViewAdapter::Core::start(const std::string& initialUrl) {
  controller_ = std::make_shared<Controller>(weak_from_this());
  applyBackground();

  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "notify::estimated-load-progress", G_CALLBACK(onProgressChanged), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(onTlsFailed), this);
  g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(onPermissionRequest), this);
  g_signal_connect(view_, "show-notification", G_CALLBACK(onShowNotification), this);
  g_signal_connect(view_, "query-permission-state", G_CALLBACK(onQueryPermission), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onProcessEnded), this);
  g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(onResponsiveChanged),
                   this);
  g_signal_connect(webkit_web_view_get_back_forward_list(view_), "changed",
                   G_CALLBACK(onBackForwardChanged), this);
  g_signal_connect(finder(), "found-text", G_CALLBACK(onFound), this);
  g_signal_connect(finder(), "failed-to-find-text", G_CALLBACK(onNotFound), this);

  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  webkit_user_content_manager_register_script_message_handler(content, kInputHandler, kInputWorld);
  g_signal_connect(content, (std::string("script-message-received::") + kInputHandler).c_str(),
                   G_CALLBACK(onInput), this);
  WebKitUserScript* watcher = webkit_user_script_new_for_world(
      kInputWatcher, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kInputWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, watcher);
  webkit_user_script_unref(watcher);

  loop_.post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && self->handlers_.onCreated) self->handlers_.onCreated(self->controller_);
  });
  webkit_web_view_load_uri(view_, initialUrl.c_str());
}

void WebKitWebViewAdapter::Core::stop() {
  g_cancellable_cancel(cancellable_);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(view_), this);
  g_signal_handlers_disconnect_by_data(finder(), this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
}

void WebKitWebViewAdapter::Core::onInput(WebKitUserContentManager*, JSCValue* origin,
                                         gpointer data) {
  auto self = static_cast<Core*>(data)->shared_from_this();
  g_autofree char* text = jsc_value_is_string(origin) ? jsc_value_to_string(origin) : nullptr;
  const gint64 now = g_get_monotonic_time();
  auto& inputs = self->inputs_;
  while (!inputs.empty() && now - inputs.front().first > kInputMemoryUs) inputs.pop_front();
  // Typing in one frame reports every key: one entry per frame in a row is enough.
  std::string from = text != nullptr ? text : "null";
  if (!inputs.empty() && inputs.back().second == from) inputs.pop_back();
  inputs.emplace_back(now, std::move(from));
  if (inputs.size() > kInputsKept) inputs.pop_front();
}

std::vector<std::string> WebKitWebViewAdapter::Core::recentInputOrigins() {
  const gint64 now = g_get_monotonic_time();
  std::vector<std::string> origins;
  for (const auto& [when, origin] : inputs_) {
    if (now - when <= kInputMemoryUs) origins.push_back(origin);
  }
  return origins;
}

void WebKitWebViewAdapter::Core::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event,
                                               gpointer data) {
  auto self = static_cast<Core*>(data)->shared_from_this();
  const auto url = nonEmpty(webkit_web_view_get_uri(view));
  // A navigation may have moved the page to a new web process.
  if (self->memoryWatch_ && (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED)) {
    self->memoryWatch_->processesMayHaveChanged();
  }
  if (event == WEBKIT_LOAD_STARTED) {
    self->loading_ = true;
    self->lastPercent_ = -1;
    if (self->handlers_.onLoadStart) self->handlers_.onLoadStart(self->controller_, url);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    self->committed_ = true;
    self->applyBackground();
    if (self->handlers_.onLoadCommitted) self->handlers_.onLoadCommitted(self->controller_, url);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    self->loading_ = false;
    self->reportProgress(100);
    if (self->handlers_.onLoadStop) self->handlers_.onLoadStop(self->controller_, url);
  }
}

void WebKitWebViewAdapter::Core::onProgressChanged(GObject* view, GParamSpec*, gpointer data) {
  auto self = static_cast<Core*>(data)->shared_from_this();
  // 100 means finished, and only the finish says so.
  if (!self->loading_) return;
  const double fraction = webkit_web_view_get_estimated_load_progress(WEBKIT_WEB_VIEW(view));
  self->reportProgress(std::clamp(static_cast<int>(std::floor(fraction * 100)), 0, 99));
}

void WebKitWebViewAdapter::Core::reportProgress(int percent) {
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  if (handlers_.onProgress) handlers_.onProgress(controller_, percent);
}

gboolean WebKitWebViewAdapter::Core::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                                    WebKitPolicyDecisionType type, gpointer data) {
  auto self = static_cast<Core*>(data)->shared_from_this();
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      self->askNavigation(decision, action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      self->checkResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision));
      return FALSE;  // the engine decides how to show it
  }
  return FALSE;
}

void WebKitWebViewAdapter::Core::askNavigation(WebKitPolicyDecision* decision,
                                               WebKitNavigationAction* action, bool newWindow) {
  auto url = requestUrl(webkit_navigation_action_get_request(action));
  if (!newWindow && approvedUrl_) {
    const bool approved = url == approvedUrl_;
    approvedUrl_.reset();
    if (approved) {
      webkit_policy_decision_use(decision);
      return;
    }
  }
  auto pending = std::make_shared<PendingDecision>(decision, weak_from_this(), newWindow, url);
  if (!handlers_.onNavigation) {
    pending->answer(NavigationDecision::Allow);
    return;
  }
  const bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
  handlers_.onNavigation(controller_,
                         NavigationAction{std::move(url), gesture, newWindow, recentInputOrigins()},
                         [pending](NavigationDecision choice) { pending->answer(choice); });
}

void WebKitWebViewAdapter::Core::checkResponse(WebKitResponsePolicyDecision* decision) {
  if (!handlers_.onHttpError ||
      !webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
    return;
  }
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  const int status = static_cast<int>(webkit_uri_response_get_status_code(response));
  if (status < 400) return;
  auto url = requestUrl(webkit_response_policy_decision_get_request(decision));
  handlers_.onHttpError(controller_, url.value_or(""), status);
}

gboolean WebKitWebViewAdapter::Core::onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri,
                                                  GError* error, gpointer data) {
  auto self = static_cast<Core*>(data)->shared_from_this();
  // Not failures: another navigation took over, or a response is not to be shown.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return TRUE;
  }
  const std::string url = uri != nullptr ? uri : "";
  Error described = describe(error);
  const bool unknownScheme = described.kind == Error::Kind::UnknownUrlScheme;
  if (self->handlers_.onLoadError) {
    self->handlers_.onLoadError(self->controller_, url, std::move(described));
  }
  if (!unknownScheme && self->handlers_.onMainFrameFailure) {
    self->handlers_.onMainFrameFailure(self->controller_, LoadFailure{url, classify(error)});
  }
  return TRUE;  // no error page: the screen shows its own
}

// An untrusted certificate is never let through; the load fails like any other, with its own
// reason, and no error page.
gboolean WebKitWebViewAdapter::Core::onTlsFailed(WebKitWebView*, const char* uri, GTlsCertificate*,
                                                 GTlsCertificateFlags, gpointer data) {
  auto self = static_cast<Core*>(data)->shared_from_this();
  const std::string url = uri != nullptr ? uri : "";
  if (self->handlers_.onLoadError) {
    self->handlers_.onLoadError(self->controller_, url,
                                Error::generic("The certificate is not trusted"));
  }
  if (self->handlers_.onMainFrameFailure) {
    self->handlers_.onMainFrameFailure(self->controller_,
                                       LoadFailure{url, LoadFailureKind::CertificateUntrusted});
  }
  return TRUE;  // handled: no second report through load-failed
}

GtkWidget* WebKitWebViewAdapter::Core::onCreate(WebKitWebView*, WebKitNavigationAction* action,
                                                gpointer data) {
  auto self = static_cast<Core*>(data)->shared_from_this();
  self->askNavigation(nullptr, action, true);
  return nullptr;
}

void WebKitWebViewAdapter::Core::onBackForwardChanged(WebKitBackForwardList*,
                                                      WebKitBackForwardListItem*, gpointer,
                                                      gpointer data) {
  auto self = static_cast<Core*>(data)->shared_from_this();
  if (self->backForwardListener_) self->backForwardListener_();
}

gboolean WebKitWebViewAdapter::Core::onPermissionRequest(WebKitWebView* view,
                                                         WebKitPermissionRequest* request,
                                                         gpointer data) {
  auto self = static_cast<Core*>(data)->shared_from_this();
  std::optional<PermissionRequest> described = describeRequest(request);
  if (!described || !self->handlers_.onPermissionRequest) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  described->origin = pageOrigin(view);
  auto pending = std::make_shared<PendingPermission>(request);
  const PermissionKind kind = described->kind;
  checkAvailable(kind, [weak = self->weak_from_this(), pending,
                        asked = std::move(*described)](bool available) mutable {
    auto core = weak.lock();
    // A view that has gone refuses, through the pending request's end.
    if (!core || !core->handlers_.onPermissionRequest) return;
    asked.available = available;
    core->handlers_.onPermissionRequest(
        core->controller_, std::move(asked),
        [pending](PermissionDecision decision) { pending->answer(decision); });
  });
  return TRUE;
}

// A page asks what it would get (navigator.permissions.query): a kept answer, or "prompt" when
// nothing is decided yet. Kinds without kept answers get the engine's own answer.
gboolean WebKitWebViewAdapter::Core::onQueryPermission(WebKitWebView*,
                                                       WebKitPermissionStateQuery* query,
                                                       gpointer data) {
  auto self = static_cast<Core*>(data)->shared_from_this();
  std::optional<PermissionRequest> described = describeQuery(query);
  if (!described || !self->handlers_.onPermissionRequest) return FALSE;
  // Finishes the query once: with the answer given, or "prompt" when the answer is dropped.
  struct PendingQuery {
    explicit PendingQuery(WebKitPermissionStateQuery* q)
        : query(webkit_permission_state_query_ref(q)) {}
    PendingQuery(const PendingQuery&) = delete;
    PendingQuery& operator=(const PendingQuery&) = delete;
    ~PendingQuery() { finish(WEBKIT_PERMISSION_STATE_PROMPT); }
    void finish(WebKitPermissionState state) {
      if (query == nullptr) return;
      webkit_permission_state_query_finish(query, state);
      webkit_permission_state_query_unref(query);
      query = nullptr;
    }
    WebKitPermissionStateQuery* query;
  };
  auto pending = std::make_shared<PendingQuery>(query);
  self->handlers_.onPermissionRequest(
      self->controller_, std::move(*described), [pending](PermissionDecision decision) {
        pending->finish(decision == PermissionDecision::Allow ? WEBKIT_PERMISSION_STATE_GRANTED
                                                              : WEBKIT_PERMISSION_STATE_DENIED);
      });
  return TRUE;
}

// The link menu for one site in one window (see platform/gtk/webkit_link_menu.h); "Open Link in
// Browser" goes to the screen.
gboolean WebKitWebViewAdapter::Core::onContextMenu(WebKitWebView*, WebKitContextMenu* menu,
                                                   WebKitHitTestResult* hit, gpointer data) {
  auto self = static_cast<Core*>(data)->shared_from_this();
  std::function<void(const std::string&)> openInBrowser;
  if (self->handlers_.onOpenLinkInBrowser) {
    openInBrowser = [weak = self->weak_from_this()](const std::string& url) {
      auto core = weak.lock();
      if (core && core->handlers_.onOpenLinkInBrowser) {
        core->handlers_.onOpenLinkInBrowser(core->controller_, url);
      }
    };
  }
  editContextMenu(menu, hit, std::move(openInBrowser));
  return FALSE;  // the engine shows the menu
}

void WebKitWebViewAdapter::Core::onFound(WebKitFindController*, guint count, gpointer data) {
  auto self = static_cast<Core*>(data)->shared_from_this();
  if (self->findListener_) self->findListener_(count);
}

void WebKitWebViewAdapter::Core::onNotFound(WebKitFindController*, gpointer data) {
  auto self = static_cast<Core*>(data)->shared_from_this();
  if (self->findListener_) self->findListener_(0);
}

void WebKitWebViewAdapter::Core::onProcessEnded(WebKitWebView*,
                                                WebKitWebProcessTerminationReason reason,
                                                gpointer data) {
  auto self = static_cast<Core*>(data)->shared_from_this();
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && self->endingStuckProcess_) {
    self->endingStuckProcess_ = false;
    return;
  }
  if (!self->handlers_.onPageEnded) return;
  PageEndReason why = PageEndReason::Crashed;
  // The watch's end of a process over its limit reaches the engine as a crash, at once.
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ||
      (reason == WEBKIT_WEB_PROCESS_CRASHED && self->memoryWatch_ &&
       self->memoryWatch_->endedOneWithin(5.0))) {
    why = PageEndReason::MemoryLimit;
  }
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) why = PageEndReason::Ended;
  self->handlers_.onPageEnded(self->controller_, why);
}

void WebKitWebViewAdapter::Core::onResponsiveChanged(GObject* view, GParamSpec*, gpointer data) {
  auto self = static_cast<Core*>(data)->shared_from_this();
  if (!self->handlers_.onResponsiveChanged) return;
  self->handlers_.onResponsiveChanged(
      self->controller_,
      webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view)) != FALSE);
}

// Notifications of sites that were allowed to show them go to the desktop as the application's
// own; without a registered application the engine shows them its own way.
gboolean WebKitWebViewAdapter::Core::onShowNotification(WebKitWebView*,
                                                        WebKitNotification* notification,
                                                        gpointer) {
  return showDesktopNotification(notification) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------------------------

WebKitWebViewAdapter::WebKitWebViewAdapter(WebEngine& engine, const std::string& initialUrl,
                                           WebViewHandlers handlers)
    : core_(std::make_shared<Core>(engine.newView(), std::move(handlers), engine.memoryWatch_)) {
  core_->start(initialUrl);
}

WebKitWebViewAdapter::~WebKitWebViewAdapter() {
  core_->stop();
}

Gtk::Widget& WebKitWebViewAdapter::widget() {
  return core_->widget();
}

void WebKitWebViewAdapter::setSeeThrough(bool seeThrough) {
  core_->setSeeThrough(seeThrough);
}

WebKitWebView* WebKitWebViewAdapter::webView() const {
  return core_->view();
}

WebViewControllerPtr WebKitWebViewAdapter::controller() const {
  return core_->controller();
}

}  // namespace tavrin
