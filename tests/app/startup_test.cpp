#include "shell/startup.h"
#include "platform/linux/move_aside.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/manual_loop.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The frame start-up writes on a first run: "history" holding an empty generic list.
const Bytes kHistoryFrame = {0x16, 0x00, 0x00, 0x00, 0x01, 0x07, 0x68, 0x69, 0x73, 0x74, 0x6F,
                             0x72, 0x79, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x4A, 0xE1, 0xEF, 0x06};

// A frame for text key "history" with the given encoded value (type id and payload).
Bytes historyFrame(const Bytes& value) {
  Bytes f = {0, 0, 0, 0, 0x01, 0x07, 'h', 'i', 's', 't', 'o', 'r', 'y'};
  f.insert(f.end(), value.begin(), value.end());
  const uint32_t len = static_cast<uint32_t>(f.size() + 4);
  for (int i = 0; i < 4; ++i) f[i] = static_cast<uint8_t>(len >> (8 * i));
  const uint32_t crc = static_cast<uint32_t>(crc32(0L, f.data(), static_cast<uInt>(f.size())));
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return f;
}

Bytes readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Answers the query on a later turn of the loop, as the real one does.
class FakeDocuments final : public DocumentsDirectory {
 public:
  FakeDocuments(Loop& loop, Result<std::string> answer) : loop_(loop), answer_(std::move(answer)) {}
  void query(std::function<void(Result<std::string>)> done) override {
    loop_.post([this, done = std::move(done)] { done(answer_); });
  }

 private:
  Loop& loop_;
  Result<std::string> answer_;
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavrin-startup-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    docs = root / "Documents";
  }
  void TearDown() override { fs::remove_all(root); }

  // Runs start-up against `dir` and the loop until nothing is left to do.
  void run(Result<std::string> dir) {
    FakeDocuments documents(loop, std::move(dir));
    startUp(StartupSteps{documents, store,
                         [this] {
                           events.push_back("bars");
                           // The box is opened only after this step.
                           boxFileAtBars = fs::exists(docs / "browser.kvbx");
                         },
                         [this] {
                           events.push_back("root");
                           boxBytesAtRoot = readFile(docs / "browser.kvbx");
                         }},
            [this](std::optional<StartupFailure> f) {
              events.push_back("done");
              completed = true;
              failure = std::move(f);
            });
    loop.runPending();
    ASSERT_TRUE(loop.idle()) << "start-up left timers behind";
  }

  fs::path root, docs;
  testing::ManualLoop loop;
  storage::BoxStore store{loop};
  std::vector<std::string> events;
  bool boxFileAtBars = false;
  Bytes boxBytesAtRoot;
  bool completed = false;
  std::optional<StartupFailure> failure;
};

TEST_F(StartupTest, FirstRunRunsTheStepsInOrderAndSeedsHistory) {
  run(docs.string());

  ASSERT_TRUE(completed) << "start-up never completed";
  ASSERT_FALSE(failure.has_value()) << failure->error.message;
  EXPECT_EQ(events, (std::vector<std::string>{"bars", "root", "done"}));
  EXPECT_FALSE(boxFileAtBars) << "box \"browser\" was opened before the system bar request";
  EXPECT_TRUE(boxBytesAtRoot.empty()) << "the root waited for the history write";
  EXPECT_EQ(readFile(docs / "browser.kvbx"), kHistoryFrame);
  EXPECT_TRUE(fs::exists(docs / "browser.lock"));
}

TEST_F(StartupTest, HistoryIsReplacedOnlyWhenItHoldsNothing) {
  struct Case {
    const char* name;
    Bytes stored;
    Bytes expected;
  };
  const Bytes null = historyFrame({0x00});
  const Bytes emptyList = kHistoryFrame;
  const Bytes text = historyFrame({0x04, 0x01, 0x00, 0x00, 0x00, 'x'});
  const Bytes emptyTextList = historyFrame({0x09, 0x00, 0x00, 0x00, 0x00});
  Bytes nullThenList = null;
  nullThenList.insert(nullThenList.end(), kHistoryFrame.begin(), kHistoryFrame.end());
  const Case cases[] = {
      {"stored null is replaced", null, nullThenList},
      {"empty generic list stays", emptyList, emptyList},
      {"text stays", text, text},
      {"empty text list stays", emptyTextList, emptyTextList},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store and directory per case: a store keeps its boxes open.
    testing::ManualLoop caseLoop;
    storage::BoxStore caseStore(caseLoop);
    const fs::path dir = root / ("case-" + std::to_string(&c - cases));
    fs::create_directories(dir);
    writeFile(dir / "browser.kvbx", c.stored);

    FakeDocuments documents(caseLoop, dir.string());
    bool rootStarted = false;
    bool ended = false;
    std::optional<StartupFailure> caseFailure;
    startUp(StartupSteps{documents, caseStore, [] {}, [&] { rootStarted = true; }},
            [&](std::optional<StartupFailure> f) {
              ended = true;
              caseFailure = std::move(f);
            });
    caseLoop.runPending();

    ASSERT_TRUE(ended);
    ASSERT_FALSE(caseFailure.has_value()) << caseFailure->error.message;
    EXPECT_TRUE(rootStarted);
    EXPECT_EQ(readFile(dir / "browser.kvbx"), c.expected);
  }
}

TEST_F(StartupTest, NoDocumentsDirectoryStopsBeforeAnythingElse) {
  run(Error::generic("Unable to get application documents directory"));

  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(startupFailureLine(*failure), "tavrin: Unable to get application documents directory");
  EXPECT_FALSE(failure->unreadableFile.has_value());
  EXPECT_EQ(events, (std::vector<std::string>{"done"}));
  EXPECT_FALSE(fs::exists(docs));
}

TEST_F(StartupTest, BoxThatCannotBeOpenedStopsBeforeTheRoot) {
  // The documents path is a plain file, so the box's directory cannot be made.
  writeFile(docs, {});
  run(docs.string());

  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->error.message.find("box \"browser\""), std::string::npos)
      << failure->error.message;
  EXPECT_FALSE(failure->unreadableFile.has_value());
  EXPECT_EQ(events, (std::vector<std::string>{"bars", "done"}));
}

TEST_F(StartupTest, BoxLockedByAnotherCopySaysSo) {
  fs::create_directories(docs);
  const int fd = ::open((docs / "browser.lock").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

  run(docs.string());
  ::close(fd);

  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->error.message.find("another copy of Tavrin is running"), std::string::npos)
      << failure->error.message;
  EXPECT_FALSE(failure->unreadableFile.has_value()) << "a locked box is not an unreadable one";
  EXPECT_EQ(events, (std::vector<std::string>{"bars", "done"}));
}

TEST_F(StartupTest, OnlyASoundFrameThatCannotBeDecodedMakesTheBoxFileUnreadable) {
  struct Case {
    const char* name;
    Bytes stored;
    bool unreadable;
  };
  // Type id 99 is none this version knows; its checksum is sound, so it is no damaged tail.
  const Bytes unknownType = historyFrame({0x63, 0x01, 0x02, 0x03});
  Bytes damagedTail = unknownType;
  damagedTail.back() ^= 0xFF;
  Bytes soundThenUnknown = kHistoryFrame;
  soundThenUnknown.insert(soundThenUnknown.end(), unknownType.begin(), unknownType.end());
  const Case cases[] = {
      {"unknown type id under a sound checksum", unknownType, true},
      {"a sound frame, then one of an unknown type", soundThenUnknown, true},
      {"a checksum that does not match is a damaged tail, cut off", damagedTail, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ManualLoop caseLoop;
    storage::BoxStore caseStore(caseLoop);
    const fs::path dir = root / ("case-" + std::to_string(&c - cases));
    fs::create_directories(dir);
    const fs::path file = dir / "browser.kvbx";
    writeFile(file, c.stored);

    FakeDocuments documents(caseLoop, dir.string());
    bool rootStarted = false;
    bool ended = false;
    std::optional<StartupFailure> caseFailure;
    startUp(StartupSteps{documents, caseStore, [] {}, [&] { rootStarted = true; }},
            [&](std::optional<StartupFailure> f) {
              ended = true;
              caseFailure = std::move(f);
            });
    caseLoop.runPending();

    ASSERT_TRUE(ended);
    if (!c.unreadable) {
      EXPECT_FALSE(caseFailure.has_value()) << caseFailure->error.message;
      EXPECT_TRUE(rootStarted);
      continue;
    }
    ASSERT_TRUE(caseFailure.has_value());
    EXPECT_FALSE(rootStarted);
    ASSERT_TRUE(caseFailure->unreadableFile.has_value());
    EXPECT_EQ(*caseFailure->unreadableFile, file.string());
    // A person without the window learns from the line which file to move.
    const std::string line = startupFailureLine(*caseFailure);
    EXPECT_EQ(line.rfind("tavrin: Unable to open box \"browser\" in " + dir.string() + ": ", 0), 0u)
        << line;
    EXPECT_NE(line.find(file.string() + " cannot be read by this version of Tavrin"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("move that file aside"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << "more than one line";
    EXPECT_EQ(readFile(file), c.stored) << "the unreadable file was changed";
  }
}

TEST_F(StartupTest, MovingAnUnreadableFileAsideKeepsItsBytesBesideItAndStartUpRunsAnew) {
  using namespace std::chrono;
  const auto at = sys_days{year{2026} / 1 / 2} + hours{3} + minutes{4} + seconds{5};
  fs::create_directories(docs);
  const fs::path file = docs / "browser.kvbx";
  const Bytes unreadable = historyFrame({0x63});
  writeFile(file, unreadable);
  run(docs.string());
  ASSERT_TRUE(failure.has_value() && failure->unreadableFile.has_value());

  auto moved = moveAsideUnreadable(*failure->unreadableFile, at);
  ASSERT_TRUE(moved.ok()) << moved.error().message;
  EXPECT_EQ(moved.value(), (docs / "browser.kvbx.unreadable-20260102T030405Z").string());
  EXPECT_EQ(readFile(moved.value()), unreadable);
  EXPECT_FALSE(fs::exists(file));

  // Start-up runs again with the same store, as the window's button does it.
  events.clear();
  completed = false;
  run(docs.string());
  ASSERT_TRUE(completed);
  EXPECT_FALSE(failure.has_value()) << failure->error.message;
  EXPECT_EQ(events, (std::vector<std::string>{"bars", "root", "done"}));
  EXPECT_EQ(readFile(file), kHistoryFrame);

  // A second unreadable file in the same second never replaces the first one moved aside.
  const Bytes other = historyFrame({0x64});
  writeFile(file, other);
  auto second = moveAsideUnreadable(file.string(), at);
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(second.value(), moved.value() + "-2");
  EXPECT_EQ(readFile(second.value()), other);
  EXPECT_EQ(readFile(moved.value()), unreadable);

  // Nothing to move: an error, and nothing made.
  auto missing = moveAsideUnreadable((docs / "gone.kvbx").string(), at);
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(fs::exists(docs / "gone.kvbx.unreadable-20260102T030405Z"));
}

}  // namespace
}  // namespace tavrin
