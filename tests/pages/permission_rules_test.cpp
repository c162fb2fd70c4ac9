/*
 * Tests the permission store and the rules built on it against a real file in a temporary folder.
 * A request enters PermissionRules::decide, which answers from the store, refuses, or shows an
 * alert through the fake navigator. Pressing a button on that alert hands the decision to the
 * waiting callback and, for an origin that can be remembered, writes it to the store. Reading the
 * file with a second store then shows what the next start would find. The last test walks through
 * the permission kinds to check their names and prompt texts.
 */
#include "pages/permission_rules.h"
#include "pages/permission_texts.h"
#include "permission_files.h"
#include "support/fake_navigator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSite = "https://news.example.com";
// The host here is the parent domain of the one in kSite, so a lookup that matched by domain
// suffix would mix the two up.
constexpr const char* kOther = "https://example.com:8443";

using PermissionTest = testing::PermissionFilesTest;

TEST_F(PermissionTest, AnswersSurviveARestartAndOriginsStayApart) {
  PermissionStore store(dir_.string());
  store.load();  // nothing there yet: the directory does not even exist
  // The result tells whether the answer reached the file, so each of these calls must also have
  // created or rewritten it.
  ASSERT_TRUE(store.remember(kSite, PermissionKind::Notifications, "", PermissionDecision::Allow));
  ASSERT_TRUE(store.remember(kSite, PermissionKind::Camera, "", PermissionDecision::Block));
  ASSERT_TRUE(store.remember(kOther, PermissionKind::Notifications, "", PermissionDecision::Block));
  // The third argument is part of the key: allowing ads.example.net says nothing about
  // other.example.net, as the lookups below check.
  ASSERT_TRUE(store.remember(kSite, PermissionKind::StorageAccess, "ads.example.net",
                             PermissionDecision::Allow));
  // A later answer replaces the earlier one.
  ASSERT_TRUE(store.remember(kSite, PermissionKind::Camera, "", PermissionDecision::Allow));

  // A second store object, so the answers below can come only from the file and not from the first
  // store's memory.
  auto again = reopened();
  EXPECT_EQ(again->find(kSite, PermissionKind::Notifications), PermissionDecision::Allow);
  EXPECT_EQ(again->find(kOther, PermissionKind::Notifications), PermissionDecision::Block);
  EXPECT_EQ(again->find(kSite, PermissionKind::Camera), PermissionDecision::Allow);
  // An empty result means never answered, which callers must be able to tell from Block, since
  // only the former leads to a prompt.
  EXPECT_EQ(again->find(kOther, PermissionKind::Camera), std::nullopt);
  EXPECT_EQ(again->find(kSite, PermissionKind::Microphone), std::nullopt);
  // Same host, other scheme or port: another origin.
  EXPECT_EQ(again->find("http://news.example.com", PermissionKind::Notifications), std::nullopt);
  EXPECT_EQ(again->find("https://news.example.com:444", PermissionKind::Notifications),
            std::nullopt);
  EXPECT_EQ(again->find(kSite, PermissionKind::StorageAccess, "ads.example.net"),
            PermissionDecision::Allow);
  EXPECT_EQ(again->find(kSite, PermissionKind::StorageAccess, "other.example.net"), std::nullopt);
  EXPECT_EQ(again->notificationOrigins(PermissionDecision::Allow), std::vector<std::string>{kSite});
  EXPECT_EQ(again->notificationOrigins(PermissionDecision::Block),
            std::vector<std::string>{kOther});

  // Only the owner may read what the person allowed, and no temporary file is left behind.
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / PermissionStore::kFileName).c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the access bits to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// What cannot be read as answers gives none (the permission store's tests follow a damaged answer
// and the file that is moved aside).
TEST_F(PermissionTest, AnUnreadableFileReadsAsNothingRemembered) {
  PermissionStore store(dir_.string());
  ASSERT_TRUE(store.remember(kSite, PermissionKind::Notifications, "", PermissionDecision::Allow));
  ASSERT_TRUE(store.remember(kOther, PermissionKind::Location, "", PermissionDecision::Block));
  // The valid text comes from the store itself, so the cases below follow the file format without
  // spelling it out.
  const std::string good = fileText();
  // Proves first that the untouched text reads back; without this, finding nothing in the damaged
  // cases would show little.
  ASSERT_EQ(reopened()->find(kSite, PermissionKind::Notifications), PermissionDecision::Allow);

  // The header is the first line with its newline. Cutting exactly that for the "no header" case
  // leaves the answer lines whole, so only the missing header can make them unreadable.
  const std::string header = good.substr(0, good.find('\n') + 1);
  // The junk text is built with an explicit length because it starts with a zero byte, where a
  // plain C string would end.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no header", good.substr(header.size())},
      {"binary junk", std::string("\0\xff\x01garbage\n", 12)},
  };
  for (const auto& c : cases) {
    writeFile(c.text);
    auto store = reopened();
    EXPECT_EQ(store->find(kSite, PermissionKind::Notifications), std::nullopt) << c.what;
    EXPECT_EQ(store->find(kOther, PermissionKind::Location), std::nullopt) << c.what;
    EXPECT_TRUE(store->notificationOrigins(PermissionDecision::Allow).empty()) << c.what;
  }

  // A person's own comment lines and blank lines are no damage.
  writeFile(good + "\n# keep this one\n");
  EXPECT_EQ(reopened()->find(kSite, PermissionKind::Notifications), PermissionDecision::Allow);
}

TEST_F(PermissionTest, OnlyRealOriginsAreKept) {
  // These fail for different reasons, such as a missing host, a path, a user part, or a tab or
  // newline inside the text.
  for (const char* origin :
       {"", "null", "file://", "data:", "https://", "about:blank", "https://a.example/path",
        "https://a.example\tcamera", "https://user@a.example", "https://a.example\n"}) {
    PermissionStore store(dir_.string());
    EXPECT_FALSE(store.remember(origin, PermissionKind::Camera, "", PermissionDecision::Allow))
        << origin;
    // A refused origin is not kept in memory either, unlike an answer whose write failed.
    EXPECT_EQ(store.find(origin, PermissionKind::Camera), std::nullopt) << origin;
  }
  PermissionStore store(dir_.string());
  // The detail is checked as strictly as the origin: here the origin is fine and the newline in
  // the detail alone causes the refusal.
  EXPECT_FALSE(store.remember(kSite, PermissionKind::StorageAccess, "a.example\nb",
                              PermissionDecision::Allow));
  EXPECT_FALSE(fs::exists(dir_ / PermissionStore::kFileName));
  // Plain http and an explicit port are accepted, so the check is about the form of an origin and
  // not about its scheme being https.
  EXPECT_TRUE(PermissionStore::rememberable("http://127.0.0.1:8080"));
  EXPECT_TRUE(PermissionStore::rememberable(kSite));
}

TEST_F(PermissionTest, AFailedWriteKeepsTheAnswerForThisRun) {
  // The state directory's place is taken by a file: nothing can be written there.
  fs::create_directories(dir_.parent_path());
  // A regular file at the folder's own path makes creating the folder fail for any user, which
  // removing write permission would not do for root.
  std::ofstream(dir_) << "in the way";
  PermissionStore store(dir_.string());
  EXPECT_FALSE(store.remember(kSite, PermissionKind::Camera, "", PermissionDecision::Allow));
  // False from remember therefore does not mean forgotten: the file lacks the answer, but this
  // store object still gives it until it is destroyed.
  EXPECT_EQ(store.find(kSite, PermissionKind::Camera), PermissionDecision::Allow);
}

// ---------------------------------------------------------------------------------------------

class PermissionRulesTest : public PermissionTest {
 protected:
  // The rules share the store with the fixture, so a test can plant answers before a request and
  // look them up after it. The third argument is called when a notification answer is recorded.
  PermissionRulesTest() : store_(std::make_shared<PermissionStore>(dir_.string())) {
    rules_ = std::make_unique<PermissionRules>(
        navigator_, store_, [this](const PermissionStore&) { ++notificationUpdates_; });
  }

  // Asks and records the answers given, in order.
  void ask(PermissionRequest request) {
    // The callback may run inside this call, when the decision is already known, or later when a
    // button is pressed, so answers_ is in order of delivery and not of asking.
    rules_->decide(request, [this](PermissionDecision d) { answers_.push_back(d); });
  }

  // Alerts still shown when a test ends refuse as they go: what they answer to goes last.
  std::vector<PermissionDecision> answers_;
  int notificationUpdates_ = 0;
  testing::FakeNavigator navigator_;
  std::shared_ptr<PermissionStore> store_;
  std::unique_ptr<PermissionRules> rules_;
};

TEST_F(PermissionRulesTest, APromptsAnswerIsGivenAndRememberedPerOrigin) {
  for (PermissionDecision choice : {PermissionDecision::Allow, PermissionDecision::Block}) {
    SCOPED_TRACE(choice == PermissionDecision::Allow ? "Allow" : "Block");
    // Each round needs its own origin, because the Allow stored in the first would answer the
    // second without a prompt.
    const std::string origin =
        choice == PermissionDecision::Allow ? "https://a.example" : "https://b.example";
    answers_.clear();
    // The last field says whether the machine can provide the thing at all. mayAsk is left at its
    // default, which permits a prompt.
    ask({origin, PermissionKind::Notifications, "", true});
    ASSERT_EQ(navigator_.dialogs.size(), 1u);
    // A reference into the navigator's list: it must not be used after the press below, which
    // removes the alert.
    const AlertDialog& alert = navigator_.dialogs.back();
    EXPECT_EQ(alert.title, "Show notifications?");
    EXPECT_EQ(alert.content, origin.substr(8) + " wants to show notifications on your desktop.");
    ASSERT_EQ(alert.actions.size(), 2u);
    EXPECT_EQ(alert.actions[0].label, "Block");
    EXPECT_EQ(alert.actions[1].label, "Allow");
    EXPECT_TRUE(answers_.empty());

    navigator_.press(choice == PermissionDecision::Allow ? "Allow" : "Block");
    EXPECT_TRUE(navigator_.dialogs.empty());
    EXPECT_EQ(answers_, std::vector<PermissionDecision>{choice});

    // Asked again, in this run or the next: the same answer, without a prompt.
    ask({origin, PermissionKind::Notifications, "", true});
    EXPECT_TRUE(navigator_.dialogs.empty());
    EXPECT_EQ(reopened()->find(origin, PermissionKind::Notifications), choice);
  }
  // The list was cleared at the start of the second round, so it holds that round's two answers:
  // one from the prompt and one from the store.
  EXPECT_EQ(answers_, (std::vector<PermissionDecision>{PermissionDecision::Block,
                                                       PermissionDecision::Block}));
  // One update for each prompt answered; the two repeats served from the store add none.
  EXPECT_EQ(notificationUpdates_, 2);

  // Another origin, or another thing from the same origin, is asked about anew.
  ask({"https://a.example:8443", PermissionKind::Notifications, "", true});
  ask({"https://a.example", PermissionKind::Location, "", true});
  // One alert for the other port and one for the other kind. Both are still open when the test
  // ends.
  EXPECT_EQ(navigator_.dialogs.size(), 2u);
}

TEST_F(PermissionRulesTest, WhatTheMachineCannotGiveIsRefusedWithoutAsking) {
  // The stored Allow is there to show the order of checks: a missing device refuses before the
  // store is consulted.
  ASSERT_TRUE(store_->remember(kSite, PermissionKind::Camera, "", PermissionDecision::Allow));
  ask({kSite, PermissionKind::Camera, "", false});
  ask({kSite, PermissionKind::Location, "", false});
  EXPECT_TRUE(navigator_.dialogs.empty());
  EXPECT_EQ(answers_, (std::vector<PermissionDecision>{PermissionDecision::Block,
                                                       PermissionDecision::Block}));
  // Nothing is remembered: once a location service runs, the site is asked.
  EXPECT_EQ(store_->find(kSite, PermissionKind::Location), std::nullopt);
  ask({kSite, PermissionKind::Location, "", true});
  EXPECT_EQ(navigator_.dialogs.size(), 1u);
}

TEST_F(PermissionRulesTest, ClosingThePromptRefusesForNowAndRemembersNothing) {
  ask({kSite, PermissionKind::Microphone, "", true});
  ask({kSite, PermissionKind::Microphone, "", true});  // the page asks twice: one alert
  // The second request joins the open alert instead of adding another, and closing it answers both
  // callbacks.
  ASSERT_EQ(navigator_.dialogs.size(), 1u);
  navigator_.goBack();  // Escape, or a press beside the alert
  EXPECT_EQ(answers_, (std::vector<PermissionDecision>{PermissionDecision::Block,
                                                       PermissionDecision::Block}));
  // Closing differs from pressing Block: the page gets the same refusal, but nothing is stored, so
  // the next request prompts again.
  EXPECT_EQ(store_->find(kSite, PermissionKind::Microphone), std::nullopt);
  EXPECT_FALSE(fs::exists(dir_ / PermissionStore::kFileName));

  ask({kSite, PermissionKind::Microphone, "", true});
  ASSERT_EQ(navigator_.dialogs.size(), 1u);
  navigator_.press("Allow");
  EXPECT_EQ(answers_.back(), PermissionDecision::Allow);
  // Two refusals from the closed alert and one Allow from the new one.
  EXPECT_EQ(answers_.size(), 3u);
}

TEST_F(PermissionRulesTest, AQueryLearnsOnlyWhatIsDecided) {
  ASSERT_TRUE(store_->remember(kSite, PermissionKind::Location, "", PermissionDecision::Block));
  int undecided = 0;
  // Location has a stored answer and Notifications has none, so one query is answered and the
  // other is not.
  for (PermissionKind kind : {PermissionKind::Location, PermissionKind::Notifications}) {
    PermissionRequest query{kSite, kind, "", true};
    query.mayAsk = false;
    // Dropped uncalled when nothing is decided.
    auto counted = std::shared_ptr<int>(new int(0), [&undecided](int* answered) {
      // Runs when the last copy of the pointer goes away, and adds one if the callback was never
      // called by then.
      undecided += *answered == 0;
      delete answered;
    });
    // The callback holds its own copy of `counted`. If the rules kept an unanswered callback
    // instead of dropping it, the deleter would not have run and `undecided` would still be 0
    // below.
    rules_->decide(query, [this, counted](PermissionDecision d) {
      ++*counted;
      answers_.push_back(d);
    });
  }
  EXPECT_TRUE(navigator_.dialogs.empty());
  EXPECT_EQ(answers_, std::vector<PermissionDecision>{PermissionDecision::Block});
  EXPECT_EQ(undecided, 1);
}

TEST_F(PermissionRulesTest, PagesWithoutAnOriginAreAskedEveryTime) {
  ask({"", PermissionKind::ClipboardRead, "", true});
  ASSERT_EQ(navigator_.dialogs.size(), 1u);
  EXPECT_EQ(navigator_.dialogs.back().content, "This page wants to read what you have copied.");
  navigator_.press("Allow");
  ask({"", PermissionKind::ClipboardRead, "", true});
  // The earlier Allow was given but not remembered, so this second alert is still waiting and
  // answers_ holds one entry.
  EXPECT_EQ(navigator_.dialogs.size(), 1u);
  EXPECT_EQ(answers_, std::vector<PermissionDecision>{PermissionDecision::Allow});
  EXPECT_FALSE(fs::exists(dir_ / PermissionStore::kFileName));
}

TEST_F(PermissionRulesTest, DeviceNamesGoOnlyToSitesAllowedACameraOrMicrophone) {
  ASSERT_TRUE(store_->remember(kSite, PermissionKind::Microphone, "", PermissionDecision::Allow));
  ASSERT_TRUE(store_->remember(kOther, PermissionKind::Camera, "", PermissionDecision::Block));
  // No one is prompted for a device list; the decision is derived from the camera and microphone
  // answers. The first site has a microphone Allow, the second only a camera Block, and the third
  // has no answers and is refused.
  ask({kSite, PermissionKind::DeviceList, "", true});
  ask({kOther, PermissionKind::DeviceList, "", true});
  ask({"https://new.example", PermissionKind::DeviceList, "", true});
  EXPECT_TRUE(navigator_.dialogs.empty());
  EXPECT_EQ(answers_,
            (std::vector<PermissionDecision>{PermissionDecision::Allow, PermissionDecision::Block,
                                             PermissionDecision::Block}));
}

TEST_F(PermissionRulesTest, APromptOutlivingTheRulesStillAnswers) {
  ask({kSite, PermissionKind::PointerLock, "", true});
  // The alert is still open, so its buttons must work without the rules object: the press has to
  // reach both the page's callback and the store.
  rules_.reset();
  navigator_.press("Allow");
  EXPECT_EQ(answers_, std::vector<PermissionDecision>{PermissionDecision::Allow});
  EXPECT_EQ(reopened()->find(kSite, PermissionKind::PointerLock), PermissionDecision::Allow);
}

TEST(PermissionKindNames, RoundTripAndEveryKindHasAPrompt) {
  // Relies on StorageAccess being the highest value with no gaps below it. A kind added after it
  // would not be tested until this bound is moved.
  for (int i = 0; i <= static_cast<int>(PermissionKind::StorageAccess); ++i) {
    const auto kind = static_cast<PermissionKind>(i);
    EXPECT_EQ(permissionKindFromName(permissionKindName(kind)), kind) << i;
    const PermissionPromptText text = describePermission({kSite, kind, "x.example", true});
    // "Allow?" is treated as the title of a kind that has no text of its own, so a new kind
    // without a prompt fails here.
    EXPECT_NE(text.title, "Allow?") << i;
    EXPECT_NE(text.content.find("news.example.com"), std::string::npos) << i;
  }
}

}  // namespace
}  // namespace tavrin
