#include "core/text.h"

#include <algorithm>
#include <cstddef>

namespace tavrin {
namespace {

bool isAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
int hexValue(char c) {
  if (isAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leading and trailing white space dropped, a space inside written as %20 and any other white
// space inside dropped: what web views make of an address typed or pasted with stray blanks.
std::string cleanUp(std::string_view url) {
  size_t begin = 0;
  size_t end = url.size();
  while (begin < end && isAsciiSpace(url[begin])) ++begin;
  while (end > begin && isAsciiSpace(url[end - 1])) --end;
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    if (url[i] == ' ') {
      out += "%20";
    } else if (!isAsciiSpace(url[i])) {
      out += url[i];
    }
  }
  return out;
}

// Percent escapes decoded; a malformed one is kept as it stands. Fails on an encoded NUL.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      const char c = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      if (c == '\0') return std::nullopt;
      out += c;
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool validPort(std::string_view port) {
  if (port.empty()) return true;
  unsigned long value = 0;
  for (char c : port) {
    if (!isAsciiDigit(c)) return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

}  // namespace

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<UrlParts> splitUrl(std::string_view raw) {
  const std::string url = cleanUp(raw);
  size_t p = 0;
  while (p < url.size() &&
         (isAsciiAlpha(url[p]) ||
          (p > 0 && (isAsciiDigit(url[p]) || url[p] == '+' || url[p] == '-' || url[p] == '.')))) {
    ++p;
  }
  if (p == 0 || p >= url.size() || url[p] != ':') return std::nullopt;
  UrlParts parts;
  parts.scheme = asciiLower(std::string_view(url).substr(0, p));
  ++p;
  if (url.compare(p, 2, "//") != 0) return parts;
  p += 2;
  const size_t authorityEnd = std::min(url.find_first_of("/?#", p), url.size());
  std::string_view authority = std::string_view(url).substr(p, authorityEnd - p);
  // Any '@' before the last belongs to the user information: people leave them unencoded.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
    if (host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos ||
        host.find(':') == std::string_view::npos) {
      return std::nullopt;
    }
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (!validPort(port)) return std::nullopt;
  std::optional<std::string> decoded = percentDecoded(host);
  if (!decoded) return std::nullopt;
  parts.host = asciiLower(*decoded);
  if (!port.empty()) {
    int value = 0;
    for (char c : port) value = value * 10 + (c - '0');
    parts.port = value;
  }
  return parts;
}

}  // namespace tavrin
