#include "pages/permission_store.h"
#include "permission_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr const char* kSite = "https://news.example.com";
constexpr const char* kLoopback6 = "https://[::1]:8443";

using PermissionStoreTest = testing::PermissionFilesTest;

TEST_F(PermissionStoreTest, AnswersFromTheTabSeparatedFileOfEarlierVersionsAreKept) {
  // As earlier versions wrote it, with a line the person added.
  writeFile(
      "# Tavrin permissions 1\n"
      "# origin, what, detail, answer (tab-separated). Delete a line, or the whole file while "
      "Tavrin is not running, to be asked again.\n"
      "https://[::1]:8443\tcamera\t\tallow\n"
      "https://news.example.com\tnotifications\t\tblock\n"
      "# asked twice, said yes\n"
      "https://news.example.com\tstorage-access\tads.example.net\tallow\n");
  auto store = reopened();
  EXPECT_EQ(store->find(kLoopback6, PermissionKind::Camera), PermissionDecision::Allow);
  EXPECT_EQ(store->find(kSite, PermissionKind::Notifications), PermissionDecision::Block);
  EXPECT_EQ(store->find(kSite, PermissionKind::StorageAccess, "ads.example.net"),
            PermissionDecision::Allow);

  // The next answer writes them all in the current form, in the same file.
  ASSERT_TRUE(store->remember(kSite, PermissionKind::Location, "", PermissionDecision::Allow));
  EXPECT_EQ(fileText().rfind("# Tavrin permissions 2\n", 0), 0u) << fileText();
  auto again = reopened();
  EXPECT_EQ(again->find(kLoopback6, PermissionKind::Camera), PermissionDecision::Allow);
  EXPECT_EQ(again->find(kSite, PermissionKind::Notifications), PermissionDecision::Block);
  EXPECT_EQ(again->find(kSite, PermissionKind::StorageAccess, "ads.example.net"),
            PermissionDecision::Allow);
  EXPECT_EQ(again->find(kSite, PermissionKind::Location), PermissionDecision::Allow);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(PermissionStoreTest, DeletingAGroupForgetsThatAnswerOnly) {
  PermissionStore store(dir_.string());
  ASSERT_TRUE(store.remember(kSite, PermissionKind::Camera, "", PermissionDecision::Allow));
  ASSERT_TRUE(store.remember(kLoopback6, PermissionKind::ProtectedMedia, "a=b [c]\\s",
                             PermissionDecision::Block));
  ASSERT_TRUE(store.remember(kSite, PermissionKind::Microphone, "", PermissionDecision::Block));
  const std::string text = fileText();
  auto all = reopened();
  EXPECT_EQ(all->find(kLoopback6, PermissionKind::ProtectedMedia, "a=b [c]\\s"),
            PermissionDecision::Block);

  // The answers are written in the order of their keys: the loopback one comes first.
  const std::size_t first = text.find("[answer 1]");
  const std::size_t second = text.find("[answer 2]");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  const std::size_t firstBody = text.find('\n', first) + 1;
  const struct {
    const char* what;
    std::string text;
  } edits[] = {
      {"the group deleted", text.substr(0, first) + text.substr(second)},
      {"the lines under its name deleted", text.substr(0, firstBody) + text.substr(second)},
  };
  for (const auto& e : edits) {
    writeFile(e.text);
    auto edited = reopened();
    EXPECT_EQ(edited->find(kLoopback6, PermissionKind::ProtectedMedia, "a=b [c]\\s"), std::nullopt)
        << e.what;
    EXPECT_EQ(edited->find(kSite, PermissionKind::Camera), PermissionDecision::Allow) << e.what;
    EXPECT_EQ(edited->find(kSite, PermissionKind::Microphone), PermissionDecision::Block) << e.what;
  }
}

TEST_F(PermissionStoreTest, ADamagedFileReadsAsNothingRemembered) {
  PermissionStore store(dir_.string());
  ASSERT_TRUE(store.remember(kSite, PermissionKind::Notifications, "", PermissionDecision::Allow));
  const std::string good = fileText();
  const std::string entry = "\n[answer 9]\norigin=https://b.example\nwhat=camera\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"an unknown answer", good + entry + "answer=maybe\n"},
      {"an unknown kind",
       good + "\n[answer 9]\norigin=https://b.example\nwhat=telepathy\nanswer=allow\n"},
      {"no answer", good + entry},
      {"no origin", good + "\n[answer 9]\nwhat=camera\nanswer=allow\n"},
      {"an origin that is not one",
       good + "\n[answer 9]\norigin=null\nwhat=camera\nanswer=allow\n"},
      {"a detail with a line end", good + entry + "detail=a\\nb\nanswer=allow\n"},
      {"an unknown key", good + entry + "answer=allow\nexpires=never\n"},
      {"an unreadable line", good + entry + "answer=allow\nallow\n"},
      {"a NUL", good + entry + "answer=allow\0\n"s},
      {"cut off in the last line", good.substr(0, good.size() - 3)},
      {"no header", good.substr(good.find('\n') + 1)},
      {"the old header", "# Tavrin permissions 1\n" + good.substr(good.find('\n') + 1)},
  };
  for (const auto& c : cases) {
    writeFile(c.text);
    auto read = reopened();
    EXPECT_EQ(read->find(kSite, PermissionKind::Notifications), std::nullopt) << c.what;
    EXPECT_EQ(read->find("https://b.example", PermissionKind::Camera), std::nullopt) << c.what;
  }
  writeFile(good + entry + "answer=allow\n\n# a person's note\n");
  EXPECT_EQ(reopened()->find("https://b.example", PermissionKind::Camera),
            PermissionDecision::Allow);
}

}  // namespace
}  // namespace tavrin
