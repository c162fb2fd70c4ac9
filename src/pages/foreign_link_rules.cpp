#include "pages/foreign_link_rules.h"

#include <algorithm>
#include <utility>

#include "core/text.h"
#include "pages/web_page_state.h"

namespace tavrin {
namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The alert for a link nothing can handle: "OK" closes it; "Open Browser", when offered, hands
// the rewritten link to the browser and leaves the alert open.
AlertDialog foreignLinkAlert(Navigator& navigator, UrlLauncher& launcher, const std::string& target,
                             bool offerBrowser) {
  AlertDialog alert{"Alert!", "Unknown Webpage URI\n", {}};
  alert.actions.push_back(DialogAction{"OK", [&navigator] { navigator.goBack(); }});
  if (offerBrowser) {
    alert.actions.push_back(DialogAction{"Open Browser", [&launcher, target] {
                                           launcher.launch(target, true, [](Result<bool>) {});
                                         }});
  }
  return alert;
}

// Puts a hand-over to the person: `who` wants to open `url` in the application named.
void askFirst(UrlLauncher& launcher, Navigator& navigator, const std::string& url,
              const std::string& who) {
  launcher.handlerName(url, [&launcher, &navigator, url, who](std::string app) {
    AlertDialog alert{"Open another application?",
                      who + " wants to open a " + urlScheme(url) + ": link in " +
                          (app.empty() ? std::string("another application") : app) + ".",
                      {}};
    alert.actions.push_back(DialogAction{"Cancel", [&navigator] { navigator.goBack(); }});
    alert.actions.push_back(DialogAction{"Open", [&launcher, &navigator, url] {
                                           launcher.launch(url, false, [](Result<bool>) {});
                                           navigator.goBack();
                                         }});
    navigator.showDialog(std::move(alert));
  });
}

}  // namespace

std::string urlScheme(const std::string& url) {
  const std::optional<UrlParts> parts = splitUrl(url);
  return parts ? parts->scheme : std::string();
}

std::optional<std::string> urlHost(const std::string& url) {
  std::optional<UrlParts> parts = splitUrl(url);
  if (!parts || !parts->host || parts->host->empty()) return std::nullopt;
  return std::move(parts->host);
}

bool isHandOverUrl(const std::string& url) {
  const std::optional<UrlParts> parts = splitUrl(url);
  if (!parts) return false;
  if (parts->scheme != "http" && parts->scheme != "https") return true;
  if (!parts->host || parts->host->empty()) return false;
  return std::none_of(parts->host->begin(), parts->host->end(),
                      [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

bool isAllowedScheme(std::string_view scheme) {
  return std::find(allowedSchemes.begin(), allowedSchemes.end(), scheme) != allowedSchemes.end();
}

std::string browserRewrite(const std::string& url, const std::string& fbWebRootUrl) {
  const std::string prefix = url.substr(0, url.find("://"));
  std::string out = url;
  if (prefix == "intent") {
    replaceAll(out, "intent://", "https://");
  } else if (prefix == "fb") {
    replaceAll(out, "fb://", fbWebRootUrl);
  } else {
    replaceAll(out, prefix + "://", "https://");
  }
  return out;
}

ForeignLinkRules::ForeignLinkRules(const AppConfig& config, UrlLauncher& launcher,
                                   Navigator& navigator, HandOverPolicy policy)
    : config_(config),
      policy_(policy),
      fbWebRootUrl_(config.fbWebRootUrl),
      launcher_(launcher),
      navigator_(navigator) {}

bool ForeignLinkRules::actedOnlyAtHome(const NavigationAction& action) const {
  const auto& origins = action.recentInputOrigins;
  return !origins.empty() && std::all_of(origins.begin(), origins.end(), [this](const auto& o) {
    return isHomePage(o + "/", config_);
  });
}

std::string ForeignLinkRules::whoAsks(const NavigationAction& action) const {
  for (auto it = action.recentInputOrigins.rbegin(); it != action.recentInputOrigins.rend(); ++it) {
    if (isHomePage(*it + "/", config_)) continue;
    const std::string scheme = urlScheme(*it);
    const bool readable = (scheme == "https" || scheme == "http") && it->size() <= 200 &&
                          isHandOverUrl(*it) && urlHost(*it).has_value();
    return readable ? *it : "A frame of no known site";
  }
  return "This page";
}

void ForeignLinkRules::decide(const NavigationAction& action, NavigationAnswer answer) const {
  if (!action.url) return;
  const std::string url = *action.url;
  const std::string scheme = urlScheme(url);
  const bool homeBlob = scheme == "blob" && isHomePage(url.substr(url.find(':') + 1), config_);
  if (action.newWindow && scheme != "http" && scheme != "https" && !homeBlob &&
      (scheme.empty() || scheme == "blob" || isAllowedScheme(scheme))) {
    // A new window's request becomes a load in this view, over the home site's page: from any
    // frame, a script (javascript:), a document a page made (data:, or blob: of another
    // origin), a local file or a blank page would then run or show as the top page. Only web
    // pages load, and documents the home site made itself (a report it opens, say); a foreign
    // link goes on as a click on it does.
    answer(NavigationDecision::Cancel);
    return;
  }
  if (isAllowedScheme(scheme)) {
    answer(NavigationDecision::Allow);
    return;
  }
  UrlLauncher& launcher = launcher_;
  const bool gesture = action.userGesture;
  Navigator& navigator = navigator_;
  std::optional<std::string> ask;
  if (policy_ == HandOverPolicy::AskAlways || !actedOnlyAtHome(action)) ask = whoAsks(action);
  launcher.canLaunch(url, [&launcher, &navigator, url, gesture, ask, answer](Result<bool> can) {
    if (!can.ok()) return;
    if (!can.value()) {
      answer(NavigationDecision::Allow);
      return;
    }
    if (!gesture) {
      answer(NavigationDecision::Cancel);
      return;
    }
    if (ask) {
      answer(NavigationDecision::Cancel);
      askFirst(launcher, navigator, url, *ask);
      return;
    }
    // The page stays where it is whatever the handler reports; letting the web view fail on
    // the link would only make the load-error rule launch it a second time.
    launcher.launch(url, false, [answer](Result<bool>) { answer(NavigationDecision::Cancel); });
  });
}

void ForeignLinkRules::onLoadError(const std::string& requestUrl, const Error& error,
                                   std::function<void()> checkConection) const {
  // A local file is never handed to the system from a page: the system would open whatever
  // document or program it names. (An engine that cannot show one reports it as unknown.)
  if (error.kind != Error::Kind::UnknownUrlScheme || urlScheme(requestUrl) == "file") {
    checkConection();
    return;
  }
  UrlLauncher& launcher = launcher_;
  Navigator& navigator = navigator_;
  std::string target = browserRewrite(requestUrl, fbWebRootUrl_);
  launcher.canLaunch(requestUrl, [&launcher, &navigator, requestUrl, target = std::move(target),
                                  checkConection = std::move(checkConection)](Result<bool> can) {
    if (!can.ok()) return;
    if (can.value()) {
      launcher.launch(requestUrl, true, [checkConection](Result<bool> launched) {
        if (launched.ok()) checkConection();
      });
      return;
    }
    // "Open Browser" is offered only when its address can go somewhere. An address the
    // rewrite left alone (mailto:, tel:) was just refused.
    if (target == requestUrl || !isHandOverUrl(target)) {
      navigator.showDialog(foreignLinkAlert(navigator, launcher, target, false));
      checkConection();
      return;
    }
    launcher.canLaunch(
        target, [&launcher, &navigator, target, checkConection](Result<bool> canOpen) {
          navigator.showDialog(
              foreignLinkAlert(navigator, launcher, target, canOpen.ok() && canOpen.value()));
          checkConection();
        });
  });
}

}  // namespace tavrin
