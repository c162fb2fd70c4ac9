// The file manager on Windows: Explorer with the file selected, answered on the loop.
#include "platform/windows/windows_file_manager.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "windows_test_support.h"

namespace tavrin::testing {
namespace {

TEST(WindowsFileManager, AnswersOnceOnALaterTurn) {
  TempDir dir;
  const std::string file = dir.file("report.txt");
  HANDLE h = ::CreateFileW(windows::widen(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ::CloseHandle(h);

  WindowsLoop loop;
  WindowsFileManager manager(loop);
  for (const std::string& path : {dir.file("missing.txt"), file}) {
    SCOPED_TRACE(path);
    int answers = 0;
    std::optional<bool> shown;
    manager.showItem(path, [&](bool s) {
      ++answers;
      shown = s;
    });
    EXPECT_EQ(answers, 0);  // never from inside showItem()
    ASSERT_TRUE(runLoop(loop, [&] { return answers > 0; }));
    // Whatever else is queued runs too; the answer stays one.
    bool drained = false;
    loop.post([&] { drained = true; });
    ASSERT_TRUE(runLoop(loop, [&] { return drained; }));
    EXPECT_EQ(answers, 1);
    // Wine's shell starts its explorer with the file to select (no window without a display)
    // and says so; what it selects cannot be seen from here.
    EXPECT_EQ(shown, path == file);
  }
}

}  // namespace
}  // namespace tavrin::testing
