// The documents folder on Windows: the shell's Documents known folder, answered on the loop.
#include "platform/windows/windows_documents_dir.h"

#include <gtest/gtest.h>

#include <optional>

#include "windows_test_support.h"

namespace tavrin::testing {
namespace {

TEST(WindowsDocumentsDirectory, AnswersOnALaterTurnWithTheDocumentsFolder) {
  WindowsLoop loop;
  WindowsDocumentsDirectory documents(loop);
  std::optional<Result<std::string>> answer;
  documents.query([&](Result<std::string> r) { answer = std::move(r); });
  EXPECT_FALSE(answer.has_value());  // never from inside query()
  ASSERT_TRUE(runLoop(loop, [&] { return answer.has_value(); }));
  ASSERT_TRUE(answer->ok()) << answer->error().message;
  const std::string& path = answer->value();
  ASSERT_GT(path.size(), 3u);
  EXPECT_EQ(path.substr(1, 2), ":\\") << path;
  const DWORD attributes = ::GetFileAttributesW(windows::widen(path).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY) << path;
}

}  // namespace
}  // namespace tavrin::testing
