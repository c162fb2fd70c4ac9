// The core's URL splitter against GLib's lenient parser, which the program used before it had
// one of its own: both must agree on every address a web view may hand over.
#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/text.h"

namespace tavrin {
namespace {

std::optional<UrlParts> glibSplit(const std::string& url) {
  GUri* uri =
      g_uri_parse(url.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr);
  if (uri == nullptr) return std::nullopt;
  UrlParts parts;
  parts.scheme = asciiLower(g_uri_get_scheme(uri));
  if (const char* host = g_uri_get_host(uri)) parts.host = asciiLower(host);
  g_uri_unref(uri);
  return parts;
}

TEST(SplitUrl, AgreesWithGLibsLenientParser) {
  const char* urls[] = {
      "https://Example.ORG/path?q#f",
      "http://a.test:8080",
      "http://a.test:",
      "http://a.test:/x",
      "mailto:someone@example.org",
      "tel:+1-555-0100",
      "intent://scan/#Intent;scheme=zxing;end",
      "fb://profile/1",
      "file:///home/a.txt",
      "about:blank",
      "data:text/html,<p>hi",
      "javascript:alert(1)",
      "blob:https://a.test/1234",
      "https://user:pw@host.test/",
      "https://a@b@host.test/",
      "https://[::1]:8443/x",
      "https://[::1]x/",
      "https://[fe80::1]/",
      "https://[::1/",
      "https://127.0.0.1:8443/",
      "https://exa%6Dple.org/",
      "https://host%zz.test/",
      "  https://padded.test/  ",
      "https://host.test/a b",
      "ht\ttps://tab.test/",
      "https://ho st.test/",
      "web+app://x.test",
      "https://host.test:99999/",
      "https://host.test:65535/",
      "https://host.test:8a/",
      "https:host.test",
      "https:/host.test",
      "https://",
      "https://?q",
      "https://#f",
      "https://host.test?q",
      "HTTPS://HOST.TEST/",
      "/relative/path",
      "no url",
      "1http://x",
      ":nothing",
      "",
  };
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    const std::optional<UrlParts> ours = splitUrl(url);
    const std::optional<UrlParts> glib = glibSplit(url);
    ASSERT_EQ(ours.has_value(), glib.has_value());
    if (!ours) continue;
    EXPECT_EQ(ours->scheme, glib->scheme);
    EXPECT_EQ(ours->host, glib->host);
  }
}

}  // namespace
}  // namespace tavrin
