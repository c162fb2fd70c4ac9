#include "core/web_view.h"

#include "core/text.h"

namespace tavrin {

std::string urlOrigin(const std::string& url) {
  std::optional<UrlParts> parts = splitUrl(url);
  if (parts && parts->scheme == "blob") parts = splitUrl(url.substr(url.find(':') + 1));
  if (!parts || !parts->host || parts->host->empty()) return {};
  const int port = parts->port.value_or(parts->scheme == "https" ? 443 : 80);
  return parts->scheme + "://" + *parts->host + ":" + std::to_string(port);
}

bool isBrowserLink(const std::string& url) {
  const std::optional<UrlParts> parts = splitUrl(url);
  return parts && (parts->scheme == "http" || parts->scheme == "https") && parts->host &&
         !parts->host->empty();
}

bool mayReplaceThePage(const std::string& url, const std::optional<std::string>& shown) {
  const std::optional<UrlParts> parts = splitUrl(url);
  if (!parts) return false;
  const std::string& scheme = parts->scheme;
  if (scheme == "blob") {
    const std::string origin = urlOrigin(url);
    return !origin.empty() && shown && origin == urlOrigin(*shown);
  }
  return scheme != "javascript" && scheme != "data" && scheme != "file" && scheme != "about";
}

}  // namespace tavrin
