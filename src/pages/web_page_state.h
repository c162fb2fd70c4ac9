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

// What a person is told when the page's process has ended.
FailureNotice describePageEnd(PageEndReason reason);

// The notice over the page, when one shows: its words, the label of its button, and whether it
// offers "Wait" beside it.
struct PageNotice {
  FailureNotice words;
  std::string action;
  bool offersWait = false;
};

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
    // Why the page's process ended, until the next page is committed.
    std::optional<PageEndReason> pageEnded;
    // The page has not answered for a while (and the person has not chosen to wait).
    bool notResponding = false;
  };

  static constexpr std::chrono::milliseconds kBannerTimeout{2000};
  // A page that ends after this long on screen is loaded again by itself, so a person who was
  // not looking comes back to a working page...
  static constexpr std::chrono::milliseconds kShownAWhile{30000};
  // ...but only one end in this long: a page that ends again shows its notice and stays.
  static constexpr std::chrono::milliseconds kEndsApart{300000};
  // The engine says a page does not answer after some 3 s; a page busy for a few seconds more
  // still gets no notice.
  static constexpr std::chrono::milliseconds kNotRespondingGrace{5000};
  // After "Wait", the notice comes back when the page has still not answered.
  static constexpr std::chrono::milliseconds kWaitAgain{10000};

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

  // "Wait": the page that does not answer keeps its chance; the notice goes for a while.
  void waitForPage();

  // The notice to show over the page, if any. A failed load is left to the red offline layer
  // while that shows.
  std::optional<PageNotice> notice() const;

 private:
  // Wraps a completion so that it does nothing once this state is gone.
  template <class F>
  auto whileAlive(F f) {
    return alive_.guard(std::move(f));
  }

  void onLoadStop(const WebViewControllerPtr& controller, const std::optional<std::string>& url);
  void onCommitted();
  void onPageEnded(PageEndReason reason);
  void onResponsiveChanged(bool responsive);
  // Shows the not-responding notice `after` from now if the page has not answered by then.
  void noticeIfStillStuck(std::chrono::milliseconds after);

  Deps deps_;
  View view_;
  ForeignLinkRules rules_;
  Fields f_;
  // Timers of an earlier page or an earlier stall find a newer count and do nothing.
  unsigned commits_ = 0;
  unsigned stalls_ = 0;
  unsigned ends_ = 0;
  bool shownAWhile_ = false;
  bool endedLately_ = false;
  bool responsive_ = true;
  LifetimeGuard alive_;  // last: callbacks stop before the fields go
};

}  // namespace tavrin
