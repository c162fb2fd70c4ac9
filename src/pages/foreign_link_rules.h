#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_config.h"
#include "core/navigator.h"
#include "core/url_launcher.h"
#include "core/web_view.h"

namespace tavrin {

// Schemes the web view shows itself; a link with any other scheme is foreign.
inline constexpr std::array<std::string_view, 7> allowedSchemes = {
    "http", "https", "file", "chrome", "data", "javascript", "about"};

// The URL's scheme in lower case; empty when the text is not an absolute URL.
std::string urlScheme(const std::string& url);

// The URL's host in lower case; nullopt when the text is not an absolute URL or has no host.
std::optional<std::string> urlHost(const std::string& url);

// Whether the text is a URL that can be handed over: absolute, and with a host for web schemes.
bool isHandOverUrl(const std::string& url);

bool isAllowedScheme(std::string_view scheme);

// Rewrites a foreign link to a web address for the browser: "intent://" and "<scheme>://"
// become "https://", "fb://" becomes `fbWebRootUrl`; every occurrence, case-sensitively. A text
// without "://" comes back unchanged.
std::string browserRewrite(const std::string& url, const std::string& fbWebRootUrl);

// When a link a person followed is handed to another application without asking first.
enum class HandOverPolicy {
  // When the person acted only in the home site's own frames lately; a link that a frame of
  // another site (or one of no origin) could have started is put to the person first.
  AskForOtherSites,
  // Never: every hand-over from a page is put to the person first. Windows' URL handlers
  // include programs that were never meant to be started from a web page.
  AskAlways,
};

#ifdef _WIN32
inline constexpr HandOverPolicy kPlatformHandOverPolicy = HandOverPolicy::AskAlways;
#else
inline constexpr HandOverPolicy kPlatformHandOverPolicy = HandOverPolicy::AskForOtherSites;
#endif

// Keeps foreign links out of the web view and hands them to the system.
class ForeignLinkRules {
 public:
  ForeignLinkRules(const AppConfig& config, UrlLauncher& launcher, Navigator& navigator,
                   HandOverPolicy policy = kPlatformHandOverPolicy);

  // The web view's question before a navigation. Allowed schemes stay in the web view. A foreign
  // link the system has no handler for is allowed too: the web view may show it itself (blob:,
  // say) or fail on it, and `onLoadError` then deals with it. One the system can handle never
  // loads in the web view: it is cancelled, and handed to the system when a person started the
  // navigation, so that a page cannot start programs on its own; when the policy says so (a
  // person acted in another site's frame, say) an alert asks first, naming the scheme and the
  // application, with "Cancel" and "Open". Nothing is remembered: the next link asks again. Once
  // a hand-over has been tried the answer is cancel whatever it reported, so that a failed one
  // is not tried again through the load error. A failed query leaves the decision unanswered.
  // A new window's request loads here only for http(s) and foreign links; any other is
  // cancelled.
  void decide(const NavigationAction& action, NavigationAnswer answer) const;

  // A failed load. An unknown scheme goes to the system when it can take it now, otherwise the
  // alert is shown; it offers "Open Browser" only when the rewritten address parses and the
  // system has a handler for it. Then `checkConection` runs, unless a launcher failure ended the
  // rule.
  void onLoadError(const std::string& requestUrl, const Error& error,
                   std::function<void()> checkConection) const;

 private:
  // Whether the person's latest actions were all in the home site's frames.
  bool actedOnlyAtHome(const NavigationAction& action) const;
  // Who the alert says asks: the latest origin other than the home site's, as far as it reads
  // as one, or the page.
  std::string whoAsks(const NavigationAction& action) const;

  const AppConfig& config_;
  HandOverPolicy policy_;
  std::string fbWebRootUrl_;
  UrlLauncher& launcher_;
  Navigator& navigator_;
};

}  // namespace tavrin
