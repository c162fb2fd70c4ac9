#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_config.h"
#include "core/lifetime.h"
#include "core/loop.h"
#include "core/navigator.h"
#include "core/result.h"
#include "core/url_launcher.h"
#include "core/web_view.h"
#include "pages/foreign_link_rules.h"
#include "pages/screen_services.h"
#include "storage/box.h"
#include "storage/box_store.h"

namespace tavrin {

// Hides the home site's placement-tracking element at every change of the page body. Its last
// statement yields no value.
inline constexpr std::string_view placementScript =
    R"js(function hidePlacementTracking() {
  var element = document.querySelector('[data-testid="placementTracking"]');
  if (element) {
    element.style.display = 'none';
  }
}
document.addEventListener('DOMContentLoaded', hidePlacementTracking);
const observer = new MutationObserver(function (mutations) {
  mutations.forEach(function () {
    hidePlacementTracking();
  });
});
observer.observe(document.body, { childList: true, subtree: true });
)js";

// The script world the page script runs in, apart from the page's own scripts.
inline constexpr const char* kPageScriptWorld = "tavrin-page-script";

// Whether the page script runs on `url`: an https page of the home host, on the home address's
// port.
bool isHomePage(const std::string& url, const AppConfig& config);

// What a person is told of a failed load: a heading and a sentence that names the host.
struct FailureNotice {
  std::string title;
  std::string message;
};
FailureNotice describeFailure(const LoadFailure& failure);

// The web page screen's state: connectivity, bar position, load progress and the web view's
// controller, kept current by the web view's events. Knows nothing of GTK; its view renders it.
class WebPageState {
 public:
  using Deps = ScreenServices;

  // What the state asks of its view.
  struct View {
    std::function<bool()> mounted;  // the screen is still part of the shown tree
    std::function<void()> render;   // describe the screen again from the fields
  };

  struct Fields {
    WebViewControllerPtr webViewController;
    double progress = 0.0;
    bool isOnline = true;
    bool showConnectionBanner = true;
    std::optional<std::string> barPosition;
    std::shared_ptr<storage::Box> settingsBox;
    // The last main-frame load that failed, until the next page is committed.
    std::optional<LoadFailure> loadFailure;
  };

  static constexpr std::chrono::milliseconds kBannerTimeout{2000};

  WebPageState(Deps deps, View view);

  const Fields& fields() const { return f_; }

  // Runs once, after the screen's first frame has been drawn.
  void onFirstFrame();

  // Probes the network and records the result; the probe that completes last decides. A probe
  // error leaves everything as it was.
  void checkConection();

  // Loads the bar position from box "setting", storing "right" when none is stored yet.
  void getButtonPotition();

  // Applies `change` and renders, but only while the screen is mounted.
  void refresh(const std::function<void()>& change = {});

  // The handlers the web view is created with.
  WebViewHandlers handlers();

  // Loads the page again, as F5 does: the failed address when the last load failed, otherwise
  // the current page.
  void reload(bool bypassCache = false);

 private:
  // Wraps a completion so that it does nothing once this state is gone.
  template <class F>
  auto whileAlive(F f) {
    return alive_.guard(std::move(f));
  }

  void onLoadStop(const WebViewControllerPtr& controller, const std::optional<std::string>& url);

  Deps deps_;
  View view_;
  ForeignLinkRules rules_;
  Fields f_;
  LifetimeGuard alive_;  // last: callbacks stop before the fields go
};

}  // namespace tavrin
