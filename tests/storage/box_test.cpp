// The box's write path: immediate index changes, queued appends and their rollback, compaction,
// and what a faulty file system leaves behind.

#include "storage/box.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "box_fixture.h"
#include "support/full_disk.h"

namespace tavrin::storage::testing {
namespace {

using WriteFault = FaultyFileSystem::WriteFault;

// Runs a box against a file system that can be told to fail. The helpers turn calls with a
// callback into a returned Status by running the loop, while boxFile reads the bytes straight from
// the disk. The tests compare these two views: what the box answers from its index, and what the
// file holds. Many end by closing the box and loading it afresh, where both must agree.
class BoxTest : public ::testing::Test {
 protected:
  // A failed open is recorded as a test failure but does not stop the test, and nullptr comes
  // back, so callers check the pointer with ASSERT_TRUE before using it.
  std::shared_ptr<Box> open(const std::string& name = "setting") {
    auto box = openBox(loop, store, name);
    EXPECT_TRUE(box.ok()) << (box.ok() ? "" : box.error().message);
    return box.ok() ? box.value() : nullptr;
  }
  // `start` gets the completion callback and has to pass it to the operation under test. The loop
  // then runs until that callback has come, which also carries out the writes queued ahead of it.
  Status write(const std::function<void(std::function<void(Status)>)>& start,
               const std::string& what) {
    std::optional<Status> done;
    start(into(done));
    return await(loop, done, what);
  }
  void close(const std::shared_ptr<Box>& box) {
    std::optional<Status> closed;
    store.close(box, into(closed));
    EXPECT_TRUE(await(loop, closed, "closing the box").ok());
  }
  std::vector<uint8_t> boxFile(const std::string& name = "setting") {
    return readFile(dir.file(name + ".kvbx"));
  }

  TempDir dir;
  StepLoop loop;
  std::shared_ptr<FaultyFileSystem> fs = std::make_shared<FaultyFileSystem>();
  BoxStore store{loop, fs};
  // Runs before the test body, so boxes are opened in `dir` unless a test calls init again with
  // another directory.
  void SetUp() override { store.init(dir.path()); }
};

TEST_F(BoxTest, WritesAreReadBeforeTheirAppendAndAppendExactFrames) {
  auto box = open("browser");
  ASSERT_TRUE(box);

  // The value first-run start-up seeds, and the setting the web page writes.
  std::optional<Status> history, setting;
  // Both writes are queued before the loop runs, so the reads that follow are answered from the
  // index while the file is still empty.
  box->put("history", Value::list({}), into(history));
  box->put(Key{int64_t{5}}, Value::boolean(true), into(setting));
  ASSERT_TRUE(box->get("history"));
  EXPECT_EQ(*box->get("history"), Value::list({}));
  EXPECT_EQ(*box->get(Key{int64_t{5}}), Value::boolean(true));
  EXPECT_TRUE(boxFile("browser").empty()) << "nothing is appended before the loop runs";

  // Waiting for the first write alone stops the loop between the two appends: the file holds one
  // frame although the second write can already be read.
  EXPECT_TRUE(await(loop, history, "the history write").ok());
  EXPECT_EQ(
      boxFile("browser"),
      (std::vector<uint8_t>{0x16, 0x00, 0x00, 0x00, 0x01, 0x07, 0x68, 0x69, 0x73, 0x74, 0x6F,
                            0x72, 0x79, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x4A, 0xE1, 0xEF, 0x06}))
      << "the first write is exactly the 22-byte history frame";
  EXPECT_TRUE(await(loop, setting, "the second write").ok());
  EXPECT_EQ(boxFile("browser").size(), 22u + 15u);
  // The first frame fills bytes 0 to 21, so the second starts at 22, and with its 15 bytes the
  // next append goes to 37.
  EXPECT_EQ(box->index().at("history").offset, 0u);
  EXPECT_EQ(box->index().at(Key{int64_t{5}}).offset, 22u);
  EXPECT_EQ(box->appendPosition(), 37u);
}

// A null value is a real entry: it counts in length and has a frame of its own, but get answers as
// if the key were absent. After the removal the file holds two frames of no further use, yet
// obsoleteCount is 1, because the deletion frame itself is not counted.
TEST_F(BoxTest, NullReadsAsAbsentAndRemoveAppendsADeletionFrame) {
  auto box = open();
  ASSERT_TRUE(box);
  box->put("bottombar", Value::null());
  EXPECT_FALSE(box->get("bottombar"));
  EXPECT_EQ(box->length(), 1u);
  EXPECT_TRUE(write([&](auto done) { box->remove("bottombar", done); }, "the removal").ok());
  EXPECT_EQ(box->length(), 0u);
  EXPECT_EQ(box->obsoleteCount(), 1u);
  EXPECT_EQ(boxFile(), concat(encode({valueFrame("bottombar", Value::null())}),
                              encode({deletion("bottombar")})));
}

// The repeated "a" is not merged. Both of its frames reach the file in the given order, the later
// one wins, and the earlier one counts as obsolete.
TEST_F(BoxTest, PutAllIsOneAppendOfAllItsFrames) {
  auto box = open();
  ASSERT_TRUE(box);
  // A copy taken after the open, so the files opened for the box itself are already in it and a
  // further open would show as a difference.
  const auto opensBefore = fs->opens;
  const int writesBefore = fs->boxWrites;
  EXPECT_TRUE(
      write(
          [&](auto done) {
            box->putAll(
                {{"a", Value::integer(1)}, {"b", Value::text("x")}, {"a", Value::integer(2)}},
                done);
          },
          "the putAll")
          .ok());
  EXPECT_EQ(fs->boxWrites - writesBefore, 1);
  EXPECT_EQ(fs->opens, opensBefore) << "no file is opened for a write";
  EXPECT_EQ(boxFile(),
            encode({valueFrame("a", Value::integer(1)), valueFrame("b", Value::text("x")),
                    valueFrame("a", Value::integer(2))}));
  EXPECT_EQ(*box->get("a"), Value::integer(2));
  EXPECT_EQ(box->obsoleteCount(), 1u);
}

TEST_F(BoxTest, AWriteTheFormatCannotHoldChangesNothing) {
  auto box = open();
  ASSERT_TRUE(box);
  box->put("kept", Value::text("old"));
  ASSERT_TRUE(loop.drain());
  const auto fileBefore = boxFile();

  // The limits are passed by one: 256 bytes against 255 for a text key, and 4294967296, which is
  // 2^32, against the largest 32-bit value. The last case puts a good entry first, so an index
  // changed entry by entry would already show "new" when the long key is met.
  const std::vector<std::pair<std::string, std::vector<std::pair<Key, Value>>>> cases = {
      {"text key over 255 bytes", {{std::string(256, 'k'), Value::integer(1)}}},
      {"integer key above 32 bits", {{Key{int64_t{4294967296}}, Value::integer(1)}}},
      {"negative integer key", {{Key{int64_t{-1}}, Value::integer(1)}}},
      {"one bad frame among good ones",
       {{"kept", Value::text("new")}, {std::string(300, 'k'), Value::integer(1)}}},
  };
  for (const auto& [name, entries] : cases) {
    SCOPED_TRACE(name);
    std::optional<Status> done;
    box->putAll(entries, into(done));
    EXPECT_EQ(*box->get("kept"), Value::text("old")) << "the index changed before the check";
    EXPECT_EQ(box->length(), 1u);
    EXPECT_FALSE(done.has_value()) << "completed re-entrantly";
    Status status = await(loop, done, "the rejected write");
    EXPECT_FALSE(status.ok());
  }
  EXPECT_EQ(boxFile(), fileBefore);
}

// Builds a box file of `live` keys ("k0"...) plus `extra` earlier frames of "k0" that are now
// obsolete, opens it, then overwrites "k0" once more (or removes it when `removeLast`).
struct ThresholdCase {
  const char* name;
  // Distinct keys before the last write. Overwriting "k0" keeps this number, removing it takes one
  // away.
  int live;
  // The last write makes one more frame obsolete, so 60 here means 61 when the bars are checked.
  int obsoleteAtOpen;
  bool removeLast;
  bool compacts;
};

class CompactionThresholdTest : public BoxTest,
                                public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(CompactionThresholdTest, CompactsOnlyAboveBothBars) {
  const ThresholdCase& c = GetParam();
  std::vector<Frame> frames;
  // "k0" is written this many times here and once more as the first live key. The last frame of a
  // key wins, so exactly the frames from this loop are obsolete at open.
  for (int i = 0; i < c.obsoleteAtOpen; ++i) frames.push_back(valueFrame("k0", Value::integer(-i)));
  for (int i = 0; i < c.live; ++i)
    frames.push_back(valueFrame("k" + std::to_string(i), Value::integer(i)));
  writeFile(dir.file("setting.kvbx"), encode(frames));

  auto box = open();
  ASSERT_TRUE(box);
  ASSERT_EQ(box->obsoleteCount(), static_cast<uint64_t>(c.obsoleteAtOpen));
  Status status = write(
      [&](auto done) {
        c.removeLast ? box->remove("k0", done) : box->put("k0", Value::text("last"), done);
      },
      "the write that may compact");
  ASSERT_TRUE(status.ok()) << status.error().message;

  if (!c.compacts) {
    EXPECT_EQ(box->obsoleteCount(), static_cast<uint64_t>(c.obsoleteAtOpen) + 1);
    EXPECT_EQ(fs->renames, 0);
    return;
  }
  EXPECT_EQ(box->obsoleteCount(), 0u);
  EXPECT_FALSE(fileExists(dir.file("setting.kvbxc")));
  // Exactly the live frames, in their old order: k1.. as first written, then the new k0.
  std::vector<Frame> expected;
  for (int i = 1; i < c.live; ++i)
    expected.push_back(valueFrame("k" + std::to_string(i), Value::integer(i)));
  if (!c.removeLast) expected.push_back(valueFrame("k0", Value::text("last")));
  // Removing the last live key leaves nothing to copy, and the compacted file has no bytes at all.
  EXPECT_EQ(boxFile(), expected.empty() ? std::vector<uint8_t>{} : encode(expected));
  EXPECT_EQ(box->appendPosition(), boxFile().size());

  const auto before = contents(*box);
  close(box);
  // Starts at 99 so that the 0 expected below has to come from the reopened box.
  uint64_t obsolete = 99;
  EXPECT_EQ(reopenContents(dir.path(), "setting", &obsolete), before);
  EXPECT_EQ(obsolete, 0u);
}

// Compacting takes more than 60 obsolete frames and also a high enough ratio of them to live keys.
// 61 / 400 = 0.1525 is over that bar and 61 / 407 = 0.1499 is under it. With one live key, 59 + 1
// = 60 frames pass the ratio but not the count. Removing the single key leaves 61 obsolete frames
// beside no live key, which must compact as well.
INSTANTIATE_TEST_SUITE_P(Box, CompactionThresholdTest,
                         ::testing::Values(ThresholdCase{"ratio_0_1525", 400, 60, false, true},
                                           ThresholdCase{"ratio_0_1499", 407, 60, false, false},
                                           ThresholdCase{"sixty_obsolete", 1, 59, false, false},
                                           ThresholdCase{"no_live_key_left", 1, 60, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoxTest, AppendsAfterACompactionGoToTheNewEnd) {
  auto box = open();
  ASSERT_TRUE(box);
  // The first write replaces nothing, so the write of 61 is the 61st replacement and compacts. The
  // 8 writes from 62 to 69 are appended to the new file and leave the 8 obsolete frames counted
  // below.
  for (int i = 0; i < 70; ++i) box->put("k", Value::integer(i));
  box->put("other", Value::text("x"));
  ASSERT_TRUE(loop.drain());
  EXPECT_EQ(fs->renames, 1) << "61 obsolete frames beside one live key compact";
  EXPECT_EQ(box->obsoleteCount(), 8u);
  EXPECT_EQ(*box->get("k"), Value::integer(69));
  EXPECT_EQ(box->appendPosition(), boxFile().size());
  const auto before = contents(*box);
  close(box);
  EXPECT_EQ(reopenContents(dir.path(), "setting"), before);
}

TEST_F(BoxTest, AFailedAppendGivesKeysBackUnlessALaterWriteIsQueued) {
  writeFile(dir.file("setting.kvbx"),
            encode({valueFrame("a", Value::text("a0")), valueFrame("b", Value::text("b0"))}));
  auto box = open();
  ASSERT_TRUE(box);
  const auto fileBefore = boxFile();

  std::optional<Status> first, second;
  // Faults are used up one per write call, so this one meets the putAll and the write of "b"
  // queued behind it goes through.
  fs->boxWriteFaults = {WriteFault::NoSpace};
  box->putAll({{"a", Value::text("a1")}, {"b", Value::text("b1")}, {"c", Value::text("c1")}},
              into(first));
  box->put("b", Value::text("b2"), into(second));  // queued behind the failing write
  EXPECT_EQ(*box->get("a"), Value::text("a1"));

  // A failed write is undone key by key. "a" and "c" go back to what they were, but "b" has a
  // newer value waiting for its own append, and putting b0 back would hide it.
  Status failed = await(loop, first, "the failing write");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message.find("No space left on device"), std::string::npos);
  EXPECT_EQ(*box->get("a"), Value::text("a0")) << "given back what it held";
  EXPECT_FALSE(box->get("c")) << "a key that was absent is absent again";
  EXPECT_EQ(*box->get("b"), Value::text("b2")) << "the queued write's value stays";

  EXPECT_TRUE(await(loop, second, "the queued write").ok());
  EXPECT_EQ(boxFile(), concat(fileBefore, encode({valueFrame("b", Value::text("b2"))})))
      << "the failed append left nothing; the next one went where it would have";
  // The file now holds a0, b0 and b2, of which b0 alone is replaced. The frames of the failed
  // append are neither in the file nor in the count.
  EXPECT_EQ(box->obsoleteCount(), 1u);
  const auto before = contents(*box);
  close(box);
  uint64_t obsolete = 0;
  EXPECT_EQ(reopenContents(dir.path(), "setting", &obsolete), before);
  EXPECT_EQ(obsolete, 1u);
}

// The second write replaced a1 in the index, but a1 did not reach the file. When the second write
// fails too, the box has to go back to a0 at offset 0, the frame the file really holds, and not to
// a1.
TEST_F(BoxTest, AFailedAppendBehindAFailedAppendOfTheSameKeyRestoresTheFileValue) {
  writeFile(dir.file("setting.kvbx"), encode({valueFrame("a", Value::text("a0"))}));
  auto box = open();
  ASSERT_TRUE(box);
  std::optional<Status> first, second;
  fs->boxWriteFaults = {WriteFault::NoSpace, WriteFault::NoSpace};
  box->put("a", Value::text("a1"), into(first));
  box->put("a", Value::text("a2"), into(second));
  EXPECT_FALSE(await(loop, first, "the first failing write").ok());
  EXPECT_EQ(*box->get("a"), Value::text("a2"));
  EXPECT_FALSE(await(loop, second, "the second failing write").ok());
  EXPECT_EQ(*box->get("a"), Value::text("a0"));
  EXPECT_EQ(box->index().at("a").offset, 0u);
  EXPECT_EQ(box->obsoleteCount(), 0u);
}

// Short writes and a full disk, at the first or a later write call of one append: the index
// always matches what the file reads back as, and the next append is sound.
TEST_F(BoxTest, ShortWritesAndAFullDiskLoseNothing) {
  struct Case {
    const char* name;
    // What happens to successive write calls, in order. Calls after the end of the list work
    // normally, so two short writes are finished by a further call.
    std::deque<WriteFault> faults;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"short write then full disk", {WriteFault::Short, WriteFault::NoSpace}, true},
      {"full disk at once", {WriteFault::NoSpace}, true},
      {"short writes are finished", {WriteFault::Short, WriteFault::Short}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir caseDir;
    // Points the store at a new directory for each round. The round before has closed its box by
    // then, so the same name is opened anew.
    store.init(caseDir.path());
    auto box = open();
    ASSERT_TRUE(box);
    box->putAll({{"a", Value::text("a0")}, {"b", Value::integer(7)}});
    ASSERT_TRUE(loop.drain());

    fs->boxWriteFaults = c.faults;
    Status status = write(
        [&](auto done) {
          box->putAll({{"a", Value::text("a1")},
                       {"n", Value::integer(1)},
                       {"z", Value::text(std::string(100, 'z'))}},
                      done);
        },
        "the write under faults");
    EXPECT_EQ(status.ok(), !c.fails);
    // A later write as long as the failed request's first frame must not leave its second frame
    // readable behind it.
    EXPECT_TRUE(
        write([&](auto done) { box->put("a", Value::text("a2"), done); }, "the next write").ok());
    // Holds whether the append failed or not: a partial append is cut off again, so the end of the
    // file and the next append position stay the same.
    EXPECT_EQ(readFile(caseDir.file("setting.kvbx")).size(), box->appendPosition());

    const auto before = contents(*box);
    // This is 1 in the failing cases, where a2 replaced a0, and 2 where the short writes were
    // finished and a1 reached the file too. Reopening must arrive at the same number from the file
    // alone.
    const uint64_t obsoleteBefore = box->obsoleteCount();
    close(box);
    uint64_t obsolete = 0;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(reopenContents(caseDir.path(), "setting", &obsolete), before);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "no repair needed";
    EXPECT_EQ(obsolete, obsoleteBefore);
    EXPECT_EQ(fs->openDescriptors, 0);
  }
}

TEST_F(BoxTest, AFailedRenameKeepsTheFileAndIsNotTriedAgain) {
  auto box = open();
  ASSERT_TRUE(box);
  // Leaves 60 obsolete frames, one short of a compaction, so the rename fault set below meets the
  // compaction that the write of 61 starts.
  for (int i = 0; i < 61; ++i) box->put("k", Value::integer(i));
  ASSERT_TRUE(loop.drain());
  ASSERT_EQ(box->obsoleteCount(), 60u);
  const auto fileBefore = boxFile();

  fs->failRename = true;
  Status status = write([&](auto done) { box->put("k", Value::integer(61), done); },
                        "the write that starts the compaction");
  ASSERT_FALSE(status.ok()) << "the compaction's error goes to the write that started it";
  EXPECT_NE(status.error().message.find("Could not rename"), std::string::npos);
  EXPECT_EQ(fs->renames, 1);
  // The write itself went through: its frame is in the file and the one it replaced is counted. An
  // error from a write that starts a compaction therefore does not mean that the value was not
  // stored.
  EXPECT_EQ(boxFile(), concat(fileBefore, encode({valueFrame("k", Value::integer(61))})));
  EXPECT_EQ(box->obsoleteCount(), 61u);
  EXPECT_FALSE(fileExists(dir.file("setting.kvbxc")));

  // Renaming would work from here on, yet the count stays at 1. After a failed compaction the box
  // takes ordinary writes but refuses to compact, even when asked explicitly.
  fs->failRename = false;
  EXPECT_TRUE(
      write([&](auto done) { box->put("k", Value::integer(62), done); }, "a later write").ok());
  EXPECT_FALSE(write([&](auto done) { box->compact(done); }, "an explicit compaction").ok());
  EXPECT_EQ(fs->renames, 1) << "compacted again after a failure";
  EXPECT_EQ(box->obsoleteCount(), 62u);

  close(box);
  uint64_t obsolete = 0;
  auto reopened = reopenContents(dir.path(), "setting", &obsolete);
  ASSERT_EQ(reopened.size(), 1u);
  EXPECT_EQ(reopened[0].second, Value::integer(62));
  // The file holds the 63 frames for the values 0 to 62, and all but the last are obsolete.
  EXPECT_EQ(obsolete, 62u);
}

// The rename is done when only the flush of the directory fails: the box goes on with the new
// file, the write that started the compaction carries the error, and later compactions run.
TEST_F(BoxTest, AFailedDirectoryFlushAfterTheRenameStillCompacts) {
  auto box = open();
  ASSERT_TRUE(box);
  box->put("a", Value::text("a0"));
  for (int i = 0; i < 61; ++i) box->put("k", Value::integer(i));
  ASSERT_TRUE(loop.drain());

  fs->failSyncDirectory = true;
  Status status = write([&](auto done) { box->put("k", Value::integer(61), done); },
                        "the write that starts the compaction");
  fs->failSyncDirectory = false;
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message.find("Could not flush"), std::string::npos);
  const auto compacted =
      encode({valueFrame("a", Value::text("a0")), valueFrame("k", Value::integer(61))});
  EXPECT_EQ(boxFile(), compacted);
  EXPECT_EQ(box->obsoleteCount(), 0u);
  EXPECT_EQ(box->appendPosition(), compacted.size());
  // The frame of "k" is the last one and 20 bytes long, so it starts 20 bytes before the end. The
  // index must hold offsets into the new file although the write reported an error.
  EXPECT_EQ(box->index().at("k").offset, std::optional<uint64_t>(compacted.size() - 20));

  EXPECT_TRUE(
      write([&](auto done) { box->put("b", Value::text("b0"), done); }, "a later write").ok());
  EXPECT_EQ(boxFile(), concat(compacted, encode({valueFrame("b", Value::text("b0"))})));
  // The first of these replaces the compacted frame of "k", so the 61st brings 61 obsolete frames
  // and the second rename. The 62nd leaves one obsolete frame for the explicit compaction to drop.
  for (int i = 0; i < 62; ++i) box->put("k", Value::integer(100 + i));
  ASSERT_TRUE(loop.drain());
  EXPECT_EQ(fs->renames, 2) << "compaction was turned off";
  EXPECT_TRUE(write([&](auto done) { box->compact(done); }, "an explicit compaction").ok());

  const auto before = contents(*box);
  close(box);
  EXPECT_EQ(reopenContents(dir.path(), "setting"), before);
}

// When a failed append cannot be cut off either, its whole frames stay in the file. An append
// in front of them would let them come back at the next open after a later write, so the box
// takes no more writes (reads go on) and the next open reads the file as after a crash.
TEST_F(BoxTest, AFailedAppendThatCannotBeCutOffStopsLaterWrites) {
  auto box = open();
  ASSERT_TRUE(box);
  box->putAll({{"a", Value::text("a0")}, {"b", Value::integer(7)}});
  ASSERT_TRUE(loop.drain());
  const auto before = contents(*box);
  const auto fileBefore = boxFile();

  // Half the request (its first two frames whole) reaches the file, then the disk is full and
  // the cut fails.
  fs->boxWriteFaults = {WriteFault::Short, WriteFault::NoSpace};
  fs->failTruncate = true;
  std::optional<Status> failing, queued;
  box->putAll({{"a", Value::text("a1")},
               {"n", Value::integer(1)},
               {"z", Value::text(std::string(100, 'z'))}},
              into(failing));
  // Queued before the first write has failed, so its refusal can come only when its turn does, and
  // its value then has to be taken back out of the index.
  box->put("b", Value::integer(8), into(queued));
  Status failed = await(loop, failing, "the failing write");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message.find("No space left on device"), std::string::npos);
  Status refused = await(loop, queued, "the write queued behind it");
  // Cutting works again from here on, so the refusals below show that the box stays closed to
  // writes after one failed cut.
  fs->failTruncate = false;
  ASSERT_FALSE(refused.ok()) << "a write was appended in front of frames of an undone write";
  EXPECT_NE(refused.error().message.find("not written any more"), std::string::npos)
      << refused.error().message;
  // The refusal names the error of the failed cut, not the full disk that was reported to the
  // write before it.
  EXPECT_NE(refused.error().message.find("Input/output error"), std::string::npos);
  const auto fileAfterFailure = boxFile();
  EXPECT_GT(fileAfterFailure.size(), fileBefore.size());

  std::optional<Status> later;
  // Once the box has stopped writing, a write is turned away before it touches the index, unlike
  // the one that was already queued. The error still arrives through the loop.
  box->put("a", Value::text("a2"), into(later));
  EXPECT_EQ(*box->get("a"), Value::text("a0")) << "a refused write changed the index";
  Status laterStatus = await(loop, later, "a later write");
  ASSERT_FALSE(laterStatus.ok());
  EXPECT_EQ(laterStatus.error().message, refused.error().message);
  EXPECT_FALSE(write([&](auto done) { box->compact(done); }, "a compaction").ok());
  EXPECT_EQ(contents(*box), before) << "reads show what the file held before the failed write";
  EXPECT_EQ(boxFile(), fileAfterFailure) << "something was written after the failed cut";

  close(box);
  ::testing::internal::CaptureStdout();
  // The file does not read back as the box last showed it. The whole frames of a1 and "n" count as
  // valid, the incomplete frame behind them is cut off with the message, and "b" is still 7
  // because the write of 8 was refused.
  auto reopened = reopenContents(dir.path(), "setting");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Recovering corrupted box.\n");
  EXPECT_EQ(reopened,
            (std::vector<std::pair<Key, Value>>{
                {"a", Value::text("a1")}, {"b", Value::integer(7)}, {"n", Value::integer(1)}}))
      << "not the file as a crash in the failed append leaves it";
}

// The same on a real full disk (a small tmpfs; ctest's box_test.full_disk runs this in a mount
// namespace of its own): an append the system takes in part before it runs out of room, and a
// compaction that finds no room for its new file, leave the box file as it was and the box as
// the file reads; once there is room again, writes go on from there.
TEST_F(BoxTest, OnARealFullDiskFailedWritesLeaveTheFileAsItWas) {
  if (!::tavrin::testing::FullDisk::available()) {
    GTEST_SKIP() << "needs a mount namespace of its own (ctest's box_test.full_disk)";
  }
  ::tavrin::testing::FullDisk disk(dir.path(), "size=64k");
  // SetUp gave the store this same path, and the disk is mounted over it before the open, so the
  // files of the box are created on the small disk.
  ASSERT_EQ(disk.error(), "");
  auto box = open();
  ASSERT_TRUE(box);
  box->put("a", Value::text("a0"));
  // The 61 frames of 20 bytes take 1220 bytes, so together with the short frame of "a" the file
  // stays within one page of 4096 bytes and has room left in it.
  for (int i = 0; i < 61; ++i) box->put("k", Value::integer(i));
  ASSERT_TRUE(loop.drain());
  ASSERT_EQ(box->obsoleteCount(), 60u) << "one more replaced frame compacts";
  const auto fileBefore = boxFile();
  const auto before = contents(*box);

  // One page left beside the room in the file's own last page: the system takes part of the
  // value, then has no more.
  ASSERT_GE(disk.fill("filler", 4096), 0);
  // The file's last page has at most 4095 bytes left and the free page 4096, together 8191. That
  // is less than the 10000 bytes of the value, so the append cannot be finished.
  Status big =
      write([&](auto done) { box->put("big", Value::text(std::string(10000, 'b')), done); },
            "the append that runs out of room");
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().message.find("No space left on device"), std::string::npos)
      << big.error().message;
  EXPECT_EQ(boxFile(), fileBefore);
  EXPECT_EQ(contents(*box), before);

  // No page left: the next small append still fits in the file's last page, but the compaction
  // it starts has nowhere to write.
  ASSERT_GE(disk.fill("filler2"), 0);
  Status compacting = write([&](auto done) { box->put("k", Value::integer(61), done); },
                            "the append that starts a compaction");
  ASSERT_FALSE(compacting.ok());
  EXPECT_NE(compacting.error().message.find("No space left on device"), std::string::npos)
      << compacting.error().message;
  // The small append stands although its status is an error, since just the compaction it started
  // had no room. The unfinished compaction file has been removed.
  EXPECT_EQ(boxFile(), concat(fileBefore, encode({valueFrame("k", Value::integer(61))})));
  EXPECT_FALSE(fileExists(dir.file("setting.kvbxc")));
  EXPECT_EQ(box->obsoleteCount(), 61u);

  ::unlink(dir.file("filler").c_str());
  ::unlink(dir.file("filler2").c_str());
  // Neither the append that was cut off nor the failed compaction keeps the box from writing.
  // Deleting the two filler files is enough for the same large value to go in.
  EXPECT_TRUE(write([&](auto done) { box->put("big", Value::text(std::string(10000, 'b')), done); },
                    "the append with room again")
                  .ok());
  const auto after = contents(*box);
  close(box);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(reopenContents(dir.path(), "setting"), after);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "no repair needed";
}

TEST_F(BoxTest, ACompactionThatMeetsTheEndOfTheFileFailsAndLeavesItUnchanged) {
  auto box = open();
  ASSERT_TRUE(box);
  // Gives one obsolete frame, a0, and two live ones, a1 and b0, which a compaction has to read
  // back from the file.
  box->put("a", Value::text("a0"));
  box->put("a", Value::text("a1"));
  box->put("b", Value::text("b0"));
  ASSERT_TRUE(loop.drain());
  // Someone else shortened the file under the open box: b's frame is gone.
  ASSERT_EQ(::truncate(dir.file("setting.kvbx").c_str(), boxFile().size() - 3), 0);
  // Read after the file was shortened, so the comparison below shows that the failed compaction
  // changed nothing in the file as it found it.
  const auto fileBefore = boxFile();

  Status status = write([&](auto done) { box->compact(done); }, "the compaction");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "Could not compact box: Unexpected EOF.");
  EXPECT_EQ(boxFile(), fileBefore);
  EXPECT_EQ(box->obsoleteCount(), 1u);
  EXPECT_EQ(fs->renames, 0);
  EXPECT_FALSE(write([&](auto done) { box->compact(done); }, "a second compaction").ok());
  // The first attempt opened the compaction file. A count still at 1 shows that the second was
  // refused before it opened anything.
  EXPECT_EQ(fs->opens["setting.kvbxc"], 1) << "compacted again after a failure";
}

TEST_F(BoxTest, ACompactionBetweenQueuedWritesKeepsTheFramesTheFileHolds) {
  auto box = open();
  ASSERT_TRUE(box);
  box->put("a", Value::text("a0"));
  ASSERT_TRUE(loop.drain());

  // The 61st obsolete frame compacts while the write of "a" waits behind it, then that write
  // fails: "a" must still be in the compacted file, at the offset the index says.
  for (int i = 0; i < 61; ++i) box->put("k", Value::integer(i));
  std::optional<Status> compacting, failing;
  box->put("k", Value::integer(61), into(compacting));
  // While the compaction runs, the index already says a1 but the file still holds a0. Copying
  // nothing for "a" because its newest value is not in the file yet would lose a0, and there would
  // be nothing to go back to when this write fails.
  box->put("a", Value::text("a1"), into(failing));
  ASSERT_TRUE(loop.runUntil([&] { return compacting.has_value(); }));
  ASSERT_TRUE(compacting->ok());
  ASSERT_EQ(box->obsoleteCount(), 0u);
  // Set after the appends of "k" are done, so that the fault meets the write of "a" and not one of
  // them.
  fs->boxWriteFaults = {WriteFault::NoSpace};
  EXPECT_FALSE(await(loop, failing, "the failing write").ok());
  EXPECT_EQ(*box->get("a"), Value::text("a0"));

  const auto before = contents(*box);
  close(box);
  EXPECT_EQ(reopenContents(dir.path(), "setting"), before);
}

TEST_F(BoxTest, RepairAtOpenCutsTheFileAndTheNextAppendGoesThere) {
  const auto sound =
      encode({valueFrame("a", Value::text("a0")), valueFrame("b", Value::integer(2))});
  auto damaged = encode({valueFrame("c", Value::text("lost"))});
  damaged[damaged.size() - 1] ^= 0xFF;  // bad checksum; the sound frame behind it is lost too
  writeFile(dir.file("setting.kvbx"),
            concat(concat(sound, damaged), encode({valueFrame("d", Value::integer(4))})));

  ::testing::internal::CaptureStdout();
  auto box = open();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Recovering corrupted box.\n");
  ASSERT_TRUE(box);
  // The cut is made during the open, before any write. The file ends where the first bad frame
  // began, and repair does not look for sound frames behind it, which is why "d" is gone as well.
  EXPECT_EQ(boxFile(), sound);
  EXPECT_EQ(box->keys(), (std::vector<Key>{"a", "b"}));

  EXPECT_TRUE(
      write([&](auto done) { box->put("e", Value::boolean(false), done); }, "the put").ok());
  EXPECT_EQ(boxFile(), concat(sound, encode({valueFrame("e", Value::boolean(false))})));
}

TEST_F(BoxTest, AnUndecodableSoundFrameFailsTheOpenAndLeavesTheFile) {
  // Key type 2 under a matching checksum.
  std::vector<uint8_t> frame = {0x0D, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
  const uint32_t crc = crc32(frame.data(), 9);
  // The checksum of the first 9 bytes goes into the last 4, low byte first. Because it matches,
  // the frame does not count as damage: the open fails and leaves the file alone, where a wrong
  // checksum would have had it cut.
  for (int i = 0; i < 4; ++i) frame[9 + i] = static_cast<uint8_t>(crc >> (8 * i));
  const auto bytes = concat(encode({valueFrame("a", Value::integer(1))}), frame);
  writeFile(dir.file("setting.kvbx"), bytes);

  // Calls openBox directly, because the fixture's open would record this expected error as a test
  // failure.
  auto box = openBox(loop, store, "setting");
  ASSERT_FALSE(box.ok());
  EXPECT_EQ(box.error().message, "Unsupported key type. Frame might be corrupted.");
  EXPECT_EQ(boxFile(), bytes);
  EXPECT_FALSE(fileExists(dir.file("setting.lock"))) << "the failed open held the lock";
  EXPECT_EQ(fs->openDescriptors, 0);
}

}  // namespace
}  // namespace tavrin::storage::testing
