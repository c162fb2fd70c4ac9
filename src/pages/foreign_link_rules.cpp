#include "pages/foreign_link_rules.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace tavrin {
namespace {

std::string asciiLower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return s;
}

// Lenient like the web view's own parser: percent signs and spaces are left as they come.
using UriPtr = std::unique_ptr<GUri, decltype(&g_uri_unref)>;
UriPtr parse(const std::string& url) {
  return UriPtr(
      g_uri_parse(url.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr),
      &g_uri_unref);
}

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

}  // namespace

std::string urlScheme(const std::string& url) {
  UriPtr uri = parse(url);
  return uri ? asciiLower(g_uri_get_scheme(uri.get())) : std::string();
}

std::optional<std::string> urlHost(const std::string& url) {
  UriPtr uri = parse(url);
  const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
  if (host == nullptr || *host == '\0') return std::nullopt;
  return asciiLower(host);
}

bool isHandOverUrl(const std::string& url) {
  UriPtr uri = parse(url);
  if (!uri) return false;
  const std::string scheme = asciiLower(g_uri_get_scheme(uri.get()));
  if (scheme != "http" && scheme != "https") return true;
  const char* host = g_uri_get_host(uri.get());
  if (host == nullptr || *host == '\0') return false;
  return std::none_of(host, host + std::char_traits<char>::length(host),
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
                                   Navigator& navigator)
    : fbWebRootUrl_(config.fbWebRootUrl), launcher_(launcher), navigator_(navigator) {}

void ForeignLinkRules::decide(const NavigationAction& action, NavigationAnswer answer) const {
  if (!action.url) return;
  const std::string url = *action.url;
  if (isAllowedScheme(urlScheme(url))) {
    answer(NavigationDecision::Allow);
    return;
  }
  UrlLauncher& launcher = launcher_;
  const bool gesture = action.userGesture;
  launcher.canLaunch(url, [&launcher, url, gesture, answer](Result<bool> can) {
    if (!can.ok()) return;
    if (!can.value()) {
      answer(NavigationDecision::Allow);
      return;
    }
    if (!gesture) {
      answer(NavigationDecision::Cancel);
      return;
    }
    // The page stays where it is whatever the handler reports; letting the web view fail on
    // the link would only make the load-error rule launch it a second time.
    launcher.launch(url, false, [answer](Result<bool>) { answer(NavigationDecision::Cancel); });
  });
}

void ForeignLinkRules::onLoadError(const std::string& requestUrl, const std::string& description,
                                   std::function<void()> checkConection) const {
  if (description != kUnknownUrlSchemeError) {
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
