// The box store: names, directories, leftovers at open, and the lock between processes.

#include "storage/box_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "box_fixture.h"

namespace tavrin::storage::testing {
namespace {

// Gives each test a store that is not yet initialised, over a file system that counts opens and
// can be made to fail. Calling init is left to the tests, because OpeningBeforeInitFails needs a
// store without a directory and others build stores of their own. Members are built in the order
// they are declared and destroyed in reverse, so the loop and the file system must stay above the
// store that is built from them.
class BoxStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  StepLoop loop;
  std::shared_ptr<FaultyFileSystem> fs = std::make_shared<FaultyFileSystem>();
  BoxStore store{loop, fs};
};

// Both opens are made before the loop runs, so the second arrives while the first is unfinished.
// They must yield the same Box pointer, with one open of the box file and one of the lock file.
// Opening "SETTING" afterwards finds the box already open and leaves the count at 1.
TEST_F(BoxStoreTest, NamesAreLowerCasedAndConcurrentOpensShareOneOpening) {
  store.init(dir.path());
  std::optional<Result<std::shared_ptr<Box>>> first, second;
  store.openBox("Setting", [&](auto r) { first = std::move(r); });
  store.openBox("setting", [&](auto r) { second = std::move(r); });
  EXPECT_FALSE(first || second) << "completed re-entrantly";
  ASSERT_TRUE(loop.runUntil([&] { return first && second; })) << "both opens to complete";
  ASSERT_TRUE(first->ok() && second->ok());
  EXPECT_EQ(first->value(), second->value());
  EXPECT_EQ(first->value()->name(), "setting");
  EXPECT_EQ(fs->opens["setting.kvbx"], 1);
  EXPECT_EQ(fs->opens["setting.lock"], 1);
  EXPECT_FALSE(fileExists(dir.file("Setting.kvbx")));

  auto again = openBox(loop, store, "SETTING");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), first->value());
  EXPECT_EQ(fs->opens["setting.kvbx"], 1) << "an open box is yielded without touching the disk";
}

TEST_F(BoxStoreTest, FilePathsOfANameAreTheFilesItsOpenUses) {
  const std::string nested = dir.file("a/b");
  for (const std::string& path : {nested + "/", nested}) {
    SCOPED_TRACE(path);
    // Both rounds share the fixture's file system, so the paths recorded by the round before are
    // dropped first.
    fs->openedPaths.clear();
    BoxStore caseStore(loop, fs);
    caseStore.init(path);
    EXPECT_EQ(caseStore.boxPath("Browser"), nested + "/browser.kvbx");
    EXPECT_EQ(caseStore.lockPath("Browser"), nested + "/browser.lock");
    auto box = openBox(loop, caseStore, "Browser");
    ASSERT_TRUE(box.ok()) << box.error().message;
    // The order matters as much as the names: the lock file is opened before the box file.
    EXPECT_EQ(fs->openedPaths, (std::vector<std::string>{caseStore.lockPath("browser"),
                                                         caseStore.boxPath("browser")}));
    // The next round opens the same two files through a new store, so this round has to give up
    // the box and its lock first.
    std::optional<Status> closed;
    caseStore.close(box.value(), into(closed));
    EXPECT_TRUE(await(loop, closed, "closing the box").ok());
  }
}

// None of a, b and c exists at first, so the first round succeeds by creating the missing parents
// and the second finds them in place. With or without the trailing slash, the opened paths must
// have a single separator before the file name.
TEST_F(BoxStoreTest, DirectoriesAreCreatedAndATrailingSeparatorIsIgnored) {
  const std::string nested = dir.file("a/b/c");
  for (const std::string& path : {nested + "/", nested}) {
    SCOPED_TRACE(path);
    fs->openedPaths.clear();
    BoxStore caseStore(loop, fs);
    caseStore.init(path);
    auto box = openBox(loop, caseStore, "browser");
    ASSERT_TRUE(box.ok()) << box.error().message;
    EXPECT_EQ(fs->openedPaths,
              (std::vector<std::string>{nested + "/browser.lock", nested + "/browser.kvbx"}));
    std::optional<Status> closed;
    caseStore.close(box.value(), into(closed));
    EXPECT_TRUE(await(loop, closed, "closing the box").ok());
  }
}

// A lock file counts while a process holds a lock on it, so one that merely exists does not stop
// the open. An empty box file is a valid box of length 0.
TEST_F(BoxStoreTest, FirstRunFilesAndLockFilesLeftByAnEarlierRun) {
  writeFile(dir.file("setting.lock"), {'o', 'l', 'd'});  // left behind, unlocked
  store.init(dir.path());
  auto box = openBox(loop, store, "setting");
  ASSERT_TRUE(box.ok()) << box.error().message;
  EXPECT_TRUE(fileExists(dir.file("setting.kvbx")));
  EXPECT_TRUE(readFile(dir.file("setting.kvbx")).empty());
  EXPECT_TRUE(readFile(dir.file("setting.lock")).empty()) << "the lock file is emptied";
  EXPECT_EQ(box.value()->length(), 0u);
}

// The two files hold different values for the same key, so the value read tells which one was
// used. With both present the box file wins with "top" and the compaction file is deleted without
// a message. A compaction file alone takes the box file's place byte for byte, and "right" is
// read.
TEST_F(BoxStoreTest, LeftoversOfACompactionAtOpen) {
  const auto boxBytes = encode({valueFrame("bottombar", Value::text("top"))});
  const auto compactedBytes = encode({valueFrame("bottombar", Value::text("right"))});
  struct Case {
    const char* name;
    bool boxFile;
    bool compactionFile;
    std::string printed;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {"box file and compaction file", true, true, "", "top"},
      {"only a compaction file", false, true, "Restoring compacted file.\n", "right"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir caseDir;
    if (c.boxFile) writeFile(caseDir.file("setting.kvbx"), boxBytes);
    if (c.compactionFile) writeFile(caseDir.file("setting.kvbxc"), compactedBytes);
    StepLoop caseLoop;
    BoxStore caseStore(caseLoop);
    caseStore.init(caseDir.path());
    ::testing::internal::CaptureStdout();
    auto box = openBox(caseLoop, caseStore, "setting");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    ASSERT_TRUE(box.ok()) << box.error().message;
    EXPECT_FALSE(fileExists(caseDir.file("setting.kvbxc")));
    EXPECT_EQ(*box.value()->get("bottombar"), Value::text(*c.value));
    EXPECT_EQ(readFile(caseDir.file("setting.kvbx")), c.boxFile ? boxBytes : compactedBytes);
  }
}

// Runs `fn` in a child process and yields its exit status (0 when it returned true).
int inChild(const std::function<bool()>& fn) {
  // Flushed before the fork so that the child does not start with a copy of pending output that
  // could be written a second time.
  fflush(nullptr);
  const pid_t pid = fork();
  // The child must end here: returning would let it carry on with the rest of the test run, and a
  // plain exit would run handlers and flush buffers copied from the parent.
  if (pid == 0) _exit(fn() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status. The 100 keeps that apart from the 0 and 1 that
  // `fn` leads to.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// In another process: opens the box and reports whether that failed with a locking error.
bool openFailsOnTheLock(const std::string& dir) {
  // The child needs a store of its own, since the parent's store would yield the box it already
  // has open instead of trying the lock.
  StepLoop loop;
  BoxStore store(loop);
  store.init(dir);
  std::optional<Result<std::shared_ptr<Box>>> result;
  store.openBox("setting", [&](auto r) { result = std::move(r); });
  // An open that does not finish is not counted as a locking error. Neither is another kind of
  // failure, because the message has to speak of locking and name the lock file.
  if (!loop.runUntil([&] { return result.has_value(); })) return false;
  return !result->ok() && result->error().message.find("Could not lock") != std::string::npos &&
         result->error().message.find("setting.lock") != std::string::npos;
}

TEST_F(BoxStoreTest, ASecondProcessFailsAtOnceOnTheLockAndLeavesItInForce) {
  store.init(dir.path());
  auto box = openBox(loop, store, "setting");
  ASSERT_TRUE(box.ok()) << box.error().message;

  EXPECT_EQ(inChild([&] { return openFailsOnTheLock(dir.path()); }), 0)
      << "a second process opened a box this one holds";
  // That failed open neither deleted the lock file nor took the lock from us.
  EXPECT_TRUE(fileExists(dir.file("setting.lock")));
  EXPECT_EQ(inChild([&] { return openFailsOnTheLock(dir.path()); }), 0)
      << "the lock stopped excluding after a failed open";

  std::optional<Status> closed;
  store.close(box.value(), into(closed));
  ASSERT_TRUE(await(loop, closed, "closing the box").ok());
  EXPECT_FALSE(fileExists(dir.file("setting.lock")));
  // The condition is negated here: the child exits with 0 when its open does not end in a locking
  // error.
  EXPECT_EQ(inChild([&] { return !openFailsOnTheLock(dir.path()); }), 0)
      << "the box could not be opened after it was closed";
}

// Runs `tavrin-box compact FILE` and yields its exit status (-1 when this build has no tool).
int runCompactTool(const std::string& file) {
#ifdef TAVRIN_BOX_PATH
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execl(TAVRIN_BOX_PATH, "tavrin-box", "compact", file.c_str(), nullptr);
    // Reached when execl fails, since a successful call does not return. 127 differs from the 2
    // the test expects, so a tool that cannot be started is not taken for one that met the lock.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
#else
  (void)file;
  return -1;
#endif
}

// A second copy of the program, or tavrin-box compact, opening the box while this process is
// between writing its compaction file and renaming it: the lock stops it before it looks at the
// compaction file, so the rename goes through and compaction stays on.
TEST_F(BoxStoreTest, AnotherProcessOpeningDuringACompactionLeavesTheCompactionFileAlone) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& dir)> otherFailsOnTheLock;
  };
  const std::vector<Case> cases = {
      {"a second copy of the program",
       [](const std::string& dir) {
         return inChild([&] { return openFailsOnTheLock(dir); }) == 0;
       }},
      {"tavrin-box compact",
       [](const std::string& dir) { return runCompactTool(dir + "/setting.kvbx") == 2; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#ifndef TAVRIN_BOX_PATH
    // Without the tool runCompactTool yields -1, which would fail the comparison with 2, so the
    // case is skipped.
    if (std::string(c.name) == "tavrin-box compact") continue;
#endif
    TempDir caseDir;
    auto caseFs = std::make_shared<FaultyFileSystem>();
    BoxStore caseStore(loop, caseFs);
    caseStore.init(caseDir.path());
    auto box = openBox(loop, caseStore, "setting");
    ASSERT_TRUE(box.ok()) << box.error().message;
    // 61 writes of one key leave 60 obsolete frames, one short of a compaction. The write of 61
    // further down makes the 61st and starts it with the hook in place.
    for (int i = 0; i < 61; ++i) box.value()->put("k", Value::integer(i));
    ASSERT_TRUE(loop.drain());

    bool otherFailed = false, compactionFileThere = false;
    // Runs inside the compaction, just before the rename. It looks for the compaction file after
    // the other process has ended, so finding it shows that the process left it there.
    caseFs->beforeRename = [&] {
      otherFailed = c.otherFailsOnTheLock(caseDir.path());
      compactionFileThere = fileExists(caseDir.file("setting.kvbxc"));
    };
    std::optional<Status> compacting;
    box.value()->put("k", Value::integer(61), into(compacting));
    Status status = await(loop, compacting, "the write that starts the compaction");
    EXPECT_TRUE(otherFailed) << "the other process did not fail on the lock";
    EXPECT_TRUE(compactionFileThere) << "the other process deleted the compaction file";
    EXPECT_TRUE(status.ok()) << status.error().message;
    if (!status.ok()) continue;
    EXPECT_EQ(box.value()->obsoleteCount(), 0u);

    caseFs->beforeRename = nullptr;
    // The first of these replaces the one compacted frame, so the 61st, with value 160, brings 61
    // obsolete frames and a second compaction. A box whose first compaction had failed would not
    // compact again, and renames would stay at 1.
    for (int i = 0; i < 61; ++i) box.value()->put("k", Value::integer(100 + i));
    ASSERT_TRUE(loop.drain());
    EXPECT_EQ(caseFs->renames, 2) << "compaction was turned off";
    EXPECT_EQ(readFile(caseDir.file("setting.kvbx")),
              encode({valueFrame("k", Value::integer(160))}));
    std::optional<Status> closed;
    caseStore.close(box.value(), into(closed));
    EXPECT_TRUE(await(loop, closed, "closing the box").ok());
  }
}

// The holder of a lock deletes the lock file when it closes the box. A descriptor opened on it
// just before then must not count as holding the box: a third process would lock a new file of
// the same name.
TEST_F(BoxStoreTest, ALockOnALockFileThatWasDeletedOrReplacedIsNotTaken) {
  const std::string path = dir.file("setting.lock");
  // The replaced round has to come last, because it leaves a file at the path for the open after
  // the loop. While `fd` is open the unlinked file still exists, so the new file cannot have the
  // same inode and the two can be told apart.
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced by a new file" : "deleted");
    writeFile(path, {});
    auto fd = fs->open(path, FileSystem::kWrite);
    ASSERT_TRUE(fd.ok());
    ASSERT_EQ(::unlink(path.c_str()), 0);
    if (replaced) writeFile(path, {});
    EXPECT_FALSE(fs->lockExclusive(fd.value(), path).ok());
    fs->close(fd.value());
  }
  auto fd = fs->open(path, FileSystem::kWrite);
  ASSERT_TRUE(fd.ok());
  EXPECT_TRUE(fs->lockExclusive(fd.value(), path).ok()) << "the file the path names is locked";
  fs->close(fd.value());
}

TEST_F(BoxStoreTest, AFailedOpenFailsEveryWaiterAndCanBeRetried) {
  std::vector<uint8_t> frame = {0x0D, 0, 0, 0, 0x07, 0, 0, 0, 0, 0, 0, 0, 0};
  const uint32_t crc = crc32(frame.data(), 9);
  // Stores the checksum of the first 9 bytes, low byte first, in the last 4 of the 13. As it
  // matches, the frame is not cut off as damage but fails the open, which is the error both
  // waiters must get.
  for (int i = 0; i < 4; ++i) frame[9 + i] = static_cast<uint8_t>(crc >> (8 * i));
  writeFile(dir.file("setting.kvbx"), frame);
  store.init(dir.path());

  std::optional<Result<std::shared_ptr<Box>>> first, second;
  store.openBox("setting", [&](auto r) { first = std::move(r); });
  store.openBox("setting", [&](auto r) { second = std::move(r); });
  ASSERT_TRUE(loop.runUntil([&] { return first && second; })) << "both opens to complete";
  ASSERT_FALSE(first->ok());
  ASSERT_FALSE(second->ok());
  EXPECT_EQ(first->error().message, second->error().message);
  EXPECT_EQ(fs->opens["setting.kvbx"], 1);
  EXPECT_EQ(fs->openDescriptors, 0) << "the failed open's files were closed";
  EXPECT_FALSE(fileExists(dir.file("setting.lock")));

  // An empty file opens as an empty box, so the retry succeeds if the store reads the file again
  // instead of repeating the old error.
  writeFile(dir.file("setting.kvbx"), {});
  auto retried = openBox(loop, store, "setting");
  EXPECT_TRUE(retried.ok()) << "a failed open is not remembered";
}

TEST_F(BoxStoreTest, OpeningBeforeInitFails) {
  auto box = openBox(loop, store, "setting");
  EXPECT_FALSE(box.ok());
}

}  // namespace
}  // namespace tavrin::storage::testing
