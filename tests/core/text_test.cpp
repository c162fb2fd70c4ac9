#include "core/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace tavrin {
namespace {

struct SplitCase {
  const char* url;
  std::optional<std::string> scheme;  // nullopt: not an absolute URL
  std::optional<std::string> host;
};

TEST(SplitUrl, SchemeAndHostOfWhatWebViewsHandOver) {
  const SplitCase cases[] = {
      {"https://Example.ORG/path?q#f", "https", "example.org"},
      {"HTTP://a.test:8080", "http", "a.test"},
      {"mailto:someone@example.org", "mailto", std::nullopt},
      {"intent://scan/#Intent;scheme=zxing;end", "intent", "scan"},
      {"fb://profile/1", "fb", "profile"},
      {"file:///home/a.txt", "file", ""},
      {"https://user:pw@host.test/", "https", "host.test"},
      {"https://a@b@host.test/", "https", "host.test"},
      {"https://[::1]:8443/x", "https", "::1"},
      {"https://exa%6Dple.org/", "https", "example.org"},
      {"  https://padded.test/  ", "https", "padded.test"},
      {"https://host.test/a b", "https", "host.test"},
      {"web+app://x.test", "web+app", "x.test"},
      {"https://host.test:99999/", std::nullopt, std::nullopt},
      {"https://host.test:8a/", std::nullopt, std::nullopt},
      {"https://[::1/", std::nullopt, std::nullopt},
      {"/relative/path", std::nullopt, std::nullopt},
      {"no url", std::nullopt, std::nullopt},
      {"1http://x", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.url);
    const std::optional<UrlParts> parts = splitUrl(c.url);
    ASSERT_EQ(parts.has_value(), c.scheme.has_value());
    if (!parts) continue;
    EXPECT_EQ(parts->scheme, *c.scheme);
    EXPECT_EQ(parts->host, c.host);
  }
}

TEST(SplitUrl, ThePortAsWrittenOrNone) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"https://a.test/", std::nullopt}, {"https://a.test:8443/x", 8443},
      {"HTTP://a.test:80", 80},          {"https://[::1]:65535/", 65535},
      {"https://u:pw@a.test:0/", 0},     {"https://a.test:/", std::nullopt},
      {"mailto:a@b.test", std::nullopt},
  };
  for (const auto& [url, port] : cases) {
    SCOPED_TRACE(url);
    const std::optional<UrlParts> parts = splitUrl(url);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->port, port);
  }
}

TEST(AsciiLower, LowersOnlyAsciiLetters) {
  EXPECT_EQ(asciiLower("MiXeD.Case-09"), "mixed.case-09");
  EXPECT_EQ(asciiLower("\xC3\x84Z"), "\xC3\x84z");  // "ÄZ": the Ä stays
}

}  // namespace
}  // namespace tavrin
