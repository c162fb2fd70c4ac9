// The Windows file system under the box store: round trips, the lock between processes,
// replacing and deleting files that are open, and the system's errors.
#include "platform/windows/windows_file_system.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/box_store.h"
#include "windows_test_support.h"

namespace tavrin::testing {
namespace {

using storage::Box;
using storage::BoxStore;
using storage::Key;
using storage::Value;

// The real loop and store, with each asynchronous step waited for.
class StoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<Box> open(BoxStore& store, const std::string& name) {
    std::optional<Result<std::shared_ptr<Box>>> opened;
    store.openBox(name, [&](Result<std::shared_ptr<Box>> r) { opened = std::move(r); });
    EXPECT_TRUE(runLoop(loop_, [&] { return opened.has_value(); }));
    if (!opened) return nullptr;
    if (!opened->ok()) {
      lastError_ = opened->error();
      return nullptr;
    }
    return opened->value();
  }
  Status wait(const std::function<void(std::function<void(Status)>)>& start) {
    std::optional<Status> status;
    start([&](Status s) { status = std::move(s); });
    EXPECT_TRUE(runLoop(loop_, [&] { return status.has_value(); }));
    return status ? *status : Status(Error::generic("no answer"));
  }

  WindowsLoop loop_;
  Error lastError_;
};

TEST_F(StoreTest, EntriesSurviveClosingAndReopeningInADirectoryNamedBeyondAscii) {
  TempDir dir("-Zoë-東京");
  const std::string documents = dir.path() + "\\Documents";  // missing: the store makes it
  {
    BoxStore store(loop_);
    store.init(documents);
    auto box = open(store, "Setting");
    ASSERT_TRUE(box);
    ASSERT_TRUE(
        wait([&](auto done) { box->put(Key{std::string("zoom")}, Value::real(1.25), done); }));
    ASSERT_TRUE(
        wait([&](auto done) { box->put(Key{int64_t{7}}, Value::text("Übersicht — 東京"), done); }));
    ASSERT_TRUE(wait([&](auto done) { store.close(box, done); }));
  }
  EXPECT_TRUE(fileExists(documents + "\\setting.kvbx"));
  EXPECT_FALSE(fileExists(documents + "\\setting.lock"));

  BoxStore store(loop_);
  store.init(documents);
  auto box = open(store, "setting");
  ASSERT_TRUE(box);
  ASSERT_EQ(box->length(), 2u);
  EXPECT_EQ(box->get(Key{std::string("zoom")}), Value::real(1.25));
  EXPECT_EQ(box->get(Key{int64_t{7}}), Value::text("Übersicht — 東京"));
  ASSERT_TRUE(wait([&](auto done) { store.close(box, done); }));
}

TEST_F(StoreTest, ASecondProcessIsRefusedAsLockedUntilTheHolderClosesTheBox) {
  TempDir dir;
  BoxStore store(loop_);
  store.init(dir.path());
  auto box = open(store, "browser");
  ASSERT_TRUE(box);

  EXPECT_EQ(runProcess(TAVRIN_BOX_HELPER, {"probe", dir.path(), "browser"}), 3);
  // The tool compacts under the same lock, so it is refused too and leaves the file alone.
  EXPECT_EQ(runProcess(TAVRIN_BOX_TOOL, {"compact", dir.file("browser.kvbx")}), 2);
  // And a second store in this process: the lock belongs to the handle, as flock's does.
  BoxStore second(loop_);
  second.init(dir.path());
  EXPECT_FALSE(open(second, "browser"));
  EXPECT_EQ(lastError_.kind, Error::Kind::Locked) << lastError_.message;

  ASSERT_TRUE(wait([&](auto done) { store.close(box, done); }));
  EXPECT_EQ(runProcess(TAVRIN_BOX_HELPER, {"probe", dir.path(), "browser"}), 0);
  EXPECT_FALSE(fileExists(dir.file("browser.lock")));
}

TEST_F(StoreTest, CompactionReplacesTheBoxFileWhileAReaderHasItOpen) {
  TempDir dir;
  ASSERT_EQ(runProcess(TAVRIN_BOX_HELPER, {"fill", dir.path(), "browser"}), 0);
  const std::string path = dir.file("browser.kvbx");
  const std::string before = readAll(path);

  // A reader that shares the file as the store's own handles do (the tool's dump, say).
  HANDLE reader = ::CreateFileW(windows::widen(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  BoxStore store(loop_);
  store.init(dir.path());
  auto box = open(store, "browser");
  ASSERT_TRUE(box);
  ASSERT_GT(box->obsoleteCount(), 0u);
  const size_t live = box->length();
  Status compacted = wait([&](auto done) { box->compact(done); });
  EXPECT_TRUE(compacted) << compacted.error().message;
  EXPECT_EQ(box->obsoleteCount(), 0u);
  ASSERT_TRUE(wait([&](auto done) { store.close(box, done); }));

  // The reader still sees the old file; the name shows the new, smaller one.
  LARGE_INTEGER readerSize{};
  ASSERT_TRUE(::GetFileSizeEx(reader, &readerSize));
  EXPECT_EQ(static_cast<size_t>(readerSize.QuadPart), before.size());
  ::CloseHandle(reader);
  EXPECT_LT(readAll(path).size(), before.size());
  box = open(store, "browser");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->length(), live);
  EXPECT_EQ(box->obsoleteCount(), 0u);
  ASSERT_TRUE(wait([&](auto done) { store.close(box, done); }));
}

TEST_F(StoreTest, TheToolTakesPathsBeyondAsciiAndWritesLinesAsOnLinux) {
  TempDir dir("-Zoë-東京");
  {
    BoxStore store(loop_);
    store.init(dir.path());
    auto box = open(store, "setting");
    ASSERT_TRUE(box);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(
          wait([&](auto done) { box->put(Key{std::string("größe")}, Value::integer(i), done); }));
    }
    ASSERT_TRUE(wait([&](auto done) { store.close(box, done); }));
  }
  const std::string path = dir.file("setting.kvbx");
  const std::string dump = dir.file("dump.txt");
  ASSERT_EQ(runProcess(TAVRIN_BOX_TOOL, {"dump", path}, dump), 0);
  EXPECT_EQ(readAll(dump),
            "{\"key\": \"größe\", \"type\": 1, \"value\": 2}\n"
            "{\"obsolete\": 2, \"repairAt\": null}\n");

  const size_t before = readAll(path).size();
  ASSERT_EQ(runProcess(TAVRIN_BOX_TOOL, {"compact", path}, dir.file("compact.txt")), 0);
  EXPECT_LT(readAll(path).size(), before);
  EXPECT_FALSE(fileExists(dir.file("setting.lock")));
  ASSERT_EQ(runProcess(TAVRIN_BOX_TOOL, {"dump", path}, dump), 0);
  EXPECT_EQ(readAll(dump),
            "{\"key\": \"größe\", \"type\": 1, \"value\": 2}\n"
            "{\"obsolete\": 0, \"repairAt\": null}\n");
  EXPECT_EQ(runProcess(TAVRIN_BOX_TOOL, {"dump", dir.file("missing.kvbx")}, dump), 2);
}

// The file system's own calls, where they differ most from POSIX.
class WindowsFileSystemTest : public ::testing::Test {
 protected:
  WindowsFileSystem fs_;
  TempDir dir_;
};

TEST_F(WindowsFileSystemTest, PositionedReadsAndWritesSizeAndTruncate) {
  const std::string path = dir_.file("data");
  auto fd = fs_.open(path, FileSystem::kRead | FileSystem::kWrite | FileSystem::kCreate);
  ASSERT_TRUE(fd) << fd.error().message;
  const uint8_t text[] = {'a', 'b', 'c', 'd'};
  ASSERT_EQ(fs_.pwrite(fd.value(), text, 4, 6).value(), 4u);  // past the end: a gap of zeros
  EXPECT_EQ(fs_.size(fd.value()).value(), 10u);
  uint8_t back[16] = {};
  ASSERT_EQ(fs_.pread(fd.value(), back, sizeof back, 4).value(), 6u);  // short at the end
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 6), std::string("\0\0abcd", 6));
  EXPECT_EQ(fs_.pread(fd.value(), back, sizeof back, 100).value(), 0u);
  ASSERT_TRUE(fs_.truncate(fd.value(), 7));
  EXPECT_EQ(fs_.size(fd.value()).value(), 7u);
  ASSERT_TRUE(fs_.sync(fd.value()));
  ASSERT_TRUE(fs_.close(fd.value()));
  EXPECT_EQ(readAll(path), std::string("\0\0\0\0\0\0a", 7));

  // kTruncate empties; without kCreate a missing file is an Io error with the system's text.
  fd = fs_.open(path, FileSystem::kWrite | FileSystem::kTruncate);
  ASSERT_TRUE(fd);
  EXPECT_EQ(fs_.size(fd.value()).value(), 0u);
  ASSERT_TRUE(fs_.close(fd.value()));
  auto missing = fs_.open(dir_.file("missing"), FileSystem::kRead);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Error::Kind::Io);
  EXPECT_NE(missing.error().message.find("(error 2)"), std::string::npos)
      << missing.error().message;
  EXPECT_FALSE(fs_.exists(dir_.file("missing")).value());
  EXPECT_FALSE(fs_.exists(dir_.file("no\\such\\dir")).value());
  EXPECT_FALSE(fs_.close(12345));
}

TEST_F(WindowsFileSystemTest, ALockTakenOnAFileItsHolderDeletedMeanwhileDoesNotCount) {
  // The race the store's lock file guards against: B opens the lock file just before its holder
  // A deletes and closes it; B's lock would be on a file no one else will ever open.
  const std::string path = dir_.file("box.lock");
  const unsigned flags = FileSystem::kWrite | FileSystem::kCreate | FileSystem::kTruncate;
  auto a = fs_.open(path, flags);
  ASSERT_TRUE(a);
  ASSERT_TRUE(fs_.lockExclusive(a.value(), path));
  auto b = fs_.open(path, flags);
  ASSERT_TRUE(b);
  Status refused = fs_.lockExclusive(b.value(), path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Error::Kind::Locked) << refused.error().message;

  Status removed = fs_.remove(path);  // deleted by its holder while open
  ASSERT_TRUE(removed) << removed.error().message;
  ASSERT_TRUE(fs_.close(a.value()));
  Status stale = fs_.lockExclusive(b.value(), path);
  if (stale) {
    // Where a deleted file keeps its name until its last handle closes (Windows before 10,
    // Wine), B's lock is on the file the name still gives: a newcomer must not get one too.
    auto c = fs_.open(path, flags);
    if (c) {
      Status second = fs_.lockExclusive(c.value(), path);
      EXPECT_FALSE(second) << "two holders of one lock file";
      ASSERT_TRUE(fs_.close(c.value()));
    }
  } else {
    EXPECT_EQ(stale.error().kind, Error::Kind::Locked) << stale.error().message;
  }
  ASSERT_TRUE(fs_.close(b.value()));

  // A fresh file under the name locks.
  auto c = fs_.open(path, flags);
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_TRUE(fs_.lockExclusive(c.value(), path));
  ASSERT_TRUE(fs_.close(c.value()));
}

TEST_F(WindowsFileSystemTest, RenameReplacesATargetThatIsOpenAndFailsForAMissingSource) {
  const std::string from = dir_.file("new");
  const std::string to = dir_.file("old");
  for (const auto& [path, text] : {std::pair{from, std::string("new")}, {to, "old"}}) {
    auto fd = fs_.open(path, FileSystem::kWrite | FileSystem::kCreate);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(fs_.pwrite(fd.value(), reinterpret_cast<const uint8_t*>(text.data()), 3, 0));
    ASSERT_TRUE(fs_.close(fd.value()));
  }
  auto held = fs_.open(to, FileSystem::kRead | FileSystem::kWrite);
  ASSERT_TRUE(held);
  Status renamed = fs_.rename(from, to);
  EXPECT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ(readAll(to), "new");
  EXPECT_FALSE(fs_.exists(from).value());
  uint8_t old[3] = {};
  ASSERT_EQ(fs_.pread(held.value(), old, 3, 0).value(), 3u);  // the open handle keeps its file
  EXPECT_EQ(std::string(reinterpret_cast<char*>(old), 3), "old");
  ASSERT_TRUE(fs_.close(held.value()));
  // Nothing left beside it once the last handle on the old file is closed.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(windows::widen(dir_.path()))) {
    names.push_back(windows::narrow(entry.path().filename().wstring()));
  }
  EXPECT_EQ(names, std::vector<std::string>{"old"});

  Status missing = fs_.rename(dir_.file("missing"), to);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Error::Kind::Io);
  EXPECT_EQ(readAll(to), "new");
}

TEST_F(WindowsFileSystemTest, CreateDirectoriesMakesParentsAndAcceptsAnExistingOne) {
  const std::string nested = dir_.path() + "\\a\\b/c";
  ASSERT_TRUE(fs_.createDirectories(nested));
  EXPECT_TRUE(fs_.createDirectories(nested));
  EXPECT_TRUE(fs_.exists(dir_.path() + "\\a\\b\\c").value());
  EXPECT_TRUE(fs_.syncDirectory(nested));
}

}  // namespace
}  // namespace tavrin::testing
