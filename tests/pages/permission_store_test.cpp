/*
 * Checks that stored permission answers come through reading, rewriting and hand edits of their
 * file. A test puts text in place with writeFile or lets a store write it, opens a new store with
 * reopened, and asks find what was understood. Where remember follows, it rewrites the file, and
 * another reopened store shows that the result reached the disk and not just the memory of the
 * first one. The number of entries in dir_ tells whether a rewrite replaced the one file or also
 * left something beside it.
 */
#include "pages/permission_store.h"
#include "permission_files.h"

#include <gtest/gtest.h>

#include <chrono>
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
// This origin sorts before kSite, since '[' comes before 'n' in byte order. The deletion test
// depends on that: the answer for this origin is written as the first group even though it is
// remembered second.
constexpr const char* kLoopback6 = "https://[::1]:8443";

using PermissionStoreTest = testing::PermissionFilesTest;

// A line has four fields, and an empty detail still keeps its place, hence the two tabs in a row
// after "camera". The note standing between two answers must not stop the one below it from being
// read.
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
  // find without a detail asks for the answer kept under the empty detail, the same one that
  // remember stores when it is given "".
  EXPECT_EQ(store->find(kLoopback6, PermissionKind::Camera), PermissionDecision::Allow);
  EXPECT_EQ(store->find(kSite, PermissionKind::Notifications), PermissionDecision::Block);
  EXPECT_EQ(store->find(kSite, PermissionKind::StorageAccess, "ads.example.net"),
            PermissionDecision::Allow);

  // The next answer writes them all in the current form, in the same file.
  ASSERT_TRUE(store->remember(kSite, PermissionKind::Location, "", PermissionDecision::Allow));
  // rfind with position 0 can match nowhere but at the start of the text, so this is a prefix
  // test: the new header must be the very first thing in the file.
  EXPECT_EQ(fileText().rfind("# Tavrin permissions 2\n", 0), 0u) << fileText();
  auto again = reopened();
  // One new answer was remembered, yet the whole file was rewritten. The three old answers have to
  // be carried over into the new form, or the change of form would lose them.
  EXPECT_EQ(again->find(kLoopback6, PermissionKind::Camera), PermissionDecision::Allow);
  EXPECT_EQ(again->find(kSite, PermissionKind::Notifications), PermissionDecision::Block);
  EXPECT_EQ(again->find(kSite, PermissionKind::StorageAccess, "ads.example.net"),
            PermissionDecision::Allow);
  EXPECT_EQ(again->find(kSite, PermissionKind::Location), PermissionDecision::Allow);
  // A single entry in the folder means that the old form was replaced in place, with neither a
  // copy of it nor a temporary file left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(PermissionStoreTest, DeletingAGroupForgetsThatAnswerOnly) {
  PermissionStore store(dir_.string());
  ASSERT_TRUE(store.remember(kSite, PermissionKind::Camera, "", PermissionDecision::Allow));
  // The detail holds '=', a blank, brackets and a backslash, which all have a meaning of their own
  // somewhere in the file's form. It has to come back character for character, or find would miss
  // it.
  ASSERT_TRUE(store.remember(kLoopback6, PermissionKind::ProtectedMedia, "a=b [c]\\s",
                             PermissionDecision::Block));
  ASSERT_TRUE(store.remember(kSite, PermissionKind::Microphone, "", PermissionDecision::Block));
  // Taken once, before any edit, so that both edits start from the full text and not from what the
  // other one left.
  const std::string text = fileText();
  auto all = reopened();
  EXPECT_EQ(all->find(kLoopback6, PermissionKind::ProtectedMedia, "a=b [c]\\s"),
            PermissionDecision::Block);

  // The answers are written in the order of their keys: the loopback one comes first.
  const std::size_t first = text.find("[answer 1]");
  const std::size_t second = text.find("[answer 2]");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  // The offset just past the line end of "[answer 1]". Cutting from here to "[answer 2]" leaves
  // the group name standing with nothing below it.
  const std::size_t firstBody = text.find('\n', first) + 1;
  // The first edit leaves a file whose numbering starts at 2, the second one leaves an empty
  // group. Neither the gap nor the empty group may disturb the answers that follow.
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
    // nullopt means that no answer is kept, so the person would be asked again; that differs from
    // a kept Block. The two checks below share one origin, which shows that answers are told apart
    // by kind as well.
    EXPECT_EQ(edited->find(kLoopback6, PermissionKind::ProtectedMedia, "a=b [c]\\s"), std::nullopt)
        << e.what;
    EXPECT_EQ(edited->find(kSite, PermissionKind::Camera), PermissionDecision::Allow) << e.what;
    EXPECT_EQ(edited->find(kSite, PermissionKind::Microphone), PermissionDecision::Block) << e.what;
  }
}

// Two sound answers, a "block" and an "allow", around one damaged answer: the damage costs only
// itself, now and after the next answer rewrites the file.
TEST_F(PermissionStoreTest, ADamagedAnswerCostsOnlyItself) {
  // The pieces below are joined in different orders. In the grouped form each one ends its last
  // line, and the later groups bring their own blank line in front, so any order gives well-formed
  // text around the damage.
  const std::string header = "# Tavrin permissions 2\n";
  const std::string blocked = "[answer 1]\norigin=https://a.example\nwhat=camera\nanswer=block\n";
  const std::string allowed =
      "\n[answer 3]\norigin=https://c.example\nwhat=storage-access\ndetail=ads.example\n"
      "answer=allow\n";
  // Stops before the answer line, so that a case can append its own fault, or nothing for "no
  // answer". Cases with a fault in the origin or the kind spell out the whole group instead.
  const std::string damaged = "\n[answer 2]\norigin=https://b.example\nwhat=camera\n";
  const std::string tabHeader = "# Tavrin permissions 1\n";
  const std::string tabBlocked = "https://a.example\tcamera\t\tblock\n";
  const std::string tabAllowed = "https://c.example\tstorage-access\tads.example\tallow\n";
  // The text of the NUL case carries the s suffix because a plain literal would end at the NUL. In
  // the cut-off cases the damage stands last and has no line end: "answer=allow" followed by
  // "detail=ads.exa" must not count as an answer for the shortened detail.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"an unknown answer", header + blocked + damaged + "answer=maybe\n" + allowed},
      {"an unknown kind",
       header + blocked + "\n[answer 2]\norigin=https://b.example\nwhat=telepathy\nanswer=allow\n" +
           allowed},
      {"no answer", header + blocked + damaged + allowed},
      {"no origin", header + blocked + "\n[answer 2]\nwhat=camera\nanswer=allow\n" + allowed},
      {"an origin that is not one",
       header + blocked + "\n[answer 2]\norigin=null\nwhat=camera\nanswer=allow\n" + allowed},
      {"a detail with a line end",
       header + blocked + damaged + "detail=a\\nb\nanswer=allow\n" + allowed},
      {"an unknown key", header + blocked + damaged + "answer=allow\nexpires=never\n" + allowed},
      // It might have been the answer's detail: the answer goes with it.
      {"an unreadable line", header + blocked + damaged + "answer=allow\ndetail\n" + allowed},
      {"a NUL", header + blocked + damaged + "answer=allow\n\0\n"s + allowed},
      {"a damaged group name",
       header + blocked + "\n[answer 2\norigin=https://b.example\n" + allowed},
      {"a stray line before the first group", header + "stray\n" + blocked + allowed},
      {"cut off in the last answer", header + blocked + allowed + damaged + "answer=all"},
      {"cut off in a detail after the answer",
       header + blocked + allowed + damaged + "answer=allow\ndetail=ads.exa"},
      {"tab-separated: an unknown answer",
       tabHeader + tabBlocked + "https://b.example\tcamera\t\tmaybe\n" + tabAllowed},
      {"tab-separated: an unknown kind",
       tabHeader + tabBlocked + "https://b.example\ttelepathy\t\tallow\n" + tabAllowed},
      {"tab-separated: too few fields",
       tabHeader + tabBlocked + "https://b.example\tcamera\tallow\n" + tabAllowed},
      {"tab-separated: an origin that is not one",
       tabHeader + tabBlocked + "null\tcamera\t\tallow\n" + tabAllowed},
      {"tab-separated: cut off in the last line",
       tabHeader + tabBlocked + tabAllowed + "https://b.example\tcamera\t\tallo"},
  };
  for (const auto& c : cases) {
    // Clears the whole folder, so that the entry count at the end of the round concerns this case
    // alone.
    fs::remove_all(dir_);
    writeFile(c.text);
    auto store = reopened();
    EXPECT_EQ(store->find("https://a.example", PermissionKind::Camera), PermissionDecision::Block)
        << c.what;
    EXPECT_EQ(store->find("https://c.example", PermissionKind::StorageAccess, "ads.example"),
              PermissionDecision::Allow)
        << c.what;
    // The damaged answer must read as no answer at all. In several cases its group does say
    // "allow", so taking the readable part would grant something from a damaged record.
    EXPECT_EQ(store->find("https://b.example", PermissionKind::Camera), std::nullopt) << c.what;
    // The permission for ads.example must not widen to the empty detail, which is a different key
    // under the same origin and kind.
    EXPECT_EQ(store->find("https://c.example", PermissionKind::StorageAccess), std::nullopt)
        << c.what;

    // This rewrites the file from what was understood, so the sound answers are checked a second
    // time: reading past the damage is of little use if the next write drops them.
    ASSERT_TRUE(store->remember(kSite, PermissionKind::Location, "", PermissionDecision::Allow));
    auto again = reopened();
    EXPECT_EQ(again->find("https://a.example", PermissionKind::Camera), PermissionDecision::Block)
        << c.what;
    EXPECT_EQ(again->find("https://c.example", PermissionKind::StorageAccess, "ads.example"),
              PermissionDecision::Allow)
        << c.what;
    EXPECT_EQ(again->find(kSite, PermissionKind::Location), PermissionDecision::Allow) << c.what;
    // One entry means that a partly damaged file is rewritten in place. Moving it aside is for
    // files from which nothing can be read, where the next test expects two entries.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << c.what;
  }

  // Blanks an editor leaves around a word, and a person's notes (the last one without its line
  // end), are no damage.
  for (const std::string& text :
       {header + blocked.substr(0, blocked.size() - 1) + " \n" + allowed + "\n# a note",
        tabHeader + "https://a.example\tcamera\t\tblock \n" + tabAllowed}) {
    // In the first text the last line end of the block answer is cut off and put back behind a
    // blank, giving "answer=block ". Compared with that blank still on it, the word would match no
    // known answer and the block would be lost.
    writeFile(text);
    auto store = reopened();
    EXPECT_EQ(store->find("https://a.example", PermissionKind::Camera), PermissionDecision::Block)
        << text;
    EXPECT_EQ(store->find("https://c.example", PermissionKind::StorageAccess, "ads.example"),
              PermissionDecision::Allow)
        << text;
  }
}

// A file that cannot be read as answers is never written over: the next answer first moves it
// aside, byte for byte, under a name of its own.
TEST_F(PermissionStoreTest, AnUnreadableFileIsMovedAsideBeforeTheNextAnswer) {
  using namespace std::chrono;
  // A fixed moment, so that the file name can be foretold. The 700 milliseconds are dropped and
  // not rounded: 17:15:00.700 gives 171500 in the name, not 171501.
  const system_clock::time_point when =
      sys_days{year{2026} / 12 / 15} + hours{17} + minutes{15} + seconds{0} + milliseconds{700};
  const std::string aside = "permissions.unreadable-20261215T171500Z";
  const std::string answer = "[answer 1]\norigin=https://a.example\nwhat=camera\nanswer=block\n";
  // The junk starts with a NUL, so its length is given outright; 12 is the 11 written bytes and
  // the literal's closing NUL. The last case has a good header but its sole answer is damaged,
  // which counts as unreadable, unlike the same damage beside sound answers.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"binary junk", std::string("\0\xff\x01garbage\n", 12)},
      {"no header", answer},
      {"a version this program does not know", "# Tavrin permissions 3\n" + answer},
      {"the old header over the new form", "# Tavrin permissions 1\n" + answer},
      {"not one answer to read",
       "# Tavrin permissions 2\n[answer 1]\norigin=https://a.example\n"
       "what=camera\nanswer=bloc\n"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    writeFile(c.text);
    // The store takes its time from this function, so each case moves its file aside under the
    // same foretold name.
    auto store = reopened([when] { return when; });
    EXPECT_EQ(store->find("https://a.example", PermissionKind::Camera), std::nullopt) << c.what;
    EXPECT_EQ(fileText(), c.text) << c.what;  // reading moves nothing

    ASSERT_TRUE(store->remember(kSite, PermissionKind::Camera, "", PermissionDecision::Allow))
        << c.what;
    // Binary mode keeps line ends and control bytes as they are on disk, which a byte-for-byte
    // comparison needs on every platform.
    std::ifstream in(dir_ / aside, std::ios::binary);
    std::stringstream moved;
    moved << in.rdbuf();
    EXPECT_EQ(moved.str(), c.text) << c.what;
    auto again = reopened();
    EXPECT_EQ(again->find(kSite, PermissionKind::Camera), PermissionDecision::Allow) << c.what;
    EXPECT_EQ(again->find("https://a.example", PermissionKind::Camera), std::nullopt) << c.what;
    // The two entries are the file moved aside and the newly written one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2) << c.what;
  }

  // The name is taken, by a file moved aside in the same second: the next one takes another.
  writeFile("junk again\n");
  // Nothing cleared the folder after the loop, so the file moved aside in the last case is still
  // there, and the same clock asks for the same name again.
  auto store = reopened([when] { return when; });
  ASSERT_TRUE(store->remember(kSite, PermissionKind::Camera, "", PermissionDecision::Block));
  std::ifstream first(dir_ / aside, std::ios::binary),
      second(dir_ / (aside + "-1"), std::ios::binary);
  std::stringstream firstText, secondText;
  firstText << first.rdbuf();
  secondText << second.rdbuf();
  // The earlier file must still hold the text of the last case. Had the second move written over
  // it, the person's first file would be gone.
  EXPECT_EQ(firstText.str(), cases[std::size(cases) - 1].text);
  EXPECT_EQ(secondText.str(), "junk again\n");
  EXPECT_EQ(reopened()->find(kSite, PermissionKind::Camera), PermissionDecision::Block);
}

}  // namespace
}  // namespace tavrin
