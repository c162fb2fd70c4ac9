// The file manager on Windows: Explorer with the file selected, answered on the loop.
#include "platform/windows/windows_file_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

TEST(WindowsFileManager, AFileUrlIsOpenedAsItsPathAndNothingElseIs) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"file:///C:/Users/p/Downloads/report.pdf", "C:\\Users\\p\\Downloads\\report.pdf"},
      {"FILE:///c:/a%20b/r%C3%A9sum%C3%A9%25.txt", "c:\\a b\\r\xC3\xA9sum\xC3\xA9%.txt"},
      {"file:///C:/Users/p/Downloads/", "C:\\Users\\p\\Downloads\\"},
      {"file://localhost/C:/x.txt", "C:\\x.txt"},
      {"file://server/share/x.txt", "\\\\server\\share\\x.txt"},
      {"file:///home/p/x.txt", std::nullopt},  // no drive: not a path here
      {"file:///C:/x%00.exe", std::nullopt},
      {"https://example.org/x.txt", std::nullopt},
      {"file:", std::nullopt},
  };
  for (const auto& [url, path] : cases) {
    EXPECT_EQ(localPathOfFileUrl(url), path) << url;
  }

  TempDir dir;
  const std::string file = dir.file("notes.tavrin-unknown-kind");
  HANDLE h = ::CreateFileW(windows::widen(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ::CloseHandle(h);
  WindowsLoop loop;
  WindowsFileManager manager(loop);
  WindowsFileOpener opener(manager, loop);
  const std::string fileUrl = "file:///" + file;
  struct Case {
    std::string url;
    std::function<bool(const Result<bool>&)> expected;
  };
  const std::vector<Case> opens = {
      // Nothing opens files of this kind: Windows says there is no application, Wine that the
      // file is no program; either way it is not opened.
      {fileUrl, [](const Result<bool>& r) { return !r.ok() || !r.value(); }},
      {"https://example.org/",
       [](const Result<bool>& r) {
         return !r.ok() && r.error().message == "Not a local file: https://example.org/";
       }},
  };
  for (const Case& c : opens) {
    SCOPED_TRACE(c.url);
    std::optional<Result<bool>> answer;
    opener.launch(c.url, true, [&](Result<bool> r) { answer = std::move(r); });
    EXPECT_FALSE(answer.has_value());  // never from inside launch()
    ASSERT_TRUE(runLoop(loop, [&] { return answer.has_value(); }));
    EXPECT_TRUE(c.expected(*answer))
        << (answer->ok() ? (answer->value() ? "opened" : "nothing opens it")
                         : answer->error().message);
  }
}

}  // namespace
}  // namespace tavrin::testing
