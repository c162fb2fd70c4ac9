// The program's state files on Windows: where they live, and replacing them whole.
#include "core/state_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "windows_test_support.h"

namespace tavrin::testing {
namespace {

std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(windows::widen(directory))) {
    names.push_back(windows::narrow(entry.path().filename().wstring()));
  }
  return names;
}

TEST(WindowsStateFiles, LiveInTheLocalApplicationDataFolder) {
  const std::string dir = userStateDirectory();
  ASSERT_GT(dir.size(), 3u);
  EXPECT_EQ(dir.substr(1, 2), ":\\") << dir;  // absolute, on a drive
  EXPECT_EQ(dir.substr(dir.size() - 7), "\\Tavrin") << dir;
  EXPECT_EQ(joinPath("C:\\state", "answers"), "C:\\state\\answers");
  EXPECT_EQ(joinPath("C:\\", "answers"), "C:\\answers");
}

TEST(WindowsStateFiles, ReplaceMakesMissingFoldersAndSwapsTheWholeFileWhileAReaderHasItOpen) {
  TempDir root("-Zoë");
  const std::string dir = root.path() + "\\a\\Tavrin";
  const std::string path = joinPath(dir, "answers");
  EXPECT_EQ(readStateFile(path), std::nullopt);

  Status first = replaceStateFile(dir, "answers", std::string("one\r\ntwo\0", 9));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(readStateFile(path), std::string("one\r\ntwo\0", 9));  // bytes as they are

  HANDLE reader = ::CreateFileW(windows::widen(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  Status second = replaceStateFile(dir, "answers", "shorter");
  EXPECT_TRUE(second) << second.error().message;
  ::CloseHandle(reader);
  EXPECT_EQ(readStateFile(path), "shorter");
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"answers"});  // no temporary file left
}

TEST(WindowsStateFiles, ReplaceFailsWithIoWhenTheFolderCannotBeMade) {
  TempDir root;
  const std::string file = root.file("plain");
  ASSERT_TRUE(replaceStateFile(root.path(), "plain", "x"));
  Status failed = replaceStateFile(file + "\\sub", "answers", "x");  // a file in the way
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Error::Kind::Io);
  EXPECT_EQ(readStateFile(file), "x");
}

TEST(WindowsStateFiles, MovingAsideNeverReplacesAFile) {
  TempDir root("-Zoë");
  ASSERT_TRUE(replaceStateFile(root.path(), "answers", "first"));
  ASSERT_TRUE(replaceStateFile(root.path(), "answers.old", "taken"));
  Result<std::string> moved = moveStateFileAside(root.file("answers"), root.file("answers.old"));
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(moved.value(), root.file("answers.old-1"));
  EXPECT_EQ(readStateFile(root.file("answers.old")), "taken");
  EXPECT_EQ(readStateFile(root.file("answers.old-1")), "first");
  EXPECT_EQ(readStateFile(root.file("answers")), std::nullopt);

  Result<std::string> missing = moveStateFileAside(root.file("answers"), root.file("gone"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Error::Kind::Io);
}

}  // namespace
}  // namespace tavrin::testing
