#include "core/web_view.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(BrowserLink, OnlyAWebPageWithAHostIsTheBrowsersToOpen) {
  const struct {
    const char* url;
    bool browser;
  } cases[] = {
      {"https://example.org/page", true},
      {"HTTP://Example.org", true},
      {"http://127.0.0.1:8080/", true},
      {"https:///no-host", false},
      {"file:///home/ann/notes.txt", false},
      {"mailto:ann@example.org", false},
      {"ftp://example.org/file", false},
      {"zoommtg://join?id=1", false},
      {"javascript:alert(1)", false},
      {"/relative/path", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isBrowserLink(c.url), c.browser) << c.url;
  }
}

}  // namespace
}  // namespace tavrin
