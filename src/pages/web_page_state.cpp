/*
 * Turns the web view's events into the fields the screen is rendered from and decides which notice
 * lies over the page. The callbacks set up in handlers() change f_ and ask for a render through
 * refresh(); notice() then derives the words from those same fields. Timers about commits, stalls
 * and page ends remember the count they started with and act only while it still stands. Callbacks
 * that use this state and may run later are wrapped in whileAlive.
 */
#include "pages/web_page_state.h"

#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "storage/value.h"

namespace tavrin {
namespace {

const storage::Key kBarPositionKey{std::string("bottombar")};

}  // namespace

// A URL from which urlHost() gets no host still gives a whole sentence, with "the site" in place
// of the name. Other leaves the switch for the general text at the end.
FailureNotice describeFailure(const LoadFailure& failure) {
  const std::optional<std::string> host = urlHost(failure.url);
  const std::string site = host ? *host : "the site";
  switch (failure.kind) {
    case LoadFailureKind::HostNotFound:
      return {"Can't find this site",
              "The address of " + site +
                  " could not be found. Check the network connection, then try again."};
    case LoadFailureKind::Unreachable:
      return {"Can't reach this site",
              site + " did not answer. It may be down, or the network may be blocking it."};
    case LoadFailureKind::CertificateUntrusted:
      return {"This site's identity can't be checked",
              "The certificate of " + site +
                  " is not trusted, so the page is not shown. Someone may be pretending to be "
                  "the site."};
    case LoadFailureKind::ConnectionLost:
      return {"The connection was lost",
              "The connection to " + site + " broke off before the page had loaded."};
    case LoadFailureKind::Other:
      break;
  }
  return {"The page could not be loaded",
          "Something went wrong while loading the page from " + site + "."};
}

FailureNotice describePageEnd(PageEndReason reason) {
  switch (reason) {
    case PageEndReason::MemoryLimit:
      return {"This page stopped",
              "The page was using too much memory, so it was closed to keep the computer "
              "running. Reload to open it again."};
    case PageEndReason::Ended:
      return {"This page stopped", "The page was closed. Reload to open it again."};
    case PageEndReason::Crashed:
      break;
  }
  return {"This page stopped",
          "Something went wrong and the page closed unexpectedly. Reload to open it again."};
}

// rules_ is built from deps_, not from the parameter, which has been moved from by then. This
// relies on deps_ being declared before rules_.
WebPageState::WebPageState(Deps deps, View view)
    : deps_(std::move(deps)),
      view_(std::move(view)),
      rules_(deps_.config, deps_.launcher, deps_.navigator) {}

void WebPageState::onFirstFrame() {
  checkConection();
  getButtonPotition();
  // The banner flag goes after two seconds whatever the probe said; a later probe that finds no
  // network sets it again.
  deps_.loop.delay(kBannerTimeout,
                   whileAlive([this] { refresh([this] { f_.showConnectionBanner = false; }); }));
}

// The fields are set before refresh(), not inside its change, so the result is kept even while the
// screen is not mounted and only the render is skipped.
void WebPageState::checkConection() {
  deps_.probe(whileAlive([this](Result<bool> online) {
    if (!online.ok()) return;
    f_.showConnectionBanner = !online.value();
    f_.isOnline = online.value();
    refresh();
  }));
}

void WebPageState::getButtonPotition() {
  deps_.store.openBox("setting", whileAlive([this](Result<std::shared_ptr<storage::Box>> opened) {
                        if (!opened.ok()) return;
                        f_.settingsBox = opened.value();
                        // A stored null reads as absent.
                        std::optional<storage::Value> stored = f_.settingsBox->get(kBarPositionKey);
                        // The default is used at once, without looking at how the put went.
                        if (!stored) {
                          f_.settingsBox->put(kBarPositionKey, storage::Value::text("right"));
                          f_.barPosition = "right";
                        } else if (const std::string* text = stored->asText()) {
                          f_.barPosition = *text;
                        } else {
                          // A value that is not text is left in the box as it is, and barPosition
                          // stays unset.
                          return;
                        }
                        refresh();
                      }));
}

// While unmounted, the change is dropped along with the render, not postponed. State that must
// survive this has to be set before the call, as checkConection() does.
void WebPageState::refresh(const std::function<void()>& change) {
  if (!view_.mounted()) return;
  if (change) change();
  view_.render();
}

WebViewHandlers WebPageState::handlers() {
  WebViewHandlers h;
  h.onCreated = whileAlive(
      [this](WebViewControllerPtr controller) { f_.webViewController = std::move(controller); });
  h.onLoadStart =
      whileAlive([this](WebViewControllerPtr, std::optional<std::string>) { checkConection(); });
  h.onLoadStop =
      whileAlive([this](WebViewControllerPtr controller, std::optional<std::string> url) {
        onLoadStop(controller, url);
      });
  h.onProgress = whileAlive([this](WebViewControllerPtr, int percent) {
    refresh([this, percent] { f_.progress = static_cast<double>(percent) / 100.0; });
  });
  h.onHttpError = whileAlive([this](WebViewControllerPtr, std::string, int) { checkConection(); });
  // The rules get the probe as a callback and decide whether to run it. It has a guard of its own
  // because the outer one covers only the handler's call.
  h.onLoadError = whileAlive([this](WebViewControllerPtr, std::string requestUrl, Error error) {
    rules_.onLoadError(requestUrl, error, whileAlive([this] { checkConection(); }));
  });
  h.onNavigation =
      whileAlive([this](WebViewControllerPtr, NavigationAction action, NavigationAnswer answer) {
        rules_.decide(action, std::move(answer));
      });
  h.onLoadCommitted =
      whileAlive([this](WebViewControllerPtr, std::optional<std::string>) { onCommitted(); });
  h.onPageEnded =
      whileAlive([this](WebViewControllerPtr, PageEndReason reason) { onPageEnded(reason); });
  h.onResponsiveChanged = whileAlive(
      [this](WebViewControllerPtr, bool responsive) { onResponsiveChanged(responsive); });
  h.onMainFrameFailure = whileAlive([this](WebViewControllerPtr, LoadFailure failure) {
    f_.loadFailure = std::move(failure);
    // A load after the page's end failed: that is what the person needs to know now.
    f_.pageEnded.reset();
    refresh();
  });
  h.onOpenLinkInBrowser = whileAlive([this](WebViewControllerPtr, std::string url) {
    deps_.launcher.launch(url, true, [](Result<bool>) {});
  });
  return h;
}

// The new stall count makes a pending not-responding timer lapse, so it cannot bring the notice
// back over the reload. loadFailure and pageEnded are left alone here: they go when a page is
// committed. bypassCache counts only when there is no failed address to load.
void WebPageState::reload(bool bypassCache) {
  if (!f_.webViewController) return;
  // The view ends a process that does not answer before it loads again.
  if (f_.notResponding) {
    ++stalls_;
    refresh([this] { f_.notResponding = false; });
  }
  if (f_.loadFailure) {
    f_.webViewController->loadUrl(f_.loadFailure->url);
  } else {
    f_.webViewController->reload(bypassCache);
  }
}

// stalls_ stays as it is, so the new timer belongs to the same stall. If the page answers within
// the ten seconds, onResponsiveChanged() raises the count and the timer does nothing.
void WebPageState::waitForPage() {
  if (!f_.notResponding) return;
  refresh([this] { f_.notResponding = false; });
  noticeIfStillStuck(kWaitAgain);
}

// The order is the priority: an ended process outranks a stall, and a stall outranks a failed
// load. The failure stays in its field while the offline layer shows, so its notice appears once
// that layer goes.
std::optional<PageNotice> WebPageState::notice() const {
  if (f_.pageEnded) return PageNotice{describePageEnd(*f_.pageEnded), "Reload", false};
  if (f_.notResponding) {
    return PageNotice{{"This page isn't responding",
                       "It may be busy, or a script on it may have stopped. Wait for it, or "
                       "reload it."},
                      "Reload",
                      true};
  }
  const bool offlineShown = f_.showConnectionBanner && !f_.isOnline;
  if (f_.loadFailure && !offlineShown) {
    return PageNotice{describeFailure(*f_.loadFailure), "Try again", false};
  }
  return std::nullopt;
}

// The page must stay for the whole time to count as shown. With commits at 0 s and 20 s, the timer
// due at 30 s finds a newer count and does nothing; the one due at 50 s sets shownAWhile_.
void WebPageState::onCommitted() {
  const unsigned commit = ++commits_;
  shownAWhile_ = false;
  deps_.loop.delay(kShownAWhile, whileAlive([this, commit] {
                     if (commit == commits_) shownAWhile_ = true;
                   }));
  if (!f_.loadFailure && !f_.pageEnded) return;
  refresh([this] {
    f_.loadFailure.reset();
    f_.pageEnded.reset();
  });
}

// A page that ends after 40 s on screen is reloaded without a notice. If it ends again two minutes
// later, endedLately_ is still set and the notice shows instead. Each end restarts the five
// minutes, because the earlier timer no longer matches ends_.
void WebPageState::onPageEnded(PageEndReason reason) {
  // Whatever it was doing, the process is gone: the next one answers afresh.
  responsive_ = true;
  ++stalls_;
  // No commit happened, but the count must move on: otherwise the dead page's timer could still
  // set shownAWhile_.
  ++commits_;
  // Must be worked out before the two flags are overwritten below, since it asks about the time
  // before this end.
  const bool reloadByItself = shownAWhile_ && !endedLately_ && f_.webViewController;
  shownAWhile_ = false;
  endedLately_ = true;
  const unsigned end = ++ends_;
  deps_.loop.delay(kEndsApart, whileAlive([this, end] {
                     if (end == ends_) endedLately_ = false;
                   }));
  if (reloadByItself) {
    if (f_.notResponding) refresh([this] { f_.notResponding = false; });
    f_.webViewController->reload();
    return;
  }
  refresh([this, reason] {
    f_.notResponding = false;
    f_.pageEnded = reason;
  });
}

// The count rises on both changes, so a timer from an earlier stall cannot act on a later one.
// Stuck at 0 s, answering at 2 s and stuck again at 4 s, the page gets its notice at 9 s, not at 5
// s.
void WebPageState::onResponsiveChanged(bool responsive) {
  responsive_ = responsive;
  ++stalls_;
  if (!responsive) {
    noticeIfStillStuck(kNotRespondingGrace);
  } else if (f_.notResponding) {
    refresh([this] { f_.notResponding = false; });
  }
}

void WebPageState::noticeIfStillStuck(std::chrono::milliseconds after) {
  const unsigned stall = stalls_;
  deps_.loop.delay(after, whileAlive([this, stall] {
                     if (stall != stalls_ || responsive_ || f_.pageEnded) return;
                     refresh([this] { f_.notResponding = true; });
                   }));
}

// The script runs only on the home site, but the network is probed after every load stop, with or
// without a controller or URL.
void WebPageState::onLoadStop(const WebViewControllerPtr& controller,
                              const std::optional<std::string>& url) {
  if (controller && url && isHomePage(*url, deps_.config)) {
    // In a world of its own: the page's own names (a "const observer" of its own, say) cannot
    // break it, nor can the page tamper with what it reports. A block, so that it may run again
    // over the same document (a page restored from the back/forward cache).
    controller->evaluateIsolatedJavascript(
        "{\n" + std::string(placementScript) + "}\n", kPageScriptWorld,
        [](Result<std::optional<std::string>> result) {
          if (!result.ok()) return;
          const std::optional<std::string>& value = result.value();
          logDebug(value ? *value : "null");
        });
  }
  checkConection();
}

bool isHomePage(const std::string& url, const AppConfig& config) {
  const std::optional<UrlParts> page = splitUrl(url);
  const std::optional<UrlParts> home = splitUrl(config.homeUrl);
  if (!page || !home || page->scheme != "https" || !page->host) return false;
  const auto portOf = [](const UrlParts& parts) { return parts.port.value_or(443); };
  return *page->host == asciiLower(config.homeHost) && portOf(*page) == portOf(*home);
}

}  // namespace tavrin
