#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/linux/gio_url_launcher.h"
#include "platform/linux/glib_loop.h"
#include "support/manual_loop.h"
#include "support/wait.h"
#include "support/xdg_handlers.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::XdgHandlerSandbox;

// Handlers exist for "mailto" and "tavrin-test" only; the system's own (a browser for https,
// say) are hidden by the sandbox.
class GioUrlLauncherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sandbox_ = new XdgHandlerSandbox({"mailto", "tavrin-test"}); }
  static void TearDownTestSuite() { delete sandbox_; }

  Result<bool> launch(const std::string& url) {
    GLibLoop loop;
    GioUrlLauncher launcher(loop);
    std::optional<Result<bool>> got;
    launcher.launch(url, true, [&](Result<bool> r) { got = std::move(r); });
    EXPECT_FALSE(got.has_value()) << "answered re-entrantly";
    EXPECT_TRUE(testing::waitUntil([&] { return got.has_value(); }, 10s, "launch of " + url));
    return got.value_or(Error::generic("no answer"));
  }

  static XdgHandlerSandbox* sandbox_;
};

XdgHandlerSandbox* GioUrlLauncherTest::sandbox_ = nullptr;

TEST_F(GioUrlLauncherTest, CanLaunchWhenTheSchemeHasADefaultHandler) {
  const struct {
    const char* url;
    bool expected;
  } cases[] = {
      {"mailto:someone@example.org", true}, {"MAILTO:someone@example.org", true},
      {"tavrin-test://x/y", true},          {"foo://bar", false},
      {"https://example.org/", false},  // the system's browser is out of the sandbox
      {"no scheme at all", false},          {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    testing::ManualLoop loop;
    GioUrlLauncher launcher(loop);
    std::optional<Result<bool>> got;
    launcher.canLaunch(c.url, [&](Result<bool> r) { got = std::move(r); });
    EXPECT_FALSE(got.has_value()) << "answered re-entrantly";
    loop.runPending();
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->ok()) << got->error().message;
    EXPECT_EQ(got->value(), c.expected);
  }
}

// The URL reaches the handler as one argument, byte for byte: nothing in it is run by a shell.
TEST_F(GioUrlLauncherTest, HandsTheUrlUnchangedToTheHandler) {
  const std::filesystem::path marker = sandbox_->root() + "/pwned";
  const std::string url = "mailto:a@example.org?subject=$(touch " + marker.string() +
                          ")&body=`touch " + marker.string() + "`;'\"%20x";
  auto result = launch(url);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_TRUE(result.value());
  EXPECT_EQ(sandbox_->waitForRecorded("mailto", 10s), url);
  EXPECT_FALSE(std::filesystem::exists(marker));

  ASSERT_TRUE(launch("tavrin-test://open/42").ok());
  EXPECT_EQ(sandbox_->waitForRecorded("tavrin-test", 10s), "tavrin-test://open/42");
}

// The name a person knows the handler by, from its desktop entry; none where nothing handles it.
TEST_F(GioUrlLauncherTest, NamesTheHandlerAsTheDesktopShowsIt) {
  const struct {
    const char* url;
    const char* name;
  } cases[] = {
      {"mailto:someone@example.org", "Recorder for mailto"},
      {"TAVRIN-TEST://x", "Recorder for tavrin-test"},
      {"foo://bar", ""},
      {"no scheme at all", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    testing::ManualLoop loop;
    GioUrlLauncher launcher(loop);
    std::optional<std::string> got;
    launcher.handlerName(c.url, [&](std::string name) { got = std::move(name); });
    EXPECT_FALSE(got.has_value()) << "answered re-entrantly";
    loop.runPending();
    EXPECT_EQ(got, c.name);
  }
}

TEST_F(GioUrlLauncherTest, LaunchWithoutHandlerIsFalseAndANonUrlAnError) {
  auto unhandled = launch("foo://bar");
  ASSERT_TRUE(unhandled.ok()) << unhandled.error().message;
  EXPECT_FALSE(unhandled.value());

  auto notUrl = launch("just words");
  ASSERT_FALSE(notUrl.ok());
  EXPECT_EQ(notUrl.error().kind, Error::Kind::Generic);
}

}  // namespace
}  // namespace tavrin
